// A service request end to end in a real window: the page starts Tor in the private network,
// fetches the onion service through the gateway and the HTTPS origin directly, keeps its port
// across a reload, and the shell keeps every other host, malformed arguments and remote pages
// out. Then the program's end
// takes its tor with it, a program started afterwards on the same data directory works, and a
// second program beside a running one is refused before it touches the directory.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "tests/gui/child_process.hpp"
#include "tests/gui/loopback_page_server.hpp"
#include "tests/gui/x11_window.hpp"
#include "tests/http/https_test_server.hpp"
#include "tests/http/test_certificates.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/tor_testnet_environment.hpp"

namespace {

using namespace std::chrono_literals;
using gui_test::ChildProcess;
using gui_test::ExitStatus;
using gui_test::ScratchHome;
using nlohmann::json;

// Served as a remote page. It calls tor_start and sends the outcome back to its own server as the
// query of /result, so the test can read what the shell answered.
constexpr const char* remote_page = R"html(<!doctype html>
<script>
  window.__SHELL__.invoke("tor_start", {host: "a.onion"}).then(
      (v) => "resolved:" + JSON.stringify(v), (e) => "rejected:" + e)
    .then((outcome) => fetch("/result?tor_start=" + encodeURIComponent(outcome)));
</script>)html";

// A process's name and parent from /proc/PID/stat; nullopt once it is gone.
std::optional<std::pair<std::string, pid_t>> name_and_parent(pid_t pid) {
  // The name lies between the first '(' and the last ')' because a name may itself contain spaces
  // or parentheses. The state letter and the parent pid follow.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::pair(line.substr(open + 1, close - open - 1), parent);
}

bool is_tor(pid_t pid) {
  const auto facts = name_and_parent(pid);
  // A prefix match, so any process name starting with "tor" counts.
  return facts && facts->first.starts_with("tor");
}

// The first child of `pid` named "tor…": from every thread's list of children where the kernel
// keeps one, else from the parent of every process.
std::optional<pid_t> tor_child_of(pid_t pid) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // ec turns a missing directory, as for an ended process, into an empty loop instead of an
  // exception. Where the kernel provides no children files, the /proc scan below finds the child
  // by its parent pid instead.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;)
      if (is_tor(child)) return child;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Only numeric entries under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t candidate = std::stoi(name);
    const auto facts = name_and_parent(candidate);
    if (facts && facts->second == pid && facts->first.starts_with("tor")) return candidate;
  }
  return std::nullopt;
}

// Gone, or a zombie nobody reaped yet: either way no tor runs.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  // The state letter sits two characters after the last ')'. A line too short to hold it counts as
  // ended.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

std::optional<json> report(const ChildProcess& harness, const std::string& key) {
  const std::string out = harness.stdout_text();
  // Walks every REPORT line in order and returns the first object that holds the key. Unparsable
  // lines are skipped because parse runs without exceptions. A last line with no newline is read
  // to the end of the output.
  for (auto at = out.find("REPORT "); at != std::string::npos; at = out.find("REPORT ", at + 1)) {
    const auto end = out.find('\n', at);
    json line = json::parse(out.substr(at + 7, end - at - 7), nullptr, false);
    if (line.is_object() && line.contains(key)) return line[key];
  }
  return std::nullopt;
}

// The two outcome shapes the page reports: {"resolved": value} or {"rejected": text}.
json resolved(const json& value) { return {{"resolved", value}}; }
json rejected(const std::string& text) { return {{"rejected", text}}; }

// What the single full harness run observed. It is filled once in SetUpTestSuite and read by
// several tests.
struct HarnessRun {
  json results;
  std::optional<json> reloaded;  // tor_start's answer in the reloaded page
  std::string remote_result;
  std::optional<pid_t> tor;
  bool tor_ended_with_program = false;
  std::optional<ExitStatus> status;
  std::string failure;
  std::string stderr_text;
};

