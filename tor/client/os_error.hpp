#pragma once
// The operating system's description of an error number, as the client shows it.

#include <cstring>
#include <string>

namespace tor::client {

inline std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tor::client
