#pragma once
// The status line and header fields of one response, built from the header lines libcurl
// hands over.

#include <string>
#include <string_view>

#include "shell/extensions/http/fetch_request.hpp"

namespace shell::http {

struct ResponseHead {
  long status = 0;
  std::string status_text;  // the server's reason phrase, or the standard one
  HeaderList headers;       // names lower-cased, in arrival order

  // The first value of a header, empty when absent.
  std::string_view header(std::string_view lower_name) const;
};

class ResponseHeadReader {
 public:
  // One line as received, with or without its CRLF. A status line starts a new head (after a
  // 1xx response or a redirect). True when the line is the blank one that ends the head.
  bool add_line(std::string_view line);

  const ResponseHead& head() const { return head_; }
  ResponseHead take() { return std::move(head_); }

 private:
  ResponseHead head_;
};

// The standard reason phrase of a status code, empty for unknown codes.
std::string_view standard_reason_phrase(long status);

}  // namespace shell::http
