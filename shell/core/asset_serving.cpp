/*
 * Answers a request on the shell's scheme. asset_request_path reduces the URL to a key-like path,
 * then serve_asset tries a fixed list of keys on the provider. For pages it builds the policy from
 * the served page's digests. Nothing is stored between calls.
 */
#include "shell/core/asset_serving.hpp"

#include <array>

#include "shell/core/content_type.hpp"
#include "shell/core/page_policy.hpp"
#include "shell/core/percent_decode_lossy.hpp"

namespace shell {

std::string asset_request_path(std::string_view url, std::string_view origin) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.starts_with(origin)) path.remove_prefix(origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  // Only one leading slash goes, after decoding, so "%2Fa" ends as "a".
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

AssetResponse serve_asset(std::string_view url, std::string_view origin,
                          const AssetProvider& provider, std::string_view policy) {
  const std::string path = asset_request_path(url, origin);

  // Only exact keys of the provider's table hit, so dot segments cannot reach anything else;
  // a missing or undecodable file falls through to the index page.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  // For "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html", then "/index.html";
  // the first present wins.
  std::string_view served_key;
  std::vector<std::uint8_t> body;
  for (const std::string& key : candidates) {
    if (std::optional<std::vector<std::uint8_t>> file = provider.get(key)) {
      served_key = key;
      body = std::move(*file);
      break;
    }
  }

  // The status is 200 even when no key hits; the body is then empty and served_key stays empty.
  AssetResponse response;
  response.status = 200;
  // The type is taken from the requested path, not from the key that was served.
  response.content_type = content_type_for(path, body);
  // A policy is attached only when the served key is a page, and uses that page's digests.
  if (served_key.ends_with(".html")) {
    const std::vector<std::string_view> digests = provider.csp_digests(served_key);
    response.content_security_policy = page_policy(policy, digests);
  }
  response.access_control_allow_origin = origin;
  response.body = std::move(body);
  return response;
}

}  // namespace shell
