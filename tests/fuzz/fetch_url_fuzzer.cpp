// The page's fetch URL under Parlimo's grant, and a redirect's Location read against it. The
// input up to the first line break is the URL; the rest, when there is a line break, the
// Location of a redirect from the URL admitted. Checked: whenever the URL check admits a URL,
// libcurl's own parse of the text it is handed names one of the two admitted origins (https on
// the service host, port 443; http on the onion host, port 80), and so does the handle that the
// extension gives libcurl; and what is handed is the URL parser's serialisation.

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "shell/core/command_check.hpp"
#include "shell/core/url.hpp"
#include "shell/extensions/http/http_url.hpp"
#include "src/permission_grant.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view handed) {
  std::fprintf(stderr, "fetch_url_fuzzer: %s: \"%.*s\" handed as \"%.*s\"\n", what,
               int(input.size()), input.data(), int(handed.size()), handed.data());
  std::abort();
}

const shell::PermissionTable& grant() {
  static const shell::PermissionTable table = parlimo::permission_table();
  return table;
}

const std::vector<const shell::GrantEntry*>& fetch_entries() {
  static const auto entries =
      shell::check_command(grant(), {"plugin:http|fetch", "main", "main", true, "app://localhost/"})
          ->grants;
  return entries;
}

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK) return "(none)";
  std::string out(text);
  curl_free(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What libcurl connects to for this handle must be one of the grant's two origins.
bool admitted_origin(CURLU* u) {
  static const std::string service_host(
      build_settings::service_origin.substr(build_settings::service_origin.find("://") + 3));
  const std::string scheme = part(u, CURLUPART_SCHEME);
  const std::string host = part(u, CURLUPART_HOST);
  const std::string port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return (scheme == "https" && host == service_host && port == "443") ||
         (scheme == "http" && host == build_settings::onion_host && port == "80");
}

// The URL check's verdict on `text`, and the property for what it admits.
std::optional<shell::FetchTarget> check(std::string_view text, std::string_view base) {
  auto target = shell::check_fetch_url(grant(), fetch_entries(), "http", text, base);
  if (!target || !target->network()) return std::nullopt;
  // What is handed is the URL parser's serialisation, however the check read it.
  std::optional<shell::Url> base_url;
  if (!base.empty()) base_url = shell::parse_url(base);
  const auto parsed = shell::parse_url(text, base_url ? &*base_url : nullptr);
  if (!parsed || parsed->href() != target->url)
    fail("an admitted URL is not handed as its serialisation", text, target->url);
  // libcurl's own reading of the handed text, apart from the extension's guard.
  CURLU* u = curl_url();
  if (!u) std::abort();
  if (curl_url_set(u, CURLUPART_URL, target->url.c_str(), 0) == CURLUE_OK && !admitted_origin(u))
    fail("libcurl reads an admitted URL to another origin", text, target->url);
  curl_url_cleanup(u);
  // The handle the transfer hands to libcurl.
  if (auto reading = shell::http::curl_reading(*target, text);
      reading && !admitted_origin(reading->get()))
    fail("the extension hands libcurl another origin", text, target->url);
  return std::move(*target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const auto admitted = check(input.substr(0, newline), {});
  if (newline != std::string_view::npos) {
    const std::string base = admitted ? admitted->url : std::string(build_settings::service_origin);
    check(input.substr(newline + 1), base);
  }
  return 0;
}
