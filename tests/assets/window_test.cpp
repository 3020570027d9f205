// The embedded frontend in a real window under Parlimo's compiled policy.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/app_context.hpp"
#include "tests/assets/policy_directives.hpp"
#include "tests/gui/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Returns the policy source for a file's SHA-256. The whole file is read as bytes, hashed with
// GLib, and its 32-byte digest is base64-encoded and wrapped as 'sha256-…'. A file that cannot be
// opened reads as empty and yields the digest of empty input.
std::string csp_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(content.data()),
                    gssize(content.size()));
  guint8 digest[32];
  gsize size = sizeof digest;
  // size enters as the buffer's 32 bytes and comes back as the digest length that base64 then
  // encodes.
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  // GLib allocates the encoded text; it is freed once it has been copied into source.
  gchar* base64 = g_base64_encode(digest, size);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

class FrontendWindow : public testing::Test {
 protected:
  // The harness runs once for the whole suite, and every test reads its one report. Results live
  // behind static pointers. A setup failure is stored rather than asserted, so each test reports
  // it from SetUp.
  static void SetUpTestSuite() {
    gui_test::ScratchHome home;
    gui_test::ChildProcess harness(
        {.argv = {WINDOW_HARNESS}, .env = home.env(), .output_dir = home.root()});
    // The report line must appear within 60 seconds. Otherwise the harness's stderr becomes the
    // failure and report_ stays null.
    if (!harness.wait_for_output("REPORT ", 60s)) {
      failure_ = new std::string("no report: " + harness.stderr_text());
      return;
    }
    const auto status = harness.wait(20s);
    const std::string out = harness.stdout_text();
    // 7 is the length of "REPORT "; the JSON runs from there to the end of that line.
    const auto start = out.find("REPORT ") + 7;
    report_ = new json(json::parse(out.substr(start, out.find('\n', start) - start)));
    // A report that parsed but came with a nonzero or missing exit status still fails every test.
    if (!status || status->code != 0) failure_ = new std::string("harness did not end cleanly");
  }
  static void TearDownTestSuite() {
    delete report_;
    delete failure_;
  }
  void SetUp() override {
    // This check must come first: report_ is null when the report never arrived, and the next line
    // dereferences it.
    ASSERT_EQ(failure_, nullptr) << *failure_;
    ASSERT_FALSE(report_->contains("error")) << *report_;
  }
  static const json& results() { return report_->at("results"); }

  static json* report_;
  static std::string* failure_;
};

json* FrontendWindow::report_ = nullptr;
std::string* FrontendWindow::failure_ = nullptr;

TEST_F(FrontendWindow, PagesCarryThePolicyWithEveryScriptDigestInOrder) {
  std::vector<std::string> digests;
  // Collects the digest of every .js file under the frontend directory, at any depth.
  for (const auto& entry : fs::recursive_directory_iterator(WINDOW_FRONTEND)) {
    if (entry.is_regular_file() && entry.path().extension() == ".js") {
      digests.push_back(csp_sha256(entry.path()));
    }
  }
  // Directory iteration order is unspecified, so sorting fixes the expected order. The served
  // policy must list the digests in this sorted order, after script-src's own sources.
  std::ranges::sort(digests);
  // With no scripts, the expected policy would equal the plain compiled one, and the check would
  // prove nothing about digests.
  ASSERT_FALSE(digests.empty());

  const auto expected =
      assets_test::with_script_digests(parlimo::content_security_policy(), digests);
  // A path with no file is included: the fallback answer must carry the same policy and HTML type
  // as the real pages.
  for (const char* page : {"/index.html", "/checks.html", "/no/such/page"}) {
    const json& fetched = results()["fetched"][page];
    ASSERT_TRUE(fetched.contains("policy") && fetched["policy"].is_string()) << page << fetched;
    const std::string policy = fetched["policy"];
    EXPECT_TRUE(assets_test::written_plainly(policy)) << policy;
    // directives() ignores the order of directives but keeps the order of each directive's
    // sources; written_plainly covers the spacing and separators.
    EXPECT_EQ(assets_test::directives(policy), expected) << page << ": " << policy;
    EXPECT_EQ(fetched["type"], "text/html") << page;
  }
}

TEST_F(FrontendWindow, EveryResponseAllowsThePagesOwnOrigin) {
  EXPECT_EQ(results()["origin"], "app://localhost");
  const json& fetched = results()["fetched"];
  ASSERT_FALSE(fetched.empty());
  for (const auto& [path, response] : fetched.items()) {
    EXPECT_EQ(response["status"], 200) << path << response;
    // Every fetched path, pages and other files alike, must answer 200 with an allow-origin equal
    // to the page's own origin.
    EXPECT_EQ(response["allowOrigin"], results()["origin"]) << path << response;
  }
}

