#pragma once
// The check that decides what the page may fetch; the application supplies it. Called from any
// thread.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/url_scope.hpp"

namespace shell {

// `url` as the page (or a redirect's Location) gave it, read against `base` (the current URL of
// a redirected request) when that is not empty: what to fetch, or the refusal for the page.
using UrlCheck = std::function<std::expected<FetchTarget, std::string>(
    std::span<const GrantEntry* const> grants, std::string_view url, std::string_view base)>;

// check_fetch_url over the HTTP scope of the table that `table` answers; while it answers none
// (the table is not built yet), no http(s) URL is admitted.
UrlCheck scope_url_check(std::function<const PermissionTable*()> table);

}  // namespace shell
