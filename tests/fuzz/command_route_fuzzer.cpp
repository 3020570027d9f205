// Command names the page sends, checked against Parlimo's own permission table and routed to
// the application's handler or an extension. Checked: a refusal is exactly the ACL text; an
// admitted call keeps only entries of its own command key (none only for the shell's delivery
// command and the application's own commands on a local page); an extension route is the
// "plugin:NAME|CMD" split; and the router answers each call exactly once, with the gate's
// refusal, "Command X not found" or "plugin X not found", or hands it with the kept entries to
// exactly the handler or extension the route names.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_check.hpp"
#include "shell/core/command_router.hpp"
#include "src/permission_grant.hpp"

namespace {

using namespace shell;

// Prints the check that failed and the offending text, sized explicitly because a string_view need
// not end in a null byte, then aborts so the fuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "command_route_fuzzer: %s: \"%.*s\"\n", what, int(text.size()), text.data());
  std::abort();
}

// Built once, on first use, and shared by every run; entry_of compares pointers against this very
// object, so the gate and the router must both be given it.
const PermissionTable& table() {
  static const PermissionTable value = parlimo::permission_table();
  return value;
}

// Who received a call, and what it carried.
struct Delivery {
  std::string to;       // "(app)" or the extension's name
  std::string command;  // the extension's CMD
  std::string name;
  // Pointers into the table's entries, compared one for one with those the gate kept.
  std::vector<const GrantEntry*> grants;
};

// Logs every call it handles and answers it with null, so the end of the run can see exactly which
// extension received which call.
class RecordingExtension : public Extension {
 public:
  RecordingExtension(std::string name, std::vector<Delivery>& log)
      : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> init(const Json&, const ExtensionHost&) override { return {}; }
  // Logging comes before the answer; the last check requires this answer to be a success reply.
  void handle(std::string_view command, CommandCall call) override {
    log_.push_back({name_, std::string(command), call.name, call.grants});
    call.responder.resolve(nullptr);
  }

 private:
  std::string name_;
  std::vector<Delivery>& log_;
};

// Real names, plus edge cases of the "plugin:NAME|CMD" split: empty name or command, no "|", a
// second "|", changed case and the empty string.
const char* const kKnownNames[] = {"tor_start",
                                   "plugin:http|fetch",
                                   "plugin:http|fetch_send",
                                   "plugin:http|fetch_read_body",
                                   "plugin:notification|notify",
                                   "plugin:window|is_visible",
                                   "plugin:window|close",
                                   "plugin:app|toolkit_version",
                                   "plugin:__shell|deliver_channel",
                                   "plugin:",
                                   "plugin:http",
                                   "plugin:http|",
                                   "plugin:|fetch",
                                   "plugin:http|fetch|x",
                                   "Tor_start",
                                   ""};