class ServiceRequest : public ::testing::Test {
 protected:
  // One full run serves every test. It waits for the results report, then for the reloaded page's
  // answer, finds the tor child, waits for the remote page's result, closes the window, and checks
  // that the program and its tor end. If no results report arrives, it records the failure and
  // stops, and SetUp then fails every test with that text.
  static void SetUpTestSuite() {
    run_ = new HarnessRun;
    certificates_ = new http_test::TestCertificates;
    origin_server_ = new http_test::HttpsTestServer(
        certificates_->cert_file(), certificates_->key_file(), [](const http_test::Request& r) {
          http_test::Response response;
          response.headers = {{"Content-Type", "application/json"}};
          // The origin serves only the config path. Every other target gets a 404 with an empty
          // body.
          response.body = r.target == testnet::kConfigPath ? R"({"network":"direct"})" : "";
          if (response.body.empty()) response.status = 404, response.reason = "Not Found";
          return response;
        });
    page_server_ = new gui_test::LoopbackPageServer(remote_page);
    home_ = new ScratchHome;

    ChildProcess harness = start("full");
    if (!harness.wait_for_output("\"results\"", 150s)) {
      run_->failure = "no report: " + harness.stdout_text() + harness.stderr_text();
      return;
    }
    run_->results = *report(harness, "results");
    if (harness.wait_for_output("\"reloaded\"", 30s)) run_->reloaded = report(harness, "reloaded");
    // Looked up while the program still runs, so its tor can be watched after the window closes.
    run_->tor = tor_child_of(harness.pid());
    if (auto target = page_server_->wait_for_request("/result?", 30s))
      run_->remote_result = *target;
    if (auto window = gui_test::wait_for_window(harness.pid(), 10s))
      gui_test::request_close(window->id);
    run_->status = harness.wait(20s);
    run_->stderr_text = harness.stderr_text();
    // Checked only when a tor child was seen. Otherwise the flag stays false, and the closing test
    // fails on the missing child.
    if (run_->tor)
      run_->tor_ended_with_program =
          test_support::eventually([&] { return ended(*run_->tor); }, 5s);
  }
  static void TearDownTestSuite() {
    delete home_;
    delete page_server_;
    delete origin_server_;
    delete certificates_;
    delete run_;
  }
  void SetUp() override { ASSERT_TRUE(run_->failure.empty()) << run_->failure; }

  // The harness with this run's settings; every start shares one home, so one data directory.
  static ChildProcess start(const std::string& mode) {
    auto& network = testnet::shared_tor_network();
    json options = json::array();
    // The shared private network's client options reach the harness as [key, value] pairs under
    // tor_options.
    for (const auto& [key, value] : network.client_options()) options.push_back({key, value});
    const json settings = {{"onion", network.onion_host()},
                           {"origin", origin_server_->origin()},
                           {"ca_file", certificates_->ca_file().string()},
                           {"remote_url", page_server_->url("/remote.html")},
                           {"mode", mode},
                           {"tor_options", options}};
    // One settings file per mode, rewritten on each start. Each start also gets its own numbered
    // output folder, so runs do not mix their output.
    const auto file = home_->root() / ("settings-" + mode + ".json");
    std::ofstream(file) << settings.dump();
    const auto output = home_->root() / ("run-" + std::to_string(++runs_));
    std::filesystem::create_directories(output);
    return ChildProcess({.argv = {E2E_HARNESS, E2E_PAGES, WEB_ASSETS, file.string()},
                         .env = home_->env(),
                         .output_dir = output});
  }

  // at() throws if the page did not report that entry.
  static const json& result(const char* name) { return run_->results.at(name); }

  // Static, so every test reads the one suite run. The suite hooks create and delete these
  // objects.
  static HarnessRun* run_;
  static http_test::TestCertificates* certificates_;
  static http_test::HttpsTestServer* origin_server_;
  static gui_test::LoopbackPageServer* page_server_;
  static ScratchHome* home_;
  static int runs_;
};

HarnessRun* ServiceRequest::run_ = nullptr;
http_test::TestCertificates* ServiceRequest::certificates_ = nullptr;
http_test::HttpsTestServer* ServiceRequest::origin_server_ = nullptr;
gui_test::LoopbackPageServer* ServiceRequest::page_server_ = nullptr;
ScratchHome* ServiceRequest::home_ = nullptr;
int ServiceRequest::runs_ = 0;

TEST_F(ServiceRequest, PageFetchesTheOnionServiceThroughTor) {
  ASSERT_TRUE(result("port").contains("resolved")) << result("port");
  const json& port = result("port")["resolved"];
  ASSERT_TRUE(port.is_number_unsigned());
  EXPECT_GT(port.get<unsigned>(), 0u);
  EXPECT_LT(port.get<unsigned>(), 65536u);
  EXPECT_EQ(result("onion"), resolved({{"status", 200}, {"body", testnet::kConfigBody}}));
  // The second tor_start in the same page and the answer in the reloaded page must both equal the
  // first port.
  EXPECT_EQ(result("again"), result("port"));
  EXPECT_EQ(run_->reloaded, result("port")) << "a reloaded page got another port";
}

TEST_F(ServiceRequest, PageFetchesTheOriginDirectlyWithTorOff) {
  EXPECT_EQ(result("direct"), resolved({{"status", 200}, {"body", R"({"network":"direct"})"}}));
  // The origin server itself received the config request.
  const auto requests = origin_server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().target, testnet::kConfigPath);
}

TEST_F(ServiceRequest, OtherHostsAreOutOfScope) {
  const std::string prefix = "url not allowed on the configured scope: ";
  // The refusal repeats the whole URL. Another port on localhost is also outside the scope.
  EXPECT_EQ(result("elsewhere"),
            rejected(prefix + "https://elsewhere.example/api/relay/v1/config"));
  EXPECT_EQ(result("other_port"), rejected(prefix + "https://localhost:1/api/relay/v1/config"));
}

