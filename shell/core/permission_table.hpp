#pragma once
// PLACEHOLDER: the permission table's types; the permission work replaces this file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct GrantEntry {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> windows;
};

struct PermissionTable {};

}  // namespace shell
