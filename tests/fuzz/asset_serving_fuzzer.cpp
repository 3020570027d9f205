// Serving the shell's URI scheme from a small table (with corrupt entries) for arbitrary request
// URLs, requests aimed at the table's files in every form a page may write them, and policies
// from the fuzzer. Checked against a reading of the serving rules written apart from the
// shell's: every request gets, with status 200 and the page's origin, the best-ranked present
// file for its path (itself, its page, its folder's index page, the index page), a policy
// exactly for pages; path decoding always yields UTF-8 and agrees with an independent
// decoder; and a policy that is already normalised (building it again changes nothing).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/asset_serving.hpp"
#include "shell/core/embedded_assets.hpp"
#include "shell/core/page_policy.hpp"
#include "shell/core/percent_decode_lossy.hpp"
#include "tests/assets/test_assets.hpp"

namespace {

using namespace assets_test;

// A policy of the form the program compiles, beside the fuzzer's own.
constexpr std::string_view parlimo_like_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
    "https://parlimo-relay.example; worker-src 'self' blob:";

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "asset_serving_fuzzer: %s: \"%.*s\"\n", what, int(text.size()), text.data());
  std::abort();
}

// The WHATWG UTF-8 decoder with replacement, written apart from the shell's.
std::string decode_utf8_whatwg(std::string_view in) {
  std::string out;
  std::size_t needed = 0, seen = 0, start = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      start = i;
      if (b < 0x80) {
        out += char(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    if (b < lower || b > upper) {
      needed = seen = 0;
      lower = 0x80, upper = 0xBF;
      out += "\xEF\xBF\xBD";
      --i;  // the byte starts over
      continue;
    }
    lower = 0x80, upper = 0xBF;
    if (++seen == needed) {
      out.append(in.substr(start, needed + 1));
      needed = seen = 0;
    }
  }
  if (needed != 0) out += "\xEF\xBF\xBD";
  return out;
}

std::string percent_decode_reference(std::string_view in) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string bytes;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) && hex(in[i + 2])) {
      bytes += char(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      bytes += in[i];
    }
  }
  return decode_utf8_whatwg(bytes);
}

void check_decoding(std::string_view text) {
  const std::string decoded = shell::percent_decode_lossy(text);
  if (decoded != percent_decode_reference(text)) fail("percent_decode_lossy differs", text);
  const std::string lossy = shell::utf8_lossy(text);
  if (lossy != decode_utf8_whatwg(text)) fail("utf8_lossy differs", text);
  if (shell::utf8_lossy(lossy) != lossy) fail("utf8_lossy changes its own output", text);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The first script-src directive of a built policy holds 'self' and ends with the sources.
void check_policy(std::string_view policy, std::span<const std::string_view> sources) {
  const std::string built = shell::page_policy(policy, sources);
  if (shell::page_policy(built, {}) != built) fail("a built policy is not normalised", policy);
  std::string_view rest = built;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find("; "), rest.size());
    const std::string_view directive = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 2, rest.size()));
    if (!same_ignoring_case(directive.substr(0, directive.find(' ')), "script-src")) continue;
    std::string tail;
    for (std::string_view source : sources) tail.append(" ").append(source);
    if (!directive.ends_with(tail)) fail("script-src does not end with the sources", policy);
    const std::string_view before = directive.substr(0, directive.size() - tail.size());
    bool has_self = false;
    for (std::size_t at = 0; at < before.size();) {
      const std::size_t next = std::min(before.find(' ', at), before.size());
      has_self |= same_ignoring_case(before.substr(at, next - at), "'self'");
      at = next + 1;
    }
    if (!has_self) fail("script-src without 'self'", policy);
    return;
  }
}

// The path a request names: the URL up to its query or fragment, less the origin and one
// trailing "/", decoded, less its leading "/"; the root names the index page.
std::string request_path(std::string_view url) {
  std::string_view path = url;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '?' || path[i] == '#') {
      path = path.substr(0, i);
      break;
    }
  if (path.size() >= app_origin.size() && path.compare(0, app_origin.size(), app_origin) == 0)
    path = path.substr(app_origin.size());
  if (!path.empty() && path.back() == '/') path = path.substr(0, path.size() - 1);
  std::string decoded = percent_decode_reference(path);
  if (decoded.empty()) return "index.html";
  return decoded[0] == '/' ? decoded.substr(1) : decoded;
}

