#pragma once
// How a request changes when it follows a redirect, as browsers do it.

#include <string>
#include <string_view>

#include "shell/extensions/http/fetch_request.hpp"

namespace shell::http {

// 301, 302, 303, 307 and 308; other 3xx responses are answers.
bool is_redirect_status(long status);

struct RedirectedRequest {
  std::string method;
  bool keeps_body = true;
};

// 301/302 turn POST into GET, 303 turns anything but GET and HEAD into GET, both dropping the
// body; 307/308 keep method and body.
RedirectedRequest redirected_request(long status, std::string_view method);

// Drops the headers that describe a dropped body, and those carrying credentials when the
// redirect leaves the origin.
void adjust_redirect_headers(HeaderList& headers, bool body_dropped, bool cross_origin);

}  // namespace shell::http
