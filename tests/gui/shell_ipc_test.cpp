// Page calls through the shell in a real window: the harness page runs its checks and reports
// them; then it moves to a remote page, whose calls the shell must refuse.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "tests/gui/child_process.hpp"
#include "tests/gui/loopback_page_server.hpp"
#include "tests/gui/x11_window.hpp"

namespace gui_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Served by the loopback server as a remote origin. It calls one app command and one extension
// command through the shell's invoke, turns each outcome into "resolved:..." or "rejected:...",
// and sends both in the query of a /result request; that request is the only way its results reach
// the test.
constexpr const char* remote_page = R"html(<!doctype html>
<script>
  const outcome = (p) => p.then((v) => "resolved:" + JSON.stringify(v), (e) => "rejected:" + e);
  Promise.all([
    outcome(window.__SHELL__.invoke("tor_start", {})),
    outcome(window.__SHELL__.invoke("plugin:probe|whoami", {})),
  ]).then(([tor, probe]) => fetch(
      "/result?tor_start=" + encodeURIComponent(tor) + "&probe=" + encodeURIComponent(probe)));
</script>)html";

// Same shape as the other suite's record, plus remote_result: the raw target of the remote page's
// /result request, left empty if none arrived within 30 seconds.
struct HarnessRun {
  json results;
  std::string remote_result;
  std::string stderr_text;
  std::optional<ExitStatus> status;
  std::string failure;
};

class ShellIpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new HarnessRun;
    ScratchHome home;
    // Declared before the harness, so the child is killed by the harness's destructor while the
    // server and the scratch home still exist.
    LoopbackPageServer server(remote_page);
    ChildProcess harness({.argv = {SHELL_HARNESS, HARNESS_PAGES, server.url("/remote.html")},
                          .env = home.env(),
                          .output_dir = home.root()});
    // The page reports its own checks before it moves to the remote page; "report" does not end
    // this program, so it keeps running.
    if (!harness.wait_for_output("\"results\"", 60s)) {
      run_->failure = "no report: " + harness.stderr_text();
      return;
    }
    const std::string out = harness.stdout_text();
    const auto line_start = out.find("REPORT ");
    const auto line_end = out.find('\n', line_start);
    // 7 is the length of "REPORT "; the object runs to the end of that line.
    run_->results = json::parse(out.substr(line_start + 7, line_end - line_start - 7))["results"];

    // The recorded target is still percent-encoded; RemotePageIsRefused decodes it.
    if (auto target = server.wait_for_request("/result?", 30s)) run_->remote_result = *target;
    // The program only ends when its window closes; the status is checked by the last test.
    if (auto window = wait_for_window(harness.pid(), 10s)) request_close(window->id);
    run_->status = harness.wait(20s);
    run_->stderr_text = harness.stderr_text();
  }
  static void TearDownTestSuite() { delete run_; }
  void SetUp() override { ASSERT_TRUE(run_->failure.empty()) << run_->failure; }

  static const json& result(const char* name) { return run_->results.at(name); }
  static HarnessRun* run_;
};

HarnessRun* ShellIpc::run_ = nullptr;

json rejected(const std::string& text) { return {{"rejected", text}}; }

TEST_F(ShellIpc, TorStartIsTakenOverByItsTask) {
  const std::string prefix = "invalid args `host` for command `tor_start`: ";
  // The command's own argument check rejects the call; "two_tor_starts" holds two results in call
  // order, a host of 5 and a host of null.
  EXPECT_EQ(result("tor_start"), rejected(prefix + "command tor_start missing required key host"));
  EXPECT_EQ(result("tor_start_no_args"),
            rejected(prefix + "command tor_start missing required key host"));
  EXPECT_EQ(result("two_tor_starts"),
            json::array({rejected(prefix + "invalid type: integer `5`, expected a string"),
                         rejected(prefix + "invalid type: null, expected a string")}));
}

TEST_F(ShellIpc, OtherNamesAreNotFound) {
  EXPECT_EQ(result("tor_star"), rejected("Command tor_star not found"));
  EXPECT_EQ(result("Tor_start"), rejected("Command Tor_start not found"));
  // The name is used exactly as sent, so the trailing space shows as two spaces in the message.
  EXPECT_EQ(result("tor_start_blank"), rejected("Command tor_start  not found"));
}