// Of four choices, one is a random string of at most max bytes, two return a known entry
// unchanged, and the fourth inserts one fuzzer byte at a position from 0 to the text's size, so
// "tor_start" may become "tor_sta\nrt".
std::string pick(FuzzedDataProvider& in, std::span<const char* const> known, std::size_t max) {
  const int how = in.ConsumeIntegralInRange(0, 3);
  if (how == 0) return in.ConsumeRandomLengthString(max);
  std::string text = known[in.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
  if (how == 3 && !text.empty())  // one byte changed, dropped or added
    text.insert(in.ConsumeIntegralInRange<std::size_t>(0, text.size()), 1,
                in.ConsumeIntegral<char>());
  return text;
}

// True only when the pointer falls inside the contiguous entry vector the table holds under
// exactly this name; a name absent from granted_commands, or an entry of another command, gives
// false.
bool entry_of(const GrantEntry* entry, std::string_view name) {
  const auto it = table().granted_commands.find(name);
  if (it == table().granted_commands.end()) return false;
  const auto& entries = it->second;
  return entry >= entries.data() && entry < entries.data() + entries.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Labels differing only by case, empty, or with a trailing newline.
  static const char* const windows[] = {"main", "Main", "other", "", "main\n"};
  static const char* const pages[] = {"app://localhost/index.html", "https://example.com/",
                                      "http://127.0.0.1:1420/", "not a url"};
  const std::string name = pick(in, kKnownNames, 64);
  const std::string window = pick(in, windows, 16);
  const std::string webview = pick(in, windows, 16);
  const std::string page = pick(in, pages, 64);
  const bool local = in.ConsumeBool();
  const bool handler_takes = in.ConsumeBool();
  // The router is built without this extension; "none" names no extension, so then all five are
  // present.
  const std::string missing = in.PickValueInArray({"http", "window", "none"});

  // The gate is checked on its own first; the router below must then agree with it.
  const auto admitted = check_command(table(), CommandRequest{name, window, webview, local, page});
  const auto split = split_extension_command(name);
  if (!admitted) {
    // The refusal must be this exact text, with the name as given.
    if (admitted.error() != "Command " + name + " not allowed by ACL")
      fail("another refusal", name);
  } else {
    for (const GrantEntry* entry : admitted->grants)
      if (!entry_of(entry, name)) fail("an entry of another command kept", name);
    // Empty grants are allowed only for the delivery command, or for a local call to a non-plugin
    // name when the table has no application permissions.
    if (admitted->grants.empty() && name != channel_delivery_command &&
        !(local && !split && !table().has_app_permissions))
      fail("admitted without an entry", name);
    if (const auto* route = std::get_if<ExtensionCommandRoute>(&admitted->route)) {
      if (!split || route->extension != split->extension || route->command != split->command)
        fail("an extension route other than the name's split", name);
      // Checked again straight from the name, with 7 being the length of "plugin:": for
      // "plugin:http|fetch", the text from byte 11 is "|fetch", which starts with "|" followed by
      // the command.
      if (route->extension.find('|') != std::string::npos ||
          route->command.find('|') != std::string::npos ||
          !name.starts_with("plugin:" + route->extension) ||
          (name.size() > 7 + route->extension.size() && !std::string_view(name)
                                                             .substr(7 + route->extension.size())
                                                             .starts_with("|" + route->command)))
        fail("an extension route not taken from the name", name);
    } else if (split) {
      fail("a plugin name routed to the application", name);
    }
  }

  // The router, with the application's extensions but one and a handler that may decline.
  std::vector<Delivery> log;
  std::vector<std::unique_ptr<Extension>> extensions;
  for (const char* e : {"http", "window", "notification", "app", "__shell"})
    if (e != missing) extensions.push_back(std::make_unique<RecordingExtension>(e, log));
  // The handler logs every call, but it answers and returns true only when handler_takes is set.
  const CommandRouter router(
      nullptr,
      [&](CommandCall& call) {
        log.push_back({"(app)", {}, call.name, call.grants});
        if (handler_takes) call.responder.resolve(nullptr);
        return handler_takes;
      },
      std::move(extensions), table());
  // Collects every answer the responder gives, so a call answered twice or never is caught.
  std::vector<Reply> replies;
  CommandCall call{.name = name,
                   .responder = Responder([&](Reply r) { replies.push_back(std::move(r)); }),
                   .window_label = window,
                   .webview_label = webview,
                   .page_url = page};
  // The same local flag the gate saw, so the router's own gate reaches the same verdict.
  router.dispatch(std::move(call), local);
  if (replies.size() != 1) fail("a call not answered exactly once", name);
  const Reply& reply = replies[0];
  // A refused call must reach no handler and be answered with the gate's own error.
  if (!admitted) {
    if (!log.empty() || reply != std::unexpected(admitted.error()))
      fail("a refused call went on", name);
    return 0;
  }
  if (!split) {
    if (log.size() != 1 || log[0].to != "(app)" || log[0].name != name ||
        log[0].grants != admitted->grants)
      fail("an application command not handed over as admitted", name);
    // When the handler declines, the router must answer on its behalf, e.g. "Command tor_start not
    // found".
    if (!handler_takes && reply != std::unexpected("Command " + name + " not found"))
      fail("a declined command answered otherwise", name);
    return 0;
  }
  // An extension that is empty, left out, or not among the five must be refused without any
  // delivery, e.g. "plugin:foo|x" gets "plugin foo not found".
  if (split->extension == missing || split->extension.empty() ||
      std::ranges::none_of(std::initializer_list<std::string_view>{"http", "window", "notification",
                                                                   "app", "__shell"},
                           [&](std::string_view e) { return e == split->extension; })) {
    if (!log.empty() ||
        reply != std::unexpected("plugin " + std::string(split->extension) + " not found"))
      fail("a call to a missing extension answered otherwise", name);
    return 0;
  }
  // Otherwise, exactly one delivery to the named extension, carrying its command and the kept
  // grants, with a success reply.
  if (log.size() != 1 || log[0].to != split->extension || log[0].command != split->command ||
      log[0].name != name || log[0].grants != admitted->grants || !reply)
    fail("an extension command not handed over as admitted", name);
  return 0;
}
