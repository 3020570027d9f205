#pragma once
// The certificate authorities that HTTPS servers and HTTPS proxies are checked against: the
// system's, and in test builds one extra bundle besides them. Checks are never switched off.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace shell::http {

class TrustStore {
 public:
  // Only the system's authorities.
  TrustStore() = default;

  // The system's authorities plus those of `extra_ca_file` (PEM); empty: the system's only.
  static std::expected<TrustStore, std::string> load(const std::string& extra_ca_file);

  // Sets the handle's authorities and turns verification of peer and host name on.
  void apply(CURL* easy) const;

 private:
  std::string bundle_;  // PEM; empty: libcurl's system default
};

}  // namespace shell::http
