// The frontend as compiled into the program, checked against the build folder it came from.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/embedded_assets_table.hpp"
#include "build_settings.hpp"
#include "shell/core/asset_serving.hpp"
#include "shell/core/embedded_assets.hpp"
#include "src/app_context.hpp"
#include "tests/assets/policy_directives.hpp"
#include "tests/assets/test_assets.hpp"

namespace {

namespace fs = std::filesystem;
using assets_test::app_origin;
using assets_test::text;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the build folder by key.
std::map<std::string, std::vector<std::uint8_t>> frontend_files() {
  std::map<std::string, std::vector<std::uint8_t>> files;
  const fs::path root = PARLIMO_FRONTEND_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Keys are the path relative to the build folder, with forward slashes and a leading slash.
    // For example, assets/main.js under the root becomes "/assets/main.js", which is the form the
    // embedded table uses, so the two sides compare directly.
    files["/" + entry.path().lexically_relative(root).generic_string()] = read_file(entry.path());
  }
  return files;
}

// Builds a Content-Security-Policy hash source. The 32-byte SHA-256 digest is base64-encoded to 44
// characters and wrapped as 'sha256-…', which gives the 53 characters that the script digest test
// checks.
std::string csp_sha256(const std::vector<std::uint8_t>& content) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, content.data(), gssize(content.size()));
  guint8 digest[32];
  gsize size = sizeof digest;
  // size goes in as the buffer's capacity and comes back as the number of digest bytes written.
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, size);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

// The window size a Brotli stream announces in its first bits (RFC 7932, 9.1).
int window_bits(std::span<const std::uint8_t> stream) {
  // Example: a first byte of 0x0B has bit 0 set and bits 1-3 give n=5, so 17+5=22. A cleared low
  // bit means 16. When n=0 the answer comes from bits 4-6, where m=1 is rejected as -1.
  if (stream.empty()) return -1;
  const unsigned bits = stream[0];
  if ((bits & 1) == 0) return 16;
  const unsigned n = (bits >> 1) & 7;
  if (n != 0) return int(17 + n);
  const unsigned m = (bits >> 4) & 7;
  return m == 1 ? -1 : m == 0 ? 17 : int(8 + m);
}

// A single provider over the compiled table, built on first use and shared by every test here.
const shell::EmbeddedAssetProvider& provider() {
  static const shell::EmbeddedAssetProvider p(parlimo::embedded_assets);
  return p;
}

TEST(EmbeddedFrontend, HoldsExactlyTheBuildFolder) {
  const auto files = frontend_files();
  ASSERT_TRUE(files.contains("/index.html"));
  std::set<std::string> keys;
  // iter yields each stored, still-compressed stream and get returns the decoded bytes. So each
  // entry is checked twice: once for its announced 22-bit window and once for its content against
  // the build folder.
  for (const auto& [key, stored] : provider().iter()) {
    keys.insert(std::string(key));
    EXPECT_EQ(window_bits(stored), 22) << key;
    const auto got = provider().get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_TRUE(files.contains(std::string(key)) && *got == files.at(std::string(key))) << key;
  }
  std::set<std::string> expected;
  for (const auto& entry : files) expected.insert(entry.first);
  // Equal key sets rule out both files missing from the table and entries with no file behind
  // them.
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(keys.size(), parlimo::embedded_assets.files.size());  // no key twice
}

TEST(EmbeddedFrontend, LookupFindsOnlyExactKeys) {
  // Each real path must find its own entry pointer. Near misses must all fail: a trailing slash,
  // no leading slash, the last character cut, upper case, or a trailing NUL. So lookup is exact
  // byte comparison with no normalisation.
  for (const shell::EmbeddedFile& file : parlimo::embedded_assets.files) {
    EXPECT_EQ(parlimo::embedded_assets.find(file.path), &file) << file.path;
    std::string longer(file.path);
    longer += '/';
    EXPECT_EQ(parlimo::embedded_assets.find(longer), nullptr);
    EXPECT_EQ(parlimo::embedded_assets.find(file.path.substr(1)), nullptr);
    EXPECT_EQ(parlimo::embedded_assets.find(file.path.substr(0, file.path.size() - 1)), nullptr);
    std::string upper(file.path);
    std::ranges::transform(upper, upper.begin(), [](char c) { return char(std::toupper(c)); });
    // A path with no lowercase letters uppercases to itself and would rightly be found, so it is
    // skipped.
    if (upper != file.path) {
      EXPECT_EQ(parlimo::embedded_assets.find(upper), nullptr);
    }
    std::string with_nul(file.path);
    with_nul += '\0';
    EXPECT_EQ(parlimo::embedded_assets.find(with_nul), nullptr);
  }
  for (std::string_view missing :
       {"", "/", "index.html", "/assets", "/assets/", "/../index.html"}) {
    EXPECT_EQ(parlimo::embedded_assets.find(missing), nullptr) << missing;
  }
}

