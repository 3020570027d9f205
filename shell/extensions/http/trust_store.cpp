/*
 * Builds the PEM text that libcurl checks certificates against and applies it to each easy handle.
 * load reads the extra file and requires at least one PEM certificate marker in it. It puts
 * libcurl's own default bundle in front of that file, so the extra authorities are added to the
 * system's rather than replacing them. apply always turns peer and host verification on, and sets
 * a blob only when bundle_ is not empty.
 */
#include "shell/extensions/http/trust_store.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace shell::http {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// The bundle libcurl would use by itself.
std::string system_bundle() {
  // A throwaway handle reports the CA path libcurl was built with; if that path is unknown or
  // unreadable, the result is empty, bundle_ then holds only the extra file, and only its
  // authorities are trusted.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  char* path = nullptr;
  if (!easy || curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) != CURLE_OK || !path)
    return {};
  return read_file(path).value_or("");
}

}  // namespace

std::expected<TrustStore, std::string> TrustStore::load(const std::string& extra_ca_file) {
  TrustStore store;
  if (extra_ca_file.empty()) return store;
  auto extra = read_file(extra_ca_file);
  if (!extra || extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return std::unexpected("unable to read the certificate authorities in " + extra_ca_file);
  store.bundle_ = system_bundle();
  store.bundle_ += '\n';
  store.bundle_ += *extra;
  return store;
}

void TrustStore::apply(CURL* easy) const {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // An empty bundle leaves libcurl's built-in default in place.
  if (bundle_.empty()) return;
  // The store outlives every transfer, so libcurl may read it in place.
  curl_blob blob{const_cast<char*>(bundle_.data()), bundle_.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob);
}

}  // namespace shell::http
