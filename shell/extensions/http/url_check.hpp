#pragma once
// The scope check that decides which http(s) URLs the page may fetch; the application
// supplies it. Called from any thread.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct GrantEntry;

// Nothing when `url` is allowed for a call with these kept grant entries; otherwise
// "url not allowed on the configured scope: " + url (or the scope's own error).
using UrlCheck = std::function<std::expected<void, std::string>(
    std::span<const GrantEntry* const> grants, std::string_view url)>;

}  // namespace shell