// How well a table key answers a request path: the file itself, then the page of that name,
// then the index page of that folder, and last the site's index page; nothing otherwise.
std::optional<int> rank(std::string_view key, std::string_view path) {
  if (key.size() > path.size() && key[0] == '/' && key.substr(1, path.size()) == path) {
    const std::string_view after = key.substr(1 + path.size());
    if (after.empty()) return 0;
    if (after == ".html") return 1;
    if (after == "/index.html") return 2;
  }
  if (key == "/index.html") return 3;
  return std::nullopt;
}

const TestFile* expected_file(std::string_view path) {
  const TestFile* best = nullptr;
  int best_rank = 4;
  for (const TestFile& file : test_files()) {
    const auto r = rank(file.path, path);
    if (!file.corrupt && r && *r < best_rank) best = &file, best_rank = *r;
  }
  return best;
}

// A request a page may make for a file of the table: by its key, its page or folder name, with
// a trailing "/", bytes percent-encoded (either case of hex), a byte's case changed, a query or
// a fragment behind it.
std::string aimed_url(FuzzedDataProvider& input) {
  const auto& files = test_files();
  std::string path = files[input.ConsumeIntegralInRange<std::size_t>(0, files.size() - 1)].path;
  const int form = input.ConsumeIntegralInRange(0, 3);
  if (form == 1 && path.ends_with(".html")) path.resize(path.size() - 5);
  if (form == 2 && path.ends_with("/index.html")) path.resize(path.size() - 11);
  if (form == 3) path += '/';
  if (input.ConsumeProbability<float>() < 0.2f && path.size() > 1) {
    const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(1, path.size() - 1);
    path[at] = static_cast<char>(std::isupper(static_cast<unsigned char>(path[at]))
                                     ? std::tolower(static_cast<unsigned char>(path[at]))
                                     : std::toupper(static_cast<unsigned char>(path[at])));
  }
  std::string url = input.ConsumeBool() ? std::string(app_origin) : "";
  constexpr char hex[] = "0123456789ABCDEF";
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || c == '%' || c == '?' || c == '#' ||
        input.ConsumeProbability<float>() < 0.15f) {
      url += '%';
      url += hex[b >> 4];
      url += input.ConsumeBool() ? hex[b & 15] : static_cast<char>(std::tolower(hex[b & 15]));
    } else {
      url += c;
    }
  }
  static const char* tails[] = {"", "?v=1", "#top", "?a#b", "?%2e%2e/x"};
  return url + input.PickValueInArray(tails);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Mostly the fuzzer's own policy; now and then one of the form the program compiles.
  const std::string policy = input.ConsumeIntegralInRange(0, 7) == 0
                                 ? std::string(parlimo_like_policy)
                                 : input.ConsumeRandomLengthString(256);
  std::string url;
  if (input.ConsumeBool()) {
    url = aimed_url(input);
  } else {
    const bool under_origin = input.ConsumeBool();
    const std::string rest = input.ConsumeRemainingBytesAsString();
    check_decoding(rest);
    url = under_origin ? std::string(app_origin) + rest : rest;
  }

  static const shell::EmbeddedAssetProvider provider(test_assets());
  const std::vector<std::string_view> sources = provider.csp_digests("/index.html");
  check_policy(policy, sources);

  const std::string path = request_path(url);
  const shell::AssetResponse response = serve_asset(url, app_origin, provider, policy);
  const TestFile* served = expected_file(path);
  if (served == nullptr) fail("the table has no index page", url);
  if (response.status != 200 || response.access_control_allow_origin != app_origin)
    fail("status or origin", url);
  if (text(response.body) != served->content) fail("another file was served", url);
  if (response.content_security_policy.has_value() != served->path.ends_with(".html"))
    fail("a policy for a file that is no page, or none for a page", url);
  if (response.content_security_policy &&
      *response.content_security_policy !=
          shell::page_policy(policy, provider.csp_digests(served->path)))
    fail("the page's policy", url);
  if (path.ends_with(".svg") ? response.content_type != "image/svg+xml"
                             : response.content_type.empty())
    fail("the content type", url);
  return 0;
}
