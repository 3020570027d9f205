// 1 MiB over HTTPS from a local server: the HTTP extension (fetch, fetch_send and every
// fetch_read_body, base64 included) against curl's command-line client doing the same
// fetches in one process, both over one kept-alive connection. Prints the best of a few
// rounds for each, per fetch.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "shell/extensions/http/http_extension.hpp"
#include "tests/http/https_test_server.hpp"
#include "tests/http/test_certificates.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFetchesPerRound = 20;

// Runs one command synchronously: the responder fulfils a local promise and the caller blocks on
// its future, so the reply returns only once the extension calls the responder; if it never does,
// this blocks for ever.
shell::Reply call(shell::Extension& ext, std::string_view command, shell::Json args) {
  std::promise<shell::Reply> promise;
  auto future = promise.get_future();
  shell::CommandCall c;
  c.args = std::move(args);
  c.responder = shell::Responder([&promise](shell::Reply r) { promise.set_value(std::move(r)); });
  ext.handle(command, std::move(c));
  return future.get();
}

// The body bytes that arrived.
std::size_t fetch_once(shell::Extension& ext, const std::string& url) {
  // The first call yields a request id; fetch_send on it sends the request and returns metadata
  // whose rid is used for the body reads.
  const auto rid = call(
      ext, "fetch",
      {{"clientConfig",
        {{"method", "GET"}, {"url", url}, {"headers", shell::Json::array()}, {"data", nullptr}}}});
  // A failed fetch is passed on as meta, so the single check below reports either failure.
  const auto meta = rid ? call(ext, "fetch_send", {{"rid", *rid}}) : rid;
  if (!meta) {
    std::fprintf(stderr, "fetch failed: %s\n", meta.error().c_str());
    return 0;
  }
  std::size_t decoded = 0;
  // Reads body chunks until one reports done or a call fails; a failed read ends the loop with the
  // bytes counted so far.
  for (;;) {
    const auto chunk = call(ext, "fetch_read_body", {{"rid", (*meta)["rid"]}});
    if (!chunk) std::fprintf(stderr, "read failed: %s\n", chunk.error().c_str());
    if (!chunk || (*chunk)["done"].get<bool>()) break;
    const auto& data = (*chunk)["data"].get_ref<const std::string&>();
    // Each chunk is base64 text: every 4 characters make 3 bytes, less one per trailing '=', so
    // "TWE=" counts 4/4*3-1 = 2; the min keeps a chunk shorter than 2 characters from reaching
    // before its start.
    decoded += data.size() / 4 * 3 -
               std::count(data.end() - std::min<std::size_t>(2, data.size()), data.end(), '=');
  }
  return decoded;
}

double curl_round(const std::string& ca, const std::string& url) {
  // One curl process fetches the URL kFetchesPerRound times, each body to /dev/null, trusting only
  // the test CA; --fail turns an HTTP error into a non-zero exit.
  std::vector<std::string> args = {"curl", "-s", "--fail", "--cacert", ca};
  for (int i = 0; i < kFetchesPerRound; ++i) {
    args.insert(args.end(), {"-o", "/dev/null", url});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The timing includes spawning curl and waiting for it to exit.
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  // A spawn failure, an abnormal end or a non-zero exit stops the whole benchmark.
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fputs("curl failed\n", stderr);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // An optional first argument sets the round count; zero, negative or non-numeric values become
  // 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string cache = (std::filesystem::temp_directory_path() / "parlimo-bench.XXXXXX").string();
  if (!mkdtemp(cache.data())) return 1;
  // Points XDG_CACHE_HOME at a fresh directory, removed after the run, so anything cached there
  // starts empty.
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);

  // 1 << 20 = 1048576 bytes, returned for every request whatever its path.
  const std::string body(1 << 20, 'x');
  http_test::TestCertificates certs;
  http_test::HttpsTestServer server(certs.cert_file(), certs.key_file(), [&](const auto&) {
    return http_test::Response{200, "OK", {}, body};
  });
  const std::string url = server.origin() + "/big";

  double best_extension = 1e300, best_curl = 1e300;
  {
    // The URL check the program runs, with the local server's origin as the scope.
    const auto origin = shell::parse_scope_pattern(server.origin() + "/*");
    if (!origin) return 1;
    shell::ResolvedScope scope;
    scope.allow.push_back(&*origin);
    shell::HttpExtension ext(
        [&scope](auto, std::string_view url, std::string_view base) {
          return shell::check_fetch_url(scope, url, base);
        },
        shell::HttpExtensionOptions{certs.ca_file().string()});
    if (!ext.init(nullptr, shell::ExtensionHost{"com.bench.http", "Parlimo", nullptr})) return 1;
    // An untimed first fetch must return the whole body, checking the setup before any timing
    // starts.
    if (fetch_once(ext, url) != body.size()) {
      std::fputs("the extension's fetch failed\n", stderr);
      return 1;
    }
    // Each round times the extension and then curl back to back, so a change in machine load meets
    // both; only each side's fastest round counts.
    for (int r = 0; r < rounds; ++r) {
      const auto start = Clock::now();
      for (int i = 0; i < kFetchesPerRound; ++i) fetch_once(ext, url);
      best_extension = std::min(
          best_extension, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      best_curl = std::min(best_curl, curl_round(certs.ca_file().string(), url));
    }
  }
  // The block above has ended, so the extension is destroyed before its cache directory is
  // deleted.
  std::filesystem::remove_all(cache);

  // Per fetch: the best round's milliseconds divided by the 20 fetches it made.
  const double value = best_extension / kFetchesPerRound;
  const double baseline = best_curl / kFetchesPerRound;
  std::printf("%-28s %10s %10s %8s\n", "name", "value", "baseline", "ratio");
  std::printf("%-28s %8.3fms %8.3fms %8.2f\n", "http_fetch_1MiB_per_fetch", value, baseline,
              value / baseline);
  return 0;
}