TEST_F(FrontendWindow, ModuleScriptsRunAndAnInjectedInlineScriptDoesNot) {
  EXPECT_EQ(results()["module"], true);
  EXPECT_EQ(results()["shell"], true) << "the shell's page interface is there";
  EXPECT_EQ(results()["inline_ran"], false);
  const json& violations = results()["violations"];
  ASSERT_FALSE(violations.empty());
  // starts_with accepts script-src and any longer directive name that begins with it.
  EXPECT_TRUE(violations[0]["directive"].get<std::string>().starts_with("script-src"))
      << violations;
}

TEST_F(FrontendWindow, WorkerLoadsFromThePagesOrigin) {
  const json& worker = results()["worker"];
  EXPECT_EQ(worker["origin"], "app://localhost") << worker;
  EXPECT_EQ(worker["href"], "app://localhost/checks/worker.js") << worker;
}

TEST_F(FrontendWindow, StylesheetAndIconsLoadWithTheirTypes) {
  EXPECT_EQ(results()["background"], "rgb(11, 17, 23)") << "the stylesheet applied";
  const json& images = results()["images"];
  EXPECT_GT(images["favicon"][0].get<int>(), 0) << images;
  EXPECT_GT(images["svg"][0].get<int>(), 0) << images;
  EXPECT_EQ(images["touch"], json({180, 180})) << images;

  const json& fetched = results()["fetched"];
  const std::pair<const char*, const char*> types[] = {
      {"/assets/style.css", "text/css"},
      {"/assets/main.js", "text/javascript"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/icon.svg", "image/svg+xml"},
      {"/icon%2Esvg", "image/svg+xml"},
      {"/apple-touch-icon.png", "image/png"},
      {"/robots.txt", "text/plain"},
  };
  for (const auto& [path, type] : types) {
    EXPECT_EQ(fetched[path]["status"], 200) << path << fetched[path];
    EXPECT_EQ(fetched[path]["type"], type) << path;
    // Only pages carry a policy; these files must report none.
    EXPECT_TRUE(fetched[path]["policy"].is_null()) << path;
  }
  EXPECT_EQ(fetched["/robots.txt"]["size"], 26);
}

TEST_F(FrontendWindow, IndexPageShowsTheTestnetNotice) {
  const json& index = results()["index"];
  EXPECT_EQ(index["notice"],
            "Testnet preview. Names and credits use test coins with no value. Messages are "
            "end-to-end encrypted on your device.");
  EXPECT_EQ(index["onion"], ONION_HOST);
  EXPECT_EQ(index["tor"], "Not started") << "the page never starts Tor on its own";
}

TEST_F(FrontendWindow, PageInterfaceSendsTheExtensionsCommandShapes) {
  // Order matters here. fetch_send receives rid 7, which the harness returns from fetch, and each
  // body read uses rid 8 from fetch_send's answer. The three reads match the harness's three
  // scripted chunks, the last of them marked done.
  const json expected_calls = json::parse(R"([
    {"cmd": "plugin:http|fetch", "args": {"clientConfig": {
      "method": "POST", "url": "https://parlimo-relay.example/v1/echo",
      "headers": [["x-test", "1"]], "data": "AAH/", "connectTimeout": 1500,
      "proxy": {"all": "socks5h://127.0.0.1:9050"}}}},
    {"cmd": "plugin:http|fetch_send", "args": {"rid": 7}},
    {"cmd": "plugin:http|fetch_read_body", "args": {"rid": 8}},
    {"cmd": "plugin:http|fetch_read_body", "args": {"rid": 8}},
    {"cmd": "plugin:http|fetch_read_body", "args": {"rid": 8}},
    {"cmd": "plugin:notification|is_permission_granted", "args": {}},
    {"cmd": "plugin:notification|request_permission", "args": {}},
    {"cmd": "plugin:notification|notify", "args": {"options": {"title": "Title", "body": "Body"}}}
  ])");
  EXPECT_EQ(results()["calls"], expected_calls);
  // The page's result combines fetch_send's scripted status, status text, final URL and headers
  // with the body joined from the three reads.
  EXPECT_EQ(results()["http"], json({{"ok", true},
                                     {"status", 201},
                                     {"statusText", "Created"},
                                     {"url", "https://parlimo-relay.example/v1/final"},
                                     {"type", "text/plain"},
                                     {"reply", "yes"},
                                     {"text", "hello world"}}));
  EXPECT_EQ(results()["notification"],
            json({{"granted", true}, {"permission", "granted"}, {"sent", nullptr}}));
  EXPECT_EQ(results()["window"]["label"], "main");
}

}  // namespace