TEST(EmbeddedFrontend, ScriptDigestsAreTheSortedHashesOfTheScripts) {
  std::vector<std::string> expected;
  for (const auto& [key, content] : frontend_files()) {
    // One expected source per .js file, sorted below to match the order the table stores.
    if (key.ends_with(".js")) expected.push_back(csp_sha256(content));
  }
  std::ranges::sort(expected);
  ASSERT_FALSE(expected.empty());

  std::vector<std::string> digests;
  for (const shell::CspDigest& digest : parlimo::embedded_assets.script_digests) {
    EXPECT_EQ(digest.kind, shell::DigestKind::script);
    EXPECT_EQ(digest.source.size(), 53u) << digest.source;
    digests.emplace_back(digest.source);
  }
  EXPECT_EQ(digests, expected);
  // adjacent_find with greater_equal finds any neighbouring pair that is not strictly ascending.
  // This asserts that the digests are sorted and that none repeats.
  EXPECT_TRUE(std::ranges::adjacent_find(digests, std::greater_equal<>()) == digests.end());

  // The index page's own entry adds no digests, so csp_digests for it must equal the script
  // digests alone.
  ASSERT_EQ(parlimo::embedded_assets.page_digests.size(), 1u);
  EXPECT_EQ(parlimo::embedded_assets.page_digests[0].page, "/index.html");
  EXPECT_TRUE(parlimo::embedded_assets.page_digests[0].digests.empty());
  const auto csp = provider().csp_digests("/index.html");
  EXPECT_TRUE(std::ranges::equal(csp, digests));
}

TEST(EmbeddedFrontend, EveryFileIsServedWithItsType) {
  const std::map<std::string, std::string> types{
      {".html", "text/html"}, {".js", "text/javascript"},
      {".css", "text/css"},   {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},  {".svg", "image/svg+xml"},
      {".txt", "text/plain"},
  };
  // Every build file is requested through the app origin. An extension missing from the map fails
  // the test rather than being skipped, so each new kind of file needs an expected type.
  for (const auto& [key, content] : frontend_files()) {
    const std::string extension = fs::path(key).extension().string();
    ASSERT_TRUE(types.contains(extension)) << key << ": a kind of file without an expected type";
    const shell::AssetResponse response = shell::serve_asset(
        std::string(app_origin) + key, app_origin, provider(), parlimo::content_security_policy());
    EXPECT_EQ(response.body, content) << key;
    EXPECT_EQ(response.content_type, types.at(extension)) << key;
    // Only HTML responses carry a policy header; every response carries the app origin for
    // cross-origin access.
    EXPECT_EQ(response.content_security_policy.has_value(), extension == ".html") << key;
    EXPECT_EQ(response.access_control_allow_origin, app_origin);
  }
}

TEST(EmbeddedFrontend, IndexPageCarriesEveryScriptDigest) {
  const std::string compiled = parlimo::content_security_policy();
  std::vector<std::string_view> digests;
  for (const shell::CspDigest& digest : parlimo::embedded_assets.script_digests)
    digests.push_back(digest.source);
  const auto expected = assets_test::with_script_digests(compiled, digests);
  const auto index = read_file(fs::path(PARLIMO_FRONTEND_DIR) / "index.html");
  // Each of these URLs must answer with the index page and the full policy, never with another
  // file such as robots.txt. The list covers the root, a name without its extension, unknown
  // paths, a case variant and percent-encoded slash traversals.
  for (std::string_view url :
       {"app://localhost", "app://localhost/", "app://localhost/index.html",
        "app://localhost/index", "app://localhost/unknown", "app://localhost/unknown/",
        "app://localhost/Index.html", "app://localhost/assets/..%2frobots.txt",
        "app://localhost/assets/..%2F..%2Findex.html"}) {
    const shell::AssetResponse response = shell::serve_asset(url, app_origin, provider(), compiled);
    EXPECT_EQ(response.body, index) << url;
    EXPECT_EQ(response.content_type, "text/html") << url;
    ASSERT_TRUE(response.content_security_policy) << url;
    EXPECT_TRUE(assets_test::written_plainly(*response.content_security_policy))
        << *response.content_security_policy;
    // expected is the compiled policy with every script digest added, compared directive by
    // directive rather than as raw text.
    EXPECT_EQ(assets_test::directives(*response.content_security_policy), expected) << url;
  }
}

