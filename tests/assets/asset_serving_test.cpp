/*
 * Tests how the shell serves the embedded frontend under the app origin: URL-to-key resolution
 * with index fallbacks, percent-decoding, content types, and the per-page content security policy
 * built from the application's compiled policy. A parameterised suite runs each row of `requests`
 * through serve_asset against a fixed test asset table. Smaller tests check path extraction, the
 * provider, policy merging, lossy decoding and content sniffing on their own.
 */
#include "shell/core/asset_serving.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/content_type.hpp"
#include "shell/core/embedded_assets.hpp"
#include "shell/core/page_policy.hpp"
#include "shell/core/percent_decode_lossy.hpp"
#include "src/app_context.hpp"
#include "tests/assets/policy_directives.hpp"
#include "tests/assets/test_assets.hpp"

namespace {

using namespace assets_test;

// An unknown key throws, so a misspelt row fails its case instead of comparing against nothing.
const TestFile& file(std::string_view path) {
  const auto& files = test_files();
  auto it = std::ranges::find(files, path, &TestFile::path);
  if (it == files.end()) throw std::logic_error("no test file " + std::string(path));
  return *it;
}

// The table's digests: the two script digests for every page, and the index page's own.
constexpr std::string_view digest_a = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
constexpr std::string_view digest_b = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";
constexpr std::string_view digest_page = "'sha256-PAGEPAGEPAGEPAGEPAGEPAGEPAGEPAGEPAGEPAGEPAG='";

// Which policy header a response carries.
enum class Policy { none, index_page, other_page };

// One row: the requested URL, the key whose stored content the body must equal, the expected
// content type, and the expected policy header.
struct Request {
  std::string_view url;
  std::string_view served;  // the key whose content comes back
  std::string_view type;
  Policy policy;
};

// Every row expects status 200. Unknown, undecodable and traversal-shaped paths all end on the
// index page rather than on an error status.
const Request requests[] = {
    // The index page, however it is named.
    {"app://localhost", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/index.html", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/index", "/index.html", "text/html", Policy::index_page},
    {"app://localhost//", "/index.html", "text/html", Policy::index_page},
    {"index.html", "/index.html", "text/html", Policy::index_page},
    // The ".html" and "/index.html" lookups; only the index page has digests of its own.
    {"app://localhost/about", "/about.html", "text/html", Policy::other_page},
    {"app://localhost/about/", "/about.html", "text/html", Policy::other_page},
    {"app://localhost/docs", "/docs/index.html", "text/html", Policy::other_page},
    {"app://localhost/docs/", "/docs/index.html", "text/html", Policy::other_page},
    // Unknown paths fall back to the index page, typed by its content unless they end in ".svg".
    {"app://localhost/missing", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/missing/", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/deep/er/path/", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/missing.css", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/missing.js", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/missing.svg", "/index.html", "image/svg+xml", Policy::index_page},
    // Case matters: the capitalised index reaches the index page only through the last lookup.
    {"app://localhost/Index.html", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/About", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/ROBOTS.TXT", "/index.html", "text/html", Policy::index_page},
    // Query and fragment do not take part.
    {"app://localhost/assets/app.js?v=1", "/assets/app.js", "text/javascript", Policy::none},
    {"app://localhost/assets/app.js#top", "/assets/app.js", "text/javascript", Policy::none},
    {"app://localhost/assets/site.css?a#b", "/assets/site.css", "text/css", Policy::none},
    {"app://localhost/about#x?y", "/about.html", "text/html", Policy::other_page},
    {"app://localhost/?page=/assets/app.js", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/#/assets/app.js", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/robots.txt%3Fv=1", "/index.html", "text/html", Policy::index_page},
    // Percent-decoding before the lookup.
    {"app://localhost/icon%2Esvg", "/icon.svg", "image/svg+xml", Policy::none},
    {"app://localhost/%69ndex", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "text/plain", Policy::none},
    {"app://localhost/caf%c3%a9.txt", "/caf\xC3\xA9.txt", "text/plain", Policy::none},
    {"app://localhost/caf\xC3\xA9.txt", "/caf\xC3\xA9.txt", "text/plain", Policy::none},
    {"app://localhost/%FF.txt", "/\xEF\xBF\xBD.txt", "text/plain", Policy::none},
    {"app://localhost/%C3.txt", "/\xEF\xBF\xBD.txt", "text/plain", Policy::none},
    {"app://localhost/%FF", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/a%2Fb.txt", "/a/b.txt", "text/plain", Policy::none},
    // Dot segments are not resolved: only exact keys hit, so nothing outside the table is named.
    {"app://localhost/assets/..%2frobots.txt", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/assets/%2e%2e%2frobots.txt", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/a/..%2fb.txt", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/..%2f..%2f..%2fetc%2fpasswd", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/%2e%2e/robots.txt", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/..%5c..%5cwindows", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/robots.txt%00.html", "/index.html", "text/html", Policy::index_page},
    // Undecodable values count as missing.
    {"app://localhost/broken.js", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/trailing.js", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/truncated.js", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/nothing.js", "/index.html", "text/html", Policy::index_page},
    {"app://localhost/broken", "/index.html", "text/html", Policy::index_page},
    // Content types: signature first, then extension, then the generic type.
    {"app://localhost/robots.txt", "/robots.txt", "text/plain", Policy::none},
    {"app://localhost/empty.txt", "/empty.txt", "text/plain", Policy::none},
    {"app://localhost/data.json", "/data.json", "application/json", Policy::none},
    {"app://localhost/logo.png", "/logo.png", "image/png", Policy::none},
    {"app://localhost/logo.ico", "/logo.ico", "image/vnd.microsoft.icon", Policy::none},
    {"app://localhost/photo.jpg", "/photo.jpg", "image/jpeg", Policy::none},
    {"app://localhost/anim.gif", "/anim.gif", "image/gif", Policy::none},
    {"app://localhost/pic.webp", "/pic.webp", "image/webp", Policy::none},
    {"app://localhost/paper.pdf", "/paper.pdf", "application/pdf", Policy::none},
    {"app://localhost/font.woff2", "/font.woff2", "font/woff2", Policy::none},
    {"app://localhost/png-named.txt", "/png-named.txt", "image/png", Policy::none},
    {"app://localhost/blob", "/blob", "application/octet-stream", Policy::none},
};

// Failure messages and CTest name a case by its URL, not by the struct's raw bytes.
void PrintTo(const Request& request, std::ostream* os) {
  // Bytes outside printable ASCII are written as \xHH, so a raw UTF-8 row prints as
  // caf\xC3\xA9.txt instead of unprintable bytes.
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : request.url) {
    if (c >= 0x20 && c < 0x7F) {
      *os << c;
    } else {
      *os << "\\x" << hex[c >> 4] << hex[c & 0xF];
    }
  }
}

// GoogleTest names allow letters, digits and '_' only; the index keeps similar URLs apart.
std::string case_name(const testing::TestParamInfo<Request>& info) {
  // The shared origin prefix is dropped first, so names differ only in the path.
  std::string_view url = info.param.url;
  if (url.starts_with("app://localhost"))
    url.remove_prefix(std::string_view("app://localhost").size());
  std::string name = (info.index < 10 ? "0" : "") + std::to_string(info.index) + "_";
  // In the default C locale each non-alphanumeric byte, including every byte of a multibyte
  // character, becomes '_'. The index prefix keeps names unique even where two paths would map to
  // the same characters.
  for (unsigned char c : url) name += std::isalnum(c) ? static_cast<char>(c) : '_';
  return name;
}

class ServingTest : public testing::TestWithParam<Request> {};

TEST_P(ServingTest, AnswersFromTheTable) {
  const Request& request = GetParam();
  // A fresh provider per case over the fixed test table, so cases share no state.
  const shell::EmbeddedAssetProvider provider(test_assets());
  const std::string compiled = parlimo::content_security_policy();
  // The application's own compiled policy is the base that the served header must extend.
  const shell::AssetResponse response =
      shell::serve_asset(request.url, app_origin, provider, compiled);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(text(response.body), file(request.served).content);
  EXPECT_EQ(response.content_type, request.type);
  // Every response, fallbacks included, names app_origin as the allowed origin.
  EXPECT_EQ(response.access_control_allow_origin, app_origin);
  // Rows without a page policy (scripts, styles, images, text) must carry no policy header at all.
  // The streamed value is shown only on failure.
  if (request.policy == Policy::none) {
    EXPECT_FALSE(response.content_security_policy) << response.content_security_policy.value_or("");
    return;
  }
  ASSERT_TRUE(response.content_security_policy);
  const std::string& served = *response.content_security_policy;
  EXPECT_TRUE(written_plainly(served)) << served;
  // The index page gets the two shared digests plus its own; any other page gets only the shared
  // two, as csp_digests gives them.
  const auto digests = request.policy == Policy::index_page
                           ? std::vector<std::string_view>{digest_a, digest_b, digest_page}
                           : std::vector<std::string_view>{digest_a, digest_b};
  // Compared as directives, with the expected side being the compiled policy with those digests
  // added.
  EXPECT_EQ(directives(served), with_script_digests(compiled, digests)) << served;
}

// case_name turns each row into its test name in place of the default numeric suffix.
INSTANTIATE_TEST_SUITE_P(Requests, ServingTest, testing::ValuesIn(requests), case_name);

// The origin and query are cut and one trailing "/" is trimmed before decoding, so "%2F" still
// yields "/". An empty result becomes "index.html", and a path with no origin loses only its
// leading "/".
TEST(AssetRequestPath, CutsDecodesAndTrims) {
  struct Case {
    std::string_view url, path;
  };
  // Malformed escapes such as "x%", "x%4" and "x%zz" pass through unchanged rather than failing.
  const Case cases[] = {
      {"app://localhost", "index.html"},
      {"app://localhost/", "index.html"},
      {"app://localhost/?q", "index.html"},
      {"app://localhost/a/b/", "a/b"},
      {"app://localhost/a/b//", "a/b/"},  // only one trailing "/" goes
      {"app://localhost/a%20b", "a b"},
      {"app://localhost/%2F", "/"},  // decoded after the trailing "/" is removed
      {"app://localhost/x%", "x%"},
      {"app://localhost/x%4", "x%4"},
      {"app://localhost/x%zz", "x%zz"},
      {"/assets/app.js", "assets/app.js"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::asset_request_path(c.url, app_origin), c.path) << c.url;
  }
}

// Only exact stored keys succeed: a leading "/", exact case and no trailing "/". An entry whose
// stored stream does not decompress returns nothing rather than partial content.
TEST(EmbeddedAssetProvider, GetDecompressesExactKeysOnly) {
  const shell::EmbeddedAssetProvider provider(test_assets());
  for (const TestFile& f : test_files()) {
    const auto got = provider.get(f.path);
    if (f.corrupt) {
      EXPECT_FALSE(got.has_value()) << f.path;
    } else {
      ASSERT_TRUE(got.has_value()) << f.path;
      EXPECT_EQ(text(*got), f.content) << f.path;
    }
  }
  // The provider does no index fallback of its own; "/" and the empty key find nothing here.
  for (std::string_view missing : {"", "/", "index.html", "/index.htm", "/INDEX.HTML",
                                   "/index.html/", "/assets", "/assets/"}) {
    EXPECT_FALSE(provider.get(missing).has_value()) << missing;
  }
}

// iter yields the stored, still-compressed streams in table order, not decoded content.
TEST(EmbeddedAssetProvider, IterListsTheStoredStreams) {
  const shell::EmbeddedAssetProvider provider(test_assets());
  const auto entries = provider.iter();
  ASSERT_EQ(entries.size(), test_files().size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].first, test_files()[i].path);
    EXPECT_TRUE(std::ranges::equal(entries[i].second, test_files()[i].stored));
  }
}

TEST(EmbeddedAssetProvider, CspDigestsAreScriptDigestsThenThePagesOwn) {
  const shell::EmbeddedAssetProvider provider(test_assets());
  const auto& a = digest_a;
  const auto& b = digest_b;
  EXPECT_EQ(provider.csp_digests("/index.html"),
            (std::vector<std::string_view>{a, b, digest_page}));
  EXPECT_EQ(provider.csp_digests("/about.html"), (std::vector<std::string_view>{a, b}));
  // A key without the leading "/" is not the index page, so it gets only the shared digests.
  EXPECT_EQ(provider.csp_digests("index.html"), (std::vector<std::string_view>{a, b}));
}

// Digests go into the first script-src only, after 'self', and each directive is rewritten with
// single spaces and "; " separators.
TEST(PagePolicy, AddsTheDigestsToScriptSrcOnly) {
  const std::vector<std::string_view> digests{"'sha256-1'", "'sha256-2'"};
  struct Case {
    std::string_view compiled, expected;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; img-src 'self' data:",
       "default-src 'self'; script-src 'self' 'sha256-1' 'sha256-2'; img-src 'self' data:"},
      // "'self'" is added when missing, before the digests.
      {"default-src 'none'; script-src https://cdn.example",
       "default-src 'none'; script-src https://cdn.example 'self' 'sha256-1' 'sha256-2'"},
      {"script-src", "script-src 'self' 'sha256-1' 'sha256-2'"},
      // Keywords and directive names ignore ASCII case.
      {"script-src 'SELF'", "script-src 'SELF' 'sha256-1' 'sha256-2'"},
      {"Script-Src 'self'", "Script-Src 'self' 'sha256-1' 'sha256-2'"},
      // White space is normalised; empty directives vanish.
      {"  default-src \t 'self' ;script-src\n'self';; ",
       "default-src 'self'; script-src 'self' 'sha256-1' 'sha256-2'"},
      // A repeated directive is ignored by browsers and left alone here.
      {"script-src 'self'; script-src 'none'",
       "script-src 'self' 'sha256-1' 'sha256-2'; script-src 'none'"},
      // Without script-src, default-src governs scripts; nothing is invented.
      {"default-src 'self'", "default-src 'self'"},
      {"", ""},
      // script-src-elem is another directive.
      {"script-src-elem 'self'", "script-src-elem 'self'"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::page_policy(c.compiled, digests), c.expected);
  // With no digests the policy comes back unchanged.
  EXPECT_EQ(shell::page_policy("script-src 'self'; worker-src blob:", {}),
            "script-src 'self'; worker-src blob:");
}

TEST(PercentDecodeLossy, ReplacesEachMaximalInvalidSequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    std::string out;
  };
  // Worked case "%C0%AF": C0 can never begin a valid sequence, so C0 and AF each get their own
  // replacement. "%00" decodes to a real NUL, hence std::string(1, '\0') instead of a literal.
  const Case cases[] = {
      {"plain/path.js", "plain/path.js"},
      {"%41%62%2f", "Ab/"},
      {"%", "%"},
      {"%4", "%4"},
      {"%4g", "%4g"},
      {"100%", "100%"},
      {"%00", std::string(1, '\0')},
      {"%C3%A9", "\xC3\xA9"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%FF", fffd},
      {"%C3", fffd},
      {"%C3A", fffd + "A"},
      {"%E2%82", fffd},                             // a truncated sequence is one replacement
      {"%E2%82A", fffd + "A"},                      // the byte that broke it starts over
      {"%C0%AF", fffd + fffd},                      // overlong
      {"%ED%A0%80", fffd + fffd + fffd},            // surrogate
      {"%F4%90%80%80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"%80", fffd},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},  // raw bytes are checked too
  };
  for (const Case& c : cases) EXPECT_EQ(shell::percent_decode_lossy(c.in), c.out) << c.in;
}

// The order is: ".svg" by extension, then a recognised signature, then the extension, then
// application/octet-stream.
TEST(ContentType, SignatureBeatsExtensionExceptForSvg) {
  // White space before the doctype still counts as the HTML signature.
  const std::vector<std::uint8_t> html = bytes("\n\t <!doctype html><html></html>");
  const std::vector<std::uint8_t> png = bytes(std::string_view("\x89PNG\r\n\x1A\n", 8));
  const std::vector<std::uint8_t> plain = bytes("hello");
  EXPECT_EQ(shell::content_type_for("a.svg", html), "image/svg+xml");
  EXPECT_EQ(shell::content_type_for("a.js", html), "text/html");
  EXPECT_EQ(shell::content_type_for("a.txt", png), "image/png");
  EXPECT_EQ(shell::content_type_for("a.js", plain), "text/javascript");
  EXPECT_EQ(shell::content_type_for("a.mjs", plain), "text/javascript");
  EXPECT_EQ(shell::content_type_for("a.js.map", plain), "application/json");
  EXPECT_EQ(shell::content_type_for("a.CSS", plain), "text/css");
  EXPECT_EQ(shell::content_type_for("a.woff2", plain), "font/woff2");
  // With an unknown extension and no signature, including empty content, the generic type is
  // returned.
  EXPECT_EQ(shell::content_type_for("a", plain), "application/octet-stream");
  EXPECT_EQ(shell::content_type_for("a", {}), "application/octet-stream");
  // Markup needs a whole tag name: "<ab" and "<p" without an end are not HTML.
  EXPECT_EQ(shell::content_type_by_signature(bytes("<abbr>")), "");
  EXPECT_EQ(shell::content_type_by_signature(bytes("<p")), "");
  // Tag names in the signature ignore case, and a complete tag such as "<P>" or a comment counts
  // as HTML.
  EXPECT_EQ(shell::content_type_by_signature(bytes("<P>")), "text/html");
  EXPECT_EQ(shell::content_type_by_signature(bytes("<!-- x -->")), "text/html");
}

}  // namespace