TEST_F(ServiceRequest, MalformedTorStartArgumentsGetTheExactTexts) {
  const std::string prefix = "invalid args `host` for command `tor_start`: ";
  EXPECT_EQ(result("bad"),
            json::array({rejected(prefix + "invalid type: integer `5`, expected a string")}));
}

TEST_F(ServiceRequest, RemotePageIsRefusedByTheDefaultGate) {
  // The remote page's query arrives percent-encoded. Decoded, it carries the default gate's
  // refusal.
  EXPECT_EQ(gui_test::percent_decoded(run_->remote_result),
            "/result?tor_start=rejected:Command tor_start not allowed by ACL");
}

TEST_F(ServiceRequest, ClosingTheWindowEndsTheProgramAndItsTor) {
  ASSERT_TRUE(run_->status);
  EXPECT_EQ(run_->status->code, 0) << run_->stderr_text;
  ASSERT_TRUE(run_->tor) << "no tor child seen";
  EXPECT_TRUE(run_->tor_ended_with_program);
}

TEST_F(ServiceRequest, KilledProgramLeavesNoTorAndTheNextStartsCleanly) {
  {
    // A new program on the same data directory that the suite run used.
    ChildProcess harness = start("port");
    ASSERT_TRUE(harness.wait_for_output("\"port\"", 90s)) << harness.stderr_text();
    const auto port = report(harness, "port");
    ASSERT_TRUE(port && port->contains("resolved")) << harness.stdout_text();
    const auto tor = tor_child_of(harness.pid());
    ASSERT_TRUE(tor);
    // Killed without a close request, the program must still take its tor down.
    harness.kill_now();
    EXPECT_TRUE(test_support::eventually([&] { return ended(*tor); }, 5s))
        << "tor " << *tor << " outlived its killed program";
  }
  // A start after the kill must get a port on the same data directory, so the killed run left
  // nothing that blocks it.
  ChildProcess harness = start("port");
  ASSERT_TRUE(harness.wait_for_output("\"port\"", 90s)) << harness.stderr_text();
  const auto port = report(harness, "port");
  ASSERT_TRUE(port && port->contains("resolved")) << harness.stdout_text() << harness.stderr_text();
  EXPECT_GT((*port)["resolved"].get<unsigned>(), 0u);
  const auto tor = tor_child_of(harness.pid());
  if (auto window = gui_test::wait_for_window(harness.pid(), 10s))
    gui_test::request_close(window->id);
  const auto status = harness.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << harness.stderr_text();
  ASSERT_TRUE(tor);
  EXPECT_TRUE(test_support::eventually([&] { return ended(*tor); }, 5s));
}

TEST_F(ServiceRequest, ASecondProgramOnTheSameDataDirectoryIsRefusedAndLeavesTheFirstAlone) {
  ChildProcess first = start("port");
  ASSERT_TRUE(first.wait_for_output("\"port\"", 90s)) << first.stderr_text();
  const auto port = report(first, "port");
  ASSERT_TRUE(port && port->contains("resolved")) << first.stdout_text() << first.stderr_text();
  const auto tor = tor_child_of(first.pid());
  ASSERT_TRUE(tor);
  // The data directory lies under the scratch home's data folder and is named by the harness's
  // identifier.
  const auto state = home_->data_home() / "org.example.parlimo-e2e" / "tor" / "state";
  std::ifstream torrc_in(state / "torrc");
  const std::string torrc((std::istreambuf_iterator<char>(torrc_in)),
                          std::istreambuf_iterator<char>());
  ASSERT_FALSE(torrc.empty());

  {
    // The second program runs and reports, but its tor_start is refused with the data directory's
    // path. It spawns no tor and does not rewrite torrc.
    ChildProcess second = start("port");
    ASSERT_TRUE(second.wait_for_output("\"port\"", 30s)) << second.stderr_text();
    EXPECT_EQ(report(second, "port"), rejected("tor: the data directory " + state.native() +
                                               " is in use by another Parlimo"));
    EXPECT_FALSE(tor_child_of(second.pid())) << "the second program started a tor";
    if (auto window = gui_test::wait_for_window(second.pid(), 10s))
      gui_test::request_close(window->id);
    EXPECT_TRUE(second.wait(20s));
  }
  // The first program's torrc is unchanged, its control socket still exists and its tor still
  // runs.
  std::ifstream torrc_after(state / "torrc");
  EXPECT_EQ(
      std::string((std::istreambuf_iterator<char>(torrc_after)), std::istreambuf_iterator<char>()),
      torrc);
  EXPECT_TRUE(std::filesystem::exists(state / "control.sock"));
  EXPECT_FALSE(ended(*tor));

  if (auto window = gui_test::wait_for_window(first.pid(), 10s))
    gui_test::request_close(window->id);
  const auto status = first.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << first.stderr_text();
  EXPECT_TRUE(test_support::eventually([&] { return ended(*tor); }, 5s));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error instead of ending
  // the test process.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::AddGlobalTestEnvironment(new testnet::TorTestNetworkEnvironment);
  return RUN_ALL_TESTS();
}
