/*
 * Decides whether a page's command call is admitted by looking it up in the permission table, and
 * builds the route and refusal texts that the router hands back to the page. check_command first
 * lets plain app commands from local pages through when the table declares no app permissions.
 * Otherwise, under the table's lock, it refuses on any deny entry whose context fits, and it
 * collects the grant entries whose context and labels fit. PageUrl defers parsing the page URL
 * until a remote context is tested, so calls from local pages never parse it. is_local_page
 * classes a page URL by scheme, origin or base prefix.
 */
#include "shell/core/command_check.hpp"

#include <algorithm>

#include "shell/core/url.hpp"

namespace shell {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// Parses the page URL only when a remote context needs it.
class PageUrl {
 public:
  explicit PageUrl(std::string_view text) : text_(text) {}
  // Parses at most once: the first call records the result, failure included, so an unparsable URL
  // is not parsed again for every entry; it then returns null.
  const Url* get() {
    if (!parsed_) {
      parsed_ = true;
      url_ = parse_url(text_);
    }
    return url_ ? &*url_ : nullptr;
  }

 private:
  std::string_view text_;
  bool parsed_ = false;
  std::optional<Url> url_;
};

// A local context fits only local pages. A remote context fits only non-local pages whose URL
// parses and matches its pattern, and an entry without a pattern never fits. Example: a local page
// tested against a remote entry returns false without reading the URL.
bool context_matches(const GrantContext& context, bool local_page, PageUrl& page) {
  if (std::holds_alternative<LocalContext>(context)) return local_page;
  if (local_page) return false;
  const auto& remote = std::get<RemoteContext>(context);
  const Url* url = page.get();
  return url && remote.pattern && remote.pattern->test(*url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const LabelPattern& pattern) { return pattern.matches(label); });
}

}  // namespace

std::expected<AdmittedCommand, std::string> check_command(const PermissionTable& table,
                                                          const CommandRequest& request) {
  // Names without "plugin:" go to the app handler. When such a call comes from a local page and
  // the table declares no app permissions, it is admitted with no grants and the table is never
  // locked.
  const bool extension_command = request.name.starts_with(plugin_prefix);
  if (!extension_command && request.local_page && !table.has_app_permissions)
    return AdmittedCommand{{}, AppCommandRoute{}};

  PageUrl page(request.page_url);
  std::vector<const GrantEntry*> kept;
  {
    std::lock_guard guard(table.lock.mutex());
    // Denials win: one deny entry whose context fits refuses the call, whatever grants would
    // match.
    if (auto denied = table.denied_commands.find(request.name);
        denied != table.denied_commands.end()) {
      for (const auto& entry : denied->second)
        if (context_matches(entry.context, request.local_page, page))
          return std::unexpected(command_not_allowed_message(request.name));
    }
    if (auto granted = table.granted_commands.find(request.name);
        granted != table.granted_commands.end()) {
      // A grant is kept when its context fits and any of its webview patterns matches the webview
      // label or any of its window patterns matches the window label; each entry is kept at most
      // once.
      for (const auto& entry : granted->second) {
        if (!context_matches(entry.context, request.local_page, page)) continue;
        if (any_matches(entry.webviews, request.webview_label) ||
            any_matches(entry.windows, request.window_label))
          kept.push_back(&entry);
      }
    }
  }
  // Without a kept grant the call is refused, except the channel delivery command, which is
  // admitted with an empty grant list.
  if (kept.empty() && request.name != channel_delivery_command)
    return std::unexpected(command_not_allowed_message(request.name));
  if (!extension_command) return AdmittedCommand{std::move(kept), AppCommandRoute{}};
  // The name starts with "plugin:", so the split always has a value here; both parts are copied
  // because the views point into request.name.
  const auto split = split_extension_command(request.name);
  return AdmittedCommand{std::move(kept), ExtensionCommandRoute{std::string(split->extension),
                                                                std::string(split->command)}};
}

// Example: "plugin:http|fetch|x" gives extension "http" and command "fetch", "plugin:http" gives
// "http" with an empty command, and a name without the prefix gives nothing.
std::optional<ExtensionCommand> split_extension_command(std::string_view name) {
  if (!name.starts_with(plugin_prefix)) return std::nullopt;
  name.remove_prefix(plugin_prefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return ExtensionCommand{name, {}};
  auto command = name.substr(bar + 1);
  command = command.substr(0, command.find('|'));
  return ExtensionCommand{name.substr(0, bar), command};
}

std::string command_not_allowed_message(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string plugin_not_found_message(std::string_view extension) {
  return "plugin " + std::string(extension) + " not found";
}

// A page URL that does not parse is never local, and origin or base entries that do not parse are
// skipped. An origin matches on scheme, host kind, host and port, whatever the path.
bool is_local_page(std::string_view page_url, const LocalPages& local) {
  const auto page = parse_url(page_url);
  if (!page) return false;
  for (const auto& scheme : local.schemes)
    if (page->scheme == scheme) return true;
  for (const auto& origin_text : local.origins) {
    const auto origin = parse_url(origin_text);
    if (origin && origin->scheme == page->scheme && origin->host_kind == page->host_kind &&
        origin->host == page->host && origin->port == page->port)
      return true;
  }
  const std::string href = page->href();
  for (const auto& base_text : local.bases) {
    const auto base = parse_url(base_text);
    if (!base) continue;
    const std::string prefix = base->href(true);
    if (!href.starts_with(prefix)) continue;
    // A prefix that already ends in "/" is a boundary, and an exact match is local too.
    if (prefix.ends_with('/') || href.size() == prefix.size()) return true;
    const char next = href[prefix.size()];
    if (next == '/' || next == '?' || next == '#') return true;
  }
  return false;
}

}  // namespace shell