TEST(EmbeddedFrontend, PageReferencesResolveInsideTheTable) {
  const std::string index = text(*provider().get("/index.html"));
  EXPECT_NE(index.find("<title>Parlimo</title>"), std::string::npos);
  EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);

  // One script, a module with a source: nothing inline for the policy to allow.
  const std::regex script_tag("<script\\b([^>]*)>([\\s\\S]*?)</script>");
  std::vector<std::smatch> scripts;
  for (auto it = std::sregex_iterator(index.begin(), index.end(), script_tag);
       it != std::sregex_iterator(); ++it) {
    scripts.push_back(*it);
  }
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0][1].str().find("type=\"module\""), std::string::npos);
  EXPECT_NE(scripts[0][1].str().find("src=\"/assets/main.js\""), std::string::npos);
  // An empty body between the tags confirms that the script is loaded by src and is not inline.
  EXPECT_EQ(scripts[0][2].str(), "");

  // Collects every root-relative href or src. Each must name an entry of the table, and together
  // they must include the icons, the main script and at least one stylesheet.
  const std::regex reference("(?:href|src)=\"(/[^\"]*)\"");
  std::set<std::string> referenced;
  for (auto it = std::sregex_iterator(index.begin(), index.end(), reference);
       it != std::sregex_iterator(); ++it) {
    referenced.insert((*it)[1].str());
  }
  for (std::string_view needed :
       {"/favicon.ico", "/icon.svg", "/apple-touch-icon.png", "/assets/main.js"}) {
    EXPECT_TRUE(referenced.contains(std::string(needed))) << needed;
  }
  EXPECT_TRUE(
      std::ranges::any_of(referenced, [](const std::string& r) { return r.ends_with(".css"); }));
  for (const std::string& path : referenced) {
    EXPECT_NE(parlimo::embedded_assets.find(path), nullptr) << path;
  }

  // Module imports between the scripts ("./core.js") name files of the table.
  const std::regex import_from("(?:from|import)\\s*\"\\./([^\"]+)\"");
  for (const auto& [key, stored] : provider().iter()) {
    if (!key.ends_with(".js")) continue;
    const std::string source = text(*provider().get(key));
    // folder keeps its trailing slash, so "/assets/main.js" gives "/assets/" and "./core.js"
    // resolves to "/assets/core.js".
    const std::string folder(key.substr(0, key.rfind('/') + 1));
    for (auto it = std::sregex_iterator(source.begin(), source.end(), import_from);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE(parlimo::embedded_assets.find(folder + (*it)[1].str()), nullptr)
          << key << " imports " << (*it)[1].str();
    }
  }
}

TEST(EmbeddedFrontend, FixedTexts) {
  EXPECT_EQ(text(*provider().get("/robots.txt")), "User-agent: *\nDisallow: /\n");
  const std::string main = text(*provider().get("/assets/main.js"));
  EXPECT_NE(main.find("\"Testnet preview. Names and credits use test coins with no value. "
                      "Messages are end-to-end encrypted on your device.\""),
            std::string::npos);
  const std::string config = text(*provider().get("/assets/config.js"));
  // config.js must carry the build settings' values verbatim, so the frontend and the program are
  // built with the same hosts.
  EXPECT_NE(
      config.find("export const onionHost = \"" + std::string(build_settings::onion_host) + "\";"),
      std::string::npos);
  EXPECT_NE(config.find("export const serviceOrigin = \"" +
                        std::string(build_settings::service_origin) + "\";"),
            std::string::npos);
}

}  // namespace
