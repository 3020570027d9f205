/*
 * Adapts check_fetch_url to the UrlCheck signature, asking `table` for the table again on every
 * call so that a table built later takes effect at once.
 */
#include "shell/extensions/http/url_check.hpp"

namespace shell {

UrlCheck scope_url_check(std::function<const PermissionTable*()> table) {
  return [table = std::move(table)](std::span<const GrantEntry* const> grants, std::string_view url,
                                    std::string_view base) {
    if (const PermissionTable* current = table ? table() : nullptr)
      return check_fetch_url(*current, grants, "http", url, base);
    return check_fetch_url(ResolvedScope{}, url, base);
  };
}

}  // namespace shell
