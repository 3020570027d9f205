/*
 * Turns the page's notify options into one NotifyRequest, refusing the whole request on the first
 * bad field.
 */
#include "shell/extensions/notification/notify_request.hpp"

namespace shell {

std::expected<NotifyRequest, std::string> read_notify_request(const nlohmann::json& options,
                                                              std::string_view product_name) {
  if (!options.is_object())
    return std::unexpected("invalid arguments for notify: options must be an object");
  // The product name is both the app name and the default summary; for example, options {} with
  // product name Foo give summary Foo and an empty body and icon.
  NotifyRequest request{std::string(product_name), std::string(product_name), {}, {}};
  for (auto [key, slot] : {std::pair{"title", &request.summary}, std::pair{"body", &request.body},
                           std::pair{"icon", &request.icon}}) {
    const auto it = options.find(key);
    // A missing or null key keeps the default; any other non-string value refuses the request.
    if (it == options.end() || it->is_null()) continue;
    if (!it->is_string())
      return std::unexpected(std::string("invalid arguments for notify: options.") + key +
                             " must be a string");
    *slot = it->get<std::string>();
  }
  return request;
}

}  // namespace shell
