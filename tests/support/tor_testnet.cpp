#include "tests/support/tor_testnet.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tor/client/unique_fd.hpp"

#ifndef TOR_TESTNET_FIXTURES_DIR
#error "TOR_TESTNET_FIXTURES_DIR must name tests/support/fixtures"
#endif

namespace testnet {
namespace {

using tor::client::ChildProcess;
using tor::client::SpawnOptions;
using tor::client::UniqueFd;

// Three authorities and two relays need eight ports and give five routers in a full consensus.
constexpr int kAuthorities = 3;
constexpr int kRelays = 2;
// start calls launch at most this many times, each time with fresh ports and a fresh directory.
constexpr int kStartAttempts = 3;
// A node that cannot bind its ports exits within this time.
constexpr std::chrono::milliseconds kSettle(1500);
// Bounds wait_for_full_consensus; kDescriptorPatience below bounds DescriptorWatch::wait_uploaded.
constexpr std::chrono::seconds kConsensusPatience(120);
constexpr std::chrono::seconds kDescriptorPatience(120);

// Short voting and delay intervals let the authorities vote a first consensus within seconds; the
// two TestingDirAuthVote options with * have every relay voted Guard and HSDir, so the onion
// service finds directories to store its descriptor on.
const std::vector<std::string> kAuthorityOptions = {
    "Address 127.0.0.1",
    "SocksPort 0",
    "ExitPolicy reject *:*",
    "AuthoritativeDirectory 1",
    "V3AuthoritativeDirectory 1",
    "TestingV3AuthInitialVotingInterval 5",
    "TestingV3AuthInitialVoteDelay 2",
    "TestingV3AuthInitialDistDelay 2",
    "V3AuthVotingInterval 10",
    "V3AuthVoteDelay 2",
    "V3AuthDistDelay 2",
    "V3AuthNIntervalsValid 2",
    "AssumeReachable 1",
    "TestingDirAuthVoteGuard *",
    "TestingDirAuthVoteHSDir *",
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty string, which callers treat as not yet written or not found.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view content, mode_t mode = 0600) {
  // O_TRUNC replaces any earlier content; `mode` applies only when the file is created.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  // A short write counts as a failure, just as a failed open does.
  if (!fd ||
      ::write(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    return std::unexpected("cannot write " + path.native());
  return {};
}

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  // Fails when the directory already exists as well as on any other mkdir error; group and others
  // get no access.
  if (::mkdir(dir.c_str(), 0700) != 0)
    return std::unexpected("cannot create " + dir.native() + ": " + std::strerror(errno));
  return {};
}

std::string tail(const std::filesystem::path& path, std::size_t lines) {
  std::istringstream in(read_file(path));
  std::vector<std::string> kept;
  for (std::string line; std::getline(in, line);) kept.push_back(line);
  std::string out;
  for (std::size_t i = kept.size() > lines ? kept.size() - lines : 0; i < kept.size(); ++i)
    out += kept[i] + "\n";
  return out;
}

bool port_is_free(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only probes the port: the socket is closed again when fd goes out of scope.
  return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Below the kernel's ephemeral range, so that no outgoing connection holds one meanwhile.
std::vector<std::uint16_t> free_ports(std::size_t count) {
  // Draws at random until `count` distinct bindable ports are found; the set drops repeats and
  // hands them back in ascending order.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  std::set<std::uint16_t> chosen;
  while (chosen.size() < count) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    if (!chosen.contains(port) && port_is_free(port)) chosen.insert(port);
  }
  return {chosen.begin(), chosen.end()};
}

std::string torrc(const std::filesystem::path& data_dir, const std::vector<std::string>& lines) {
  // Every torrc starts with the same header (test-network mode, one CPU, the node's data
  // directory), followed by the caller's lines in order.
  std::string out = "TestingTorNetwork 1\nNumCPUs 1\nDataDirectory " + data_dir.native() + "\n";
  // Each node also goes when the test process dies without cleaning up.
  out += "__OwningControllerProcess " + std::to_string(::getpid()) + "\n";
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// A running helper job and the label its failure is reported under.
struct Spawned {
  std::unique_ptr<ChildProcess> process;
  std::string what;
};

std::expected<std::unique_ptr<ChildProcess>, std::string> spawn_logged(
    const std::vector<std::string>& argv, const std::filesystem::path& log,
    const std::filesystem::path& stdin_file = {}) {
  // O_APPEND lets several jobs share one log, as an authority's two key-generation jobs share
  // keygen.log.
  UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  UniqueFd in;
  if (!stdin_file.empty()) in.reset(::open(stdin_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!out || (!stdin_file.empty() && !in)) return std::unexpected("cannot open " + log.native());
  SpawnOptions options;
  options.stdin_fd = in ? in.get() : -1;
  options.stdout_fd = out.get();
  options.stderr_fd = out.get();
  // stdout and stderr both go to the log file.
  return ChildProcess::spawn(argv, options);
}

std::expected<void, std::string> wait_ok(std::vector<Spawned>& jobs) {
  for (auto& job : jobs) {
    // Waits for the jobs in order and stops at the first nonzero exit status, naming that job.
    const int status = job.process->wait();
    if (status != 0)
      return std::unexpected(job.what + " failed with " +
                             tor::client::describe_wait_status(status));
  }
  return {};
}

// Watches the onion service's uploads on its control port. A client that asks the directories
// before the first upload has landed gets SOCKS reply 04 and, having asked every directory,
// keeps answering 04 for minutes; so the network counts as started only once the descriptor is
// stored. Connected right after the service starts: it cannot upload before it has a consensus.
class DescriptorWatch {
 public:
  std::expected<void, std::string> connect(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& port_file) {
    // One ten-second deadline covers both the wait for the port file and the two control-port
    // replies below.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string address;
    // The file counts as written only once it holds a newline, so a half-written file is read
    // again after 50 ms.
    while ((address = read_file(port_file)).find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up)
        return std::unexpected("the onion service wrote no control port to " + port_file.native());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // "PORT=127.0.0.1:NNNN"
    const auto colon = address.rfind(':');
    if (!address.starts_with("PORT=") || colon == std::string::npos)
      return std::unexpected("unreadable control port file: " + address);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // stoi reads the digits after the last colon and stops at the trailing newline.
    peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_ || ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
      return std::unexpected(std::string("cannot reach the onion service's control port: ") +
                             std::strerror(errno));
    std::ostringstream hex;
    // The cookie file's bytes are sent as hex, two digits per byte, the form in which AUTHENTICATE
    // takes a cookie.
    for (unsigned char c : read_file(data_dir / "control_auth_cookie"))
      hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
    for (const std::string& command :
         {"AUTHENTICATE " + hex.str(), std::string("SETEVENTS HS_DESC")}) {
      if (auto sent = send(command + "\r\n"); !sent) return sent;
      auto reply = line(give_up);
      if (!reply) return std::unexpected(reply.error());
      // Each command needs a "250 " reply; the error keeps the command's first 12 characters,
      // which for AUTHENTICATE is the word alone without the cookie.
      if (!reply->starts_with("250 "))
        return std::unexpected("onion service control port: " + command.substr(0, 12) + " -> " +
                               *reply);
    }
    return {};
  }

  // Returns once some directory stored the descriptor and no upload is still under way.
  std::expected<void, std::string> wait_uploaded() {
    const auto give_up = std::chrono::steady_clock::now() + kDescriptorPatience;
    std::map<std::string, std::string> uploads;  // directory -> its last event
    for (;;) {
      auto event = line(give_up);
      if (!event)
        return std::unexpected(event.error() + " while waiting for the onion service's descriptor");
      // "650 HS_DESC UPLOAD|UPLOADED|FAILED <address> <auth> <directory> ..."
      std::istringstream words(*event);
      std::string code, name, action, onion, auth, directory;
      words >> code >> name >> action >> onion >> auth >> directory;
      // Lines that are not HS_DESC events are skipped.
      if (code != "650" || name != "HS_DESC") continue;
      // Only each directory's latest action counts: A UPLOAD, B UPLOAD, A UPLOADED leaves B
      // pending and keeps waiting; a later B FAILED or B UPLOADED ends the wait.
      uploads[directory] = action;
      bool stored = false, pending = false;
      for (const auto& [_, last] : uploads) {
        stored = stored || last == "UPLOADED";
        pending = pending || last == "UPLOAD";
      }
      if (stored && !pending) return {};
    }
  }

 private:
  std::expected<void, std::string> send(const std::string& text) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would end the test process; a partial send is reported as a failure too.
    if (::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(text.size()))
      return std::unexpected(std::string("control port write failed: ") + std::strerror(errno));
    return {};
  }

  std::expected<std::string, std::string> line(std::chrono::steady_clock::time_point give_up) {
    for (;;) {
      // Serves whole lines already buffered, dropping the CRLF, and receives more only when no
      // full line is there.
      if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      pollfd p{fd_.get(), POLLIN, 0};
      // The poll timeout is what is left of the caller's deadline, so all waits of one call share
      // one give_up time; a deadline already past and a poll that times out both give "timed out".
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0)
        return std::unexpected("timed out");
      char chunk[4096];
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      // Zero bytes mean the service closed the connection; a receive error is reported the same
      // way.
      if (n <= 0) return std::unexpected("the onion service closed its control port");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  UniqueFd fd_;
  std::string buffer_;
};

}  // namespace

std::expected<std::unique_ptr<TorTestNetwork>, std::string> TorTestNetwork::start() {
  std::string last_error;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Each attempt uses a new object; a failed one is destroyed at the end of its iteration, which
    // stops its nodes and removes its directory, and only the last error is reported.
    std::unique_ptr<TorTestNetwork> network(new TorTestNetwork());
    if (auto launched = network->launch())
      return network;
    else
      last_error = launched.error();
  }
  return std::unexpected("the private Tor network did not start: " + last_error);
}

TorTestNetwork::~TorTestNetwork() {
  nodes_.clear();  // kills and reaps every tor
  // The HTTP server goes after the tor processes, so it outlives the onion service in front of it.
  http_.reset();
  // root_ stays empty when mkdtemp failed; otherwise the tree is removed only after every process
  // has been reaped.
  if (!root_.empty() && std::getenv("TOR_TESTNET_KEEP") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

TorOptions TorTestNetwork::client_options() const {
  // With three authorities this gives six pairs: TestingTorNetwork, three DirAuthority, NumCPUs
  // and LearnCircuitBuildTimeout.
  TorOptions options = {{"TestingTorNetwork", "1"}};
  for (const auto& line : dir_authorities_) options.emplace_back("DirAuthority", line);
  options.emplace_back("NumCPUs", "1");
  options.emplace_back("LearnCircuitBuildTimeout", "0");
  return options;
}

std::filesystem::path TorTestNetwork::make_dir(std::string_view name) {
  // The running counter keeps equal names apart: two calls with "x" give t0-x and t1-x.
  auto dir = root_ / ("t" + std::to_string(made_dirs_++) + "-" + std::string(name));
  // This overload throws std::filesystem::filesystem_error when the directory cannot be made.
  std::filesystem::create_directories(dir);
  return dir;
}

std::expected<void, std::string> TorTestNetwork::check_alive() {
  for (auto& node : nodes_) {
    // try_wait yields a status only for a process that has ended; the first such node is reported
    // with the last 15 lines of its log.
    if (auto status = node.process->try_wait())
      return std::unexpected(node.name + " exited with " +
                             tor::client::describe_wait_status(*status) + "; its log ends:\n" +
                             tail(node.dir / "tor.log", 15));
  }
  return {};
}

std::expected<void, std::string> TorTestNetwork::launch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tornet.XXXXXX").native();
  // mkdtemp replaces XXXXXX in place, hence the writable data().
  if (!::mkdtemp(pattern.data())) return std::unexpected("cannot create a temporary directory");
  root_ = pattern;

  http_ = std::make_unique<LocalHttpServer>(
      std::map<std::string, std::string>{{std::string(kConfigPath), std::string(kConfigBody)}});
  const std::filesystem::path fixtures =
      std::filesystem::path(TOR_TESTNET_FIXTURES_DIR) / "onion_service";
  onion_host_ = read_file(fixtures / "hostname");
  // Strips trailing newlines and carriage returns left in the fixture file.
  while (!onion_host_.empty() && (onion_host_.back() == '\n' || onion_host_.back() == '\r'))
    onion_host_.pop_back();
  if (onion_host_.empty())
    return std::unexpected("missing fixture " + (fixtures / "hostname").native());

  const auto empty = root_ / "empty-torrc";
  const auto passphrase = root_ / "passphrase";
  if (auto w = write_file(empty, ""); !w) return w;
  // The passphrase file holds a single newline and becomes tor-gencert's stdin, which
  // --passphrase-fd 0 reads.
  if (auto w = write_file(passphrase, "\n"); !w) return w;

  // Eight ports: authority i takes ports[2i] as ORPort and ports[2i+1] as DirPort, and relay i
  // takes ports[6 + i].
  const auto ports = free_ports(2 * kAuthorities + kRelays);
  struct Authority {
    std::string name;
    std::filesystem::path dir;
    std::uint16_t or_port, dir_port;
  };
  std::vector<Authority> authorities;
  for (int i = 0; i < kAuthorities; ++i)
    authorities.push_back({"auth" + std::to_string(i), root_ / ("auth" + std::to_string(i)),
                           ports[2 * i], ports[2 * i + 1]});

  // Authority keys and relay identities, all at once: about a second each.
  std::vector<Spawned> jobs;
  // --list-fingerprint runs with this fixed DirAuthority line, because the real lines are built
  // from the certificates these same jobs create.
  const std::string placeholder =
      "DirAuthority placeholder orport=1 v3ident=0000000000000000000000000000000000000000 "
      "127.0.0.1:1 0000000000000000000000000000000000000000";
  for (const auto& a : authorities) {
    if (auto made = make_private_dir(a.dir); !made) return made;
    if (auto made = make_private_dir(a.dir / "keys"); !made) return made;
    // -m 12 makes the certificate valid for twelve months, and -a records the authority's DirPort
    // address in it.
    auto gencert = spawn_logged({"tor-gencert", "--create-identity-key", "-m", "12", "-a",
                                 "127.0.0.1:" + std::to_string(a.dir_port), "--passphrase-fd", "0",
                                 "-i", (a.dir / "keys/authority_identity_key").native(), "-s",
                                 (a.dir / "keys/authority_signing_key").native(), "-c",
                                 (a.dir / "keys/authority_certificate").native()},
                                a.dir / "keygen.log", passphrase);
    if (!gencert) return std::unexpected(gencert.error());
    jobs.push_back({std::move(*gencert), "tor-gencert for " + a.name});
    const auto fingerprint_torrc = a.dir / "fingerprint-torrc";
    if (auto w = write_file(
            fingerprint_torrc,
            torrc(a.dir, {"Nickname " + a.name, "ORPort 127.0.0.1:" + std::to_string(a.or_port),
                          placeholder}));
        !w)
      return w;
    // Writes "<nickname> <fingerprint>" to the fingerprint file in the authority's data directory,
    // which is read back below.
    auto fingerprint = spawn_logged({"tor", "--list-fingerprint", "-f", fingerprint_torrc.native(),
                                     "--defaults-torrc", empty.native()},
                                    a.dir / "keygen.log");
    if (!fingerprint) return std::unexpected(fingerprint.error());
    jobs.push_back({std::move(*fingerprint), "tor --list-fingerprint for " + a.name});
  }
  // All key jobs run at the same time and are awaited together; any nonzero exit ends this
  // attempt.
  if (auto done = wait_ok(jobs); !done) return done;

  for (const auto& a : authorities) {
    std::string v3ident;
    std::istringstream certificate(read_file(a.dir / "keys/authority_certificate"));
    // The certificate's "fingerprint " line gives the v3ident; if there are several, the last one
    // wins.
    for (std::string line; std::getline(certificate, line);)
      if (line.starts_with("fingerprint ")) v3ident = line.substr(12);
    // "auth0 CD7F0B22..."
    std::istringstream fingerprint_file(read_file(a.dir / "fingerprint"));
    std::string nickname, fingerprint;
    fingerprint_file >> nickname >> fingerprint;
    if (v3ident.empty() || fingerprint.empty())
      return std::unexpected("no identity for " + a.name + " in " + a.dir.native());
    // Both the relay fingerprint and the v3 identity go into the line, so every node and client
    // built from it uses these three as its authorities.
    dir_authorities_.push_back(a.name + " orport=" + std::to_string(a.or_port) +
                               " v3ident=" + v3ident + " 127.0.0.1:" + std::to_string(a.dir_port) +
                               " " + fingerprint);
  }
  std::vector<std::string> common;
  for (const auto& line : dir_authorities_) common.push_back("DirAuthority " + line);

  // Appends the shared DirAuthority lines, writes the torrc, starts tor logging into the node's
  // directory and records it in nodes_, from where the destructor and check_alive reach it.
  const auto start_node = [&](const std::string& name, const std::filesystem::path& dir,
                              std::vector<std::string> lines) -> std::expected<void, std::string> {
    lines.insert(lines.end(), common.begin(), common.end());
    const auto file = dir / "torrc";
    if (auto w = write_file(file, torrc(dir, lines)); !w) return w;
    auto process = spawn_logged({"tor", "-f", file.native(), "--defaults-torrc", empty.native()},
                                dir / "tor.log");
    if (!process) return std::unexpected(process.error());
    nodes_.push_back({name, dir, std::move(*process)});
    return {};
  };

  for (const auto& a : authorities) {
    std::vector<std::string> lines = kAuthorityOptions;
    lines.push_back("Nickname " + a.name);
    lines.push_back("ORPort 127.0.0.1:" + std::to_string(a.or_port));
    lines.push_back("DirPort 127.0.0.1:" + std::to_string(a.dir_port));
    if (auto started = start_node(a.name, a.dir, lines); !started) return started;
  }
  for (int i = 0; i < kRelays; ++i) {
    const std::string name = "relay" + std::to_string(i);
    const auto dir = root_ / name;
    // Relay directories are made here; the authority directories already exist from key
    // generation.
    if (auto made = make_private_dir(dir); !made) return made;
    if (auto started =
            start_node(name, dir,
                       {"Nickname " + name, "Address 127.0.0.1",
                        "ORPort 127.0.0.1:" + std::to_string(ports[2 * kAuthorities + i]),
                        "SocksPort 0", "ExitRelay 0", "AssumeReachable 1"});
        !started)
      return started;
  }

  const auto onion_dir = root_ / "onion";
  const auto service_dir = onion_dir / "service";
  if (auto made = make_private_dir(onion_dir); !made) return made;
  if (auto made = make_private_dir(service_dir); !made) return made;
  // Copying the fixture's keys and hostname gives the service the fixed address already read into
  // onion_host_.
  for (const char* file : {"hostname", "hs_ed25519_public_key", "hs_ed25519_secret_key"})
    if (auto w = write_file(service_dir / file, read_file(fixtures / file)); !w) return w;
  // ControlPort auto has tor pick the port and write it to the control-port file, and
  // CookieAuthentication puts control_auth_cookie in onion_dir; DescriptorWatch::connect reads
  // both.
  if (auto started = start_node("onion", onion_dir,
                                {"SocksPort 0", "HiddenServiceDir " + service_dir.native(),
                                 "HiddenServicePort 80 127.0.0.1:" + std::to_string(http_->port()),
                                 "LearnCircuitBuildTimeout 0", "ControlPort auto",
                                 "ControlPortWriteToFile " + (onion_dir / "control-port").native(),
                                 "CookieAuthentication 1"});
      !started)
    return started;
  DescriptorWatch descriptor;
  if (auto watching = descriptor.connect(onion_dir, onion_dir / "control-port"); !watching)
    return watching;

  // After kSettle, a node that could not bind its ports has already exited and check_alive reports
  // it.
  std::this_thread::sleep_for(kSettle);
  if (auto alive = check_alive(); !alive) return alive;
  // Waits on the first authority's cached microdescriptor consensus.
  if (auto full = wait_for_full_consensus(authorities.front().dir / "cached-microdesc-consensus");
      !full)
    return full;
  return descriptor.wait_uploaded();
}

std::expected<void, std::string> TorTestNetwork::wait_for_full_consensus(
    const std::filesystem::path& consensus) {
  // The first consensus often lists only some relays; a client bootstrapping from it can take
  // half a minute more to build circuits.
  const auto give_up = std::chrono::steady_clock::now() + kConsensusPatience;
  for (;;) {
    // A missing or half-written file only yields fewer routers and is read again on the next
    // round.
    std::istringstream in(read_file(consensus));
    int routers = 0;
    // Each router entry starts with "r "; five are needed, since the onion service has no ORPort
    // and is not listed.
    for (std::string line; std::getline(in, line);) routers += line.starts_with("r ");
    if (routers >= kAuthorities + kRelays) return {};
    // Checked every round, so a node that dies ends the wait at once rather than after the full
    // patience.
    if (auto alive = check_alive(); !alive) return alive;
    if (std::chrono::steady_clock::now() > give_up)
      return std::unexpected("no consensus listing all " + std::to_string(kAuthorities + kRelays) +
                             " relays after " + std::to_string(kConsensusPatience.count()) +
                             " s; " + consensus.native() + " lists " + std::to_string(routers));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace testnet
