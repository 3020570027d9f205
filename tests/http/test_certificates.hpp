#pragma once
// A certificate authority and a server certificate for 127.0.0.1 and "localhost", made with
// the openssl command for this run only.

#include <filesystem>

namespace http_test {

class TestCertificates {
 public:
  // Aborts the test program when openssl fails: nothing here works without them.
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::filesystem::path& ca_file() const { return ca_; }
  const std::filesystem::path& cert_file() const { return cert_; }
  const std::filesystem::path& key_file() const { return key_; }

 private:
  std::filesystem::path dir_, ca_, cert_, key_;
};

}  // namespace http_test
