/*
 * Applies the browser redirect rules: which statuses count as redirects, how the method and body
 * change, and which request headers are dropped. Header names are compared without regard to ASCII
 * case.
 */
#include "shell/extensions/http/redirect_rule.hpp"

#include <strings.h>

#include <algorithm>
#include <initializer_list>

namespace shell::http {
namespace {

// Equal length first, then an ASCII case-insensitive compare, so "Cookie" matches "cookie" but
// "cookies" does not.
bool named_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) {
    return n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0;
  });
}

}  // namespace

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 302 with PUT keeps PUT and its body; 303 with HEAD keeps HEAD; 301 with POST becomes GET without
// the body.
RedirectedRequest redirected_request(long status, std::string_view method) {
  if (((status == 301 || status == 302) && method == "POST") ||
      (status == 303 && method != "GET" && method != "HEAD"))
    return {"GET", false};
  return {std::string(method), true};
}

// With both flags false, nothing is removed.
void adjust_redirect_headers(HeaderList& headers, bool body_dropped, bool cross_origin) {
  std::erase_if(headers, [&](const auto& header) {
    const std::string_view name = header.first;
    if (body_dropped && named_one_of(name, {"content-type", "content-length", "content-encoding",
                                            "content-language", "content-location"}))
      return true;
    return cross_origin && named_one_of(name, {"authorization", "cookie", "proxy-authorization",
                                               "www-authenticate"});
  });
}

}  // namespace shell::http