TEST_F(ShellIpc, CallsWithoutTheKeyGetNoAnswer) {
  for (const char* name : {"keyless", "wrong_key", "not_text"}) {
    // A call without a valid invoke key is dropped with no answer, so the page reports it as still
    // pending.
    EXPECT_EQ(result(name), json({{"pending", true}})) << name;
  }
  const std::string& err = run_->stderr_text;
  std::size_t lines = 0;
  // The search restarts one character past each hit, so each logged line counts once; three calls
  // give exactly three lines.
  for (auto at = err.find("ignored a command call without the invoke key"); at != std::string::npos;
       at = err.find("ignored a command call without", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << err;
  // No run of 64 hex digits may appear in stderr, so no key was written to the log.
  EXPECT_FALSE(std::regex_search(err, std::regex("[0-9a-f]{64}"))) << "a key reached stderr";
}

TEST_F(ShellIpc, ArgumentsRepliesAndErrorsArriveExactly) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded "\0" byte; a plain literal would end the text there.
  // 12345678901 does not fit in 32 bits, so it shows whether large integers arrive exactly.
  const json sent = {{"text", "na\xC3\xAFve \xE2\x80\x94 \xE2\x9C\x93 \0 \"q\""s},
                     {"n", 12345678901},
                     {"f", 0.5},
                     {"list", {1, nullptr, true}},
                     {"nested", {{"a", json::object()}}}};
  EXPECT_EQ(result("echo_sent"), sent);
  EXPECT_EQ(result("echo"), json({{"resolved", sent}}));
  // A bytes payload takes echo's raw branch and comes back as a list of byte values.
  EXPECT_EQ(result("raw"), json({{"resolved", {{"raw", {0, 1, 127, 128, 255}}}}}));
  EXPECT_EQ(result("fail"), rejected("exact \"text\" \xE2\x80\x94 \xE2\x9C\x93"));
  // Arguments that JSON cannot carry fail in the page, before anything is sent.
  ASSERT_TRUE(result("bigint").contains("rejected"));
  // A BigInt cannot be turned into JSON, so the page rejects the call itself and the report holds
  // a TypeError text.
  EXPECT_TRUE(result("bigint")["rejected"].get<std::string>().starts_with("<TypeError"));
}

TEST_F(ShellIpc, ExtensionCallsAreRoutedWithTheCallersLabels) {
  // The extension is handed only "whoami" as its command, while the call keeps its full name with
  // "|extra"; the url is the local harness page.
  EXPECT_EQ(result("probe"), json({{"resolved",
                                    {{"command", "whoami"},
                                     {"name", "plugin:probe|whoami|extra"},
                                     {"window", "main"},
                                     {"webview", "main"},
                                     {"url", "app://localhost/index.html"},
                                     {"settings", nullptr},
                                     {"product", "Shell harness"}}}}));
  // An unknown command in a known extension is refused by ProbeExtension::handle, while an unknown
  // extension is refused by the shell.
  EXPECT_EQ(result("probe_unknown"), rejected("Command nothing not found"));
  EXPECT_EQ(result("plugin_missing"), rejected("plugin nowhere not found"));
}

TEST_F(ShellIpc, PageScriptIsSealedAgainstLaterPageCode) {
  // Page-side checks on window.__SHELL__: it exists, is frozen, cannot be replaced, exposes only
  // invoke, and invoke's source shows no hex key; a call made after the page's override attempt
  // still works, and the spy counted no calls.
  EXPECT_EQ(result("shell_defined"), true);
  EXPECT_EQ(result("shell_frozen"), true);
  EXPECT_EQ(result("shell_kept"), true);
  EXPECT_EQ(result("shell_keys"), json({"invoke"}));
  EXPECT_EQ(result("invoke_source_has_hex"), false);
  EXPECT_EQ(result("after_override"), json({{"resolved", {{"ok", 1}}}}));
  EXPECT_EQ(result("spied"), 0);
}

TEST_F(ShellIpc, RemotePageIsRefused) {
  // Both refusals come from the harness's command gate, which refuses every call from an origin
  // that is not local.
  EXPECT_EQ(gui_test::percent_decoded(run_->remote_result),
            "/result?tor_start=rejected:Command tor_start not allowed by ACL"
            "&probe=rejected:Command plugin:probe|whoami not allowed by ACL");
}

TEST_F(ShellIpc, ClosingTheWindowEndsTheProgramWithStatusZero) {
  // The program must end within the 20 second wait with code 0 after its window is closed.
  ASSERT_TRUE(run_->status);
  EXPECT_EQ(run_->status->code, 0) << run_->stderr_text;
}

}  // namespace
}  // namespace gui_test
