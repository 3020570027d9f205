#pragma once
// The page's "notify" options, read into the values of one desktop notification.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

struct NotifyRequest {
  std::string app_name;
  std::string summary;  // the page's title, or the application's name
  std::string body;
  std::string icon;  // empty: the notification service's default
};

// `options` is {title?, body?, icon?}, each a string or null.
std::expected<NotifyRequest, std::string> read_notify_request(const nlohmann::json& options,
                                                              std::string_view product_name);

}  // namespace shell
