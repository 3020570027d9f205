/*
 * Builds a throwaway certificate authority and a server certificate signed by it by running the
 * openssl command three times inside a fresh temporary directory. The constructor writes the
 * extensions file first, then a self-signed CA, then a server key with a signing request, and
 * finally signs that request with the CA key; each step needs the files of the step before. Any
 * failing step aborts the process, and the destructor deletes the whole directory.
 */
#include "tests/http/test_certificates.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace http_test {
namespace {

// Runs a program found on PATH with stdout and stderr sent to /dev/null and waits for it; any
// result other than a normal exit with status 0 prints the program name and aborts. args is taken
// by value so that data() gives writable char* pointers that live as long as argv.
void run_or_die(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "test certificates: %s failed\n", args[0].c_str());
    std::abort();
  }
}

}  // namespace

TestCertificates::TestCertificates() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "parlimo-ca.XXXXXX").string();
  // mkdtemp replaces XXXXXX in place and creates the directory, so tmpl then holds the real path.
  if (!mkdtemp(tmpl.data())) std::abort();
  dir_ = tmpl;
  ca_ = dir_ / "ca.pem";
  cert_ = dir_ / "server.pem";
  key_ = dir_ / "server.key";
  const auto ca_key = dir_ / "ca.key";
  const auto csr = dir_ / "server.csr";
  const auto ext = dir_ / "server.ext";
  // The temporary ofstream is closed at the end of this statement, so the file is complete before
  // the last openssl step reads it through -extfile.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                        "basicConstraints=CA:FALSE\n"
                        "keyUsage=digitalSignature\n"
                        "extendedKeyUsage=serverAuth\n";
  run_or_die({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:P-256",
              "-nodes",
              "-keyout",
              ca_key,
              "-out",
              ca_,
              "-days",
              "2",
              "-subj",
              "/CN=Parlimo test authority",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
  run_or_die({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", key_, "-out", csr, "-subj", "/CN=localhost"});
  run_or_die({"openssl", "x509", "-req", "-in", csr, "-CA", ca_, "-CAkey", ca_key,
              "-CAcreateserial", "-out", cert_, "-days", "2", "-extfile", ext});
}

TestCertificates::~TestCertificates() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace http_test
