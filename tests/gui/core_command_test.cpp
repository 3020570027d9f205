// The shell's own commands, called by the page of the window "main" under Parlimo's grant and
// the shell's default command check, in a real window.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/gui/child_process.hpp"

namespace gui_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the one harness run yields for the whole suite: the "results" object of the report, the
// scratch data folder, the exit status, the error output, and a failure text that stays empty when
// the report arrived.
struct GrantedRun {
  json results;
  std::string data_home;
  std::optional<ExitStatus> status;
  std::string stderr_text;
  std::string failure;
};

// The harness program starts once, in SetUpTestSuite; each test only reads its named entry out of
// the shared results, so one window start serves every check.
class CoreCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new GrantedRun;
    // The scratch home is removed when this function returns, so its data folder is copied out as
    // text; the tests only compare it as a string.
    ScratchHome home;
    run_->data_home = home.data_home().string();
    ChildProcess harness(
        {.argv = {GRANTED_HARNESS, GRANTED_PAGES}, .env = home.env(), .output_dir = home.root()});
    // The report line holds "results", so this returns as soon as the page has reported; wait then
    // collects the exit that the "report" command causes through exit_app(0).
    const bool reported = harness.wait_for_output("\"results\"", 60s);
    run_->status = harness.wait(20s);
    run_->stderr_text = harness.stderr_text();
    if (!reported) {
      run_->failure = "no report: " + run_->stderr_text;
      return;
    }
    const std::string out = harness.stdout_text();
    // 7 is the length of "REPORT "; the JSON runs from there to the end of that line.
    const auto start = out.find("REPORT ") + 7;
    run_->results = json::parse(out.substr(start, out.find('\n', start) - start))["results"];
  }
  static void TearDownTestSuite() { delete run_; }
  // A failed setup fails each test at its start with the harness's error output, instead of each
  // test throwing on a missing entry.
  void SetUp() override { ASSERT_TRUE(run_->failure.empty()) << run_->failure; }

  // at throws for a name the page did not report, so a missing check fails the test rather than
  // comparing against null.
  static const json& result(const char* name) { return run_->results.at(name); }
  static GrantedRun* run_;
};

GrantedRun* CoreCommands::run_ = nullptr;

// The page reports each call as an object with one key: "resolved" with the value, or "rejected"
// with the error text.
json resolved(const json& value) { return {{"resolved", value}}; }
json rejected(const std::string& text) { return {{"rejected", text}}; }

TEST_F(CoreCommands, AppAnswersTheApplicationsIdentity) {
  EXPECT_EQ(result("app_name"), resolved("Granted harness"));
  EXPECT_EQ(result("app_version"), resolved("2.3.4"));
  EXPECT_EQ(result("app_identifier"), resolved("org.example.granted-harness"));
  EXPECT_EQ(result("toolkit_version"), resolved("0.1.0"));
  EXPECT_EQ(result("bundle_type"), resolved(nullptr));
  EXPECT_EQ(result("app_listener"), rejected("Command register_listener not found"));
}

TEST_F(CoreCommands, WindowAnswersWhatTheWindowIs) {
  EXPECT_EQ(result("title"), resolved("Granted harness"));
  // The inner size is the configured 640 by 480 times this factor; at a scale of 2 the expected
  // answer is 1280 by 960.
  const double scale = result("scale_factor").at("resolved").get<double>();
  EXPECT_GE(scale, 1.0);
  EXPECT_EQ(result("inner_size"), resolved({{"width", 640 * scale}, {"height", 480 * scale}}));
  EXPECT_EQ(result("is_visible"), resolved(true));
  EXPECT_EQ(result("is_resizable"), resolved(true));
  EXPECT_EQ(result("is_maximizable"), resolved(false));
  EXPECT_EQ(result("is_minimizable"), resolved(true));
  EXPECT_EQ(result("is_fullscreen"), resolved(false));
  EXPECT_EQ(result("all_windows"), resolved({"main"}));
  EXPECT_EQ(result("content_protected"), resolved(nullptr));
  const auto theme = result("theme").at("resolved");
  // The theme follows the desktop settings, so either name is accepted.
  EXPECT_TRUE(theme == "light" || theme == "dark") << theme;

  // The one Xvfb screen of the test run.
  const auto& monitors = result("available_monitors").at("resolved");
  ASSERT_EQ(monitors.size(), 1u) << monitors;
  EXPECT_EQ(monitors[0].at("position"), json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(monitors[0].at("scaleFactor"), 1.0);
  // The primary monitor must equal the single listed monitor in every field.
  EXPECT_EQ(result("primary_monitor").at("resolved"), monitors[0]);
}

TEST_F(CoreCommands, WindowRefusesWhatItCannotAnswer) {
  EXPECT_EQ(result("other_label"), rejected("window other not found"));
  EXPECT_EQ(result("no_label"), rejected("invalid args `label` for command `title`: "
                                         "command title missing required key label"));
  EXPECT_EQ(result("activity_name"), rejected("Command activity_name not found"));
}

TEST_F(CoreCommands, PathRulesAndDirectories) {
  EXPECT_EQ(result("basename"), resolved("notes"));
  EXPECT_EQ(result("join"), resolved("b/c/"));
  EXPECT_EQ(result("resolve"), resolved("/x"));
  // The scratch home's data folder, then the identifier the harness configures, then "db".
  EXPECT_EQ(result("app_data"), resolved(run_->data_home + "/org.example.granted-harness/db"));
  EXPECT_EQ(result("temp_dir"), rejected("directory Desktop is not available on this platform"));
}

TEST_F(CoreCommands, EventListenersGetIdsAndEmitsAreAccepted) {
  EXPECT_EQ(result("listen1"), resolved(1));
  EXPECT_EQ(result("listen2"), resolved(2));
  EXPECT_EQ(result("unlisten"), resolved(nullptr));
  EXPECT_EQ(result("emit"), resolved(nullptr));
}

TEST_F(CoreCommands, TheGrantDecidesBeforeAnyExtension) {
  // The grant's refusal names the full extension command, while the other two fail only at lookup,
  // one as an unknown command and one as an unknown extension.
  EXPECT_EQ(result("close"), rejected("Command plugin:window|close not allowed by ACL"));
  EXPECT_EQ(result("batch"), rejected("Command batch not found"));
  EXPECT_EQ(result("image"), rejected("plugin image not found"));
}

TEST_F(CoreCommands, TheReportEndsTheProgramWithStatusZero) {
  ASSERT_TRUE(run_->status);
  // The status is set only if the program ended within the 20 second wait; code 0 is the
  // exit_app(0) of the report command.
  EXPECT_EQ(run_->status->code, 0) << run_->stderr_text;
}

}  // namespace
}  // namespace gui_test
