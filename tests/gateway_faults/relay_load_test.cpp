// The relay under load, through start_gateway with the counting double in front of an echo
// server: a thousand connections relaying at once, then ten thousand one batch after another.
// Every byte is checked; memory is measured before, at the peak and after, and what the
// sessions held must be given back. Speeds are printed for information only.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>

#include "tests/gateway_faults/echo_gateway.hpp"
#include "tests/gateway_faults/socks_echo_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process_probe.hpp"

namespace gateway_faults {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using process_probe::mebibytes;

constexpr std::size_t kConcurrent = 1000;
constexpr std::size_t kSequential = 10000;
constexpr std::size_t kBatch = 50;
// Larger than a relay buffer and not a multiple of it, so the rings wrap.
constexpr std::size_t kRoundBytes = 20000;
// Each relayed connection: the client's socket, the accepted one, the Tor stream and the far
// end's socket, all in this process.
constexpr std::size_t kSocketsPerConnection = 4;
constexpr auto kPatience = 120s;

// What is still in use after a load may exceed the level before it by this much: a fortieth of
// what a thousand connections hold at the peak, several times what the runtime's caches keep.
// Resident memory is printed but not judged: under a loaded machine the threads spread over more
// malloc arenas, whose freed pages stay resident by chance.
constexpr std::size_t kHeapAllowance = 1u << 20;

// A sanitizer brings its own allocator, which keeps freed blocks and which the C library's
// figures do not see; its leak checker judges leaks there. The load itself still runs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSystemAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSystemAllocator = false;
#else
constexpr bool kSystemAllocator = true;
#endif
#else
constexpr bool kSystemAllocator = true;
#endif

void report(const char* what, double value, const char* unit) {
  std::printf("[ measured ] %-44s %10.2f %s\n", what, value, unit);
  testing::Test::RecordProperty(what, std::to_string(value) + " " + unit);
}

// Waits for every future, each bounded by what is left of `patience`; counts the failures and
// keeps the first error text.
template <class T>
std::vector<std::optional<T>> collect(std::vector<std::future<T>>& futures,
                                      std::chrono::steady_clock::time_point give_up,
                                      std::size_t& failures, std::string& first_error) {
  std::vector<std::optional<T>> results;
  results.reserve(futures.size());
  for (auto& future : futures) {
    if (future.wait_until(give_up) != std::future_status::ready) {
      ++failures;
      if (first_error.empty()) first_error = "no answer in time";
      results.emplace_back();
      continue;
    }
    T result = future.get();
    if (!result) {
      ++failures;
      if (first_error.empty()) first_error = result.error();
    }
    results.emplace_back(std::move(result));
  }
  return results;
}

// A socket in a box: what a future carries must have an empty state.
using OpenSocket = std::expected<std::unique_ptr<tcp::socket>, std::string>;

asio::awaitable<OpenSocket> open_and_echo(std::uint16_t relay_port, std::uint32_t index) {
  auto socket =
      co_await socks_connect(co_await asio::this_coro::executor, relay_port, echo_host, 7);
  if (!socket) co_return std::unexpected(socket.error());
  const auto payload = payload_for(index, kRoundBytes);
  if (auto round = co_await echo_round(*socket, payload); !round)
    co_return std::unexpected(round.error());
  co_return std::make_unique<tcp::socket>(std::move(*socket));
}

asio::awaitable<Outcome> echo_again_and_finish(tcp::socket socket, std::uint32_t index) {
  const auto payload = payload_for(index + 1000003, kRoundBytes);
  if (auto round = co_await echo_round(socket, payload); !round) co_return round;
  co_return co_await finish(socket);
}

struct RoundFigures {
  double opening_seconds = 0;
  std::size_t resident_at_peak = 0;
  std::size_t sockets_at_peak = 0;
  std::size_t resident_after = 0;
  std::size_t heap_after = 0;
};

class RelayLoad : public testing::Test {
 protected:
  void SetUp() override {
    const auto needed = kConcurrent * kSocketsPerConnection + 256;
    const auto limit = process_probe::raise_descriptor_limit(needed);
    if (limit < needed) GTEST_SKIP() << "descriptor limit " << limit << " below " << needed;
    sockets_at_rest = process_probe::open_sockets();
    // Thread caches, arenas and the runtime's first allocations belong to the level at rest.
    ASSERT_EQ(run_batches(2 * kBatch, kBatch), 0u) << first_error;
    ASSERT_TRUE(settled()) << process_probe::open_sockets() - sockets_at_rest
                           << " sockets still open after the warm-up";
    process_probe::trim_heap();
    resident_at_rest = process_probe::resident_bytes();
    heap_at_rest = process_probe::heap_in_use_bytes();
    process_probe::reset_peak_resident();
  }

  // Sessions run `batch` at a time until `total` have ended; the number that failed.
  std::size_t run_batches(std::size_t total, std::size_t batch) {
    std::size_t failures = 0;
    for (std::size_t start = 0; start < total; start += batch) {
      std::vector<std::future<Outcome>> pending;
      for (std::size_t i = start; i < std::min(total, start + batch); ++i) {
        pending.push_back(asio::co_spawn(asio::make_strand(clients.executor()),
                                         echo_session(clients.executor(), gateway->port(),
                                                      static_cast<std::uint32_t>(i), 1024, 1),
                                         asio::use_future));
      }
      collect(pending, std::chrono::steady_clock::now() + kPatience, failures, first_error);
    }
    return failures;
  }

  void concurrent_round(RoundFigures& figures);

  // Every session has ended and released what it held.
  bool settled() {
    return test_support::eventually(
        [&] { return process_probe::open_sockets() <= sockets_at_rest; });
  }

  std::unique_ptr<EchoGateway> gateway = std::make_unique<EchoGateway>(4);
  shell::Runtime clients{2};
  std::size_t sockets_at_rest = 0;
  std::size_t resident_at_rest = 0;
  std::size_t heap_at_rest = 0;
  std::string first_error;
};

// kConcurrent connections open and relay a round each, all held open together; then each
// relays a second round and ends.
void RelayLoad::concurrent_round(RoundFigures& figures) {
  const auto opened_before = gateway->tor_client().opened();
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<OpenSocket>> opening;
  for (std::uint32_t i = 0; i < kConcurrent; ++i) {
    opening.push_back(asio::co_spawn(asio::make_strand(clients.executor()),
                                     open_and_echo(gateway->port(), i), asio::use_future));
  }
  std::size_t failures = 0;
  auto sockets = collect(opening, started + kPatience, failures, first_error);
  figures.opening_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(failures, 0u) << first_error;

  // All of them are open and have relayed: the peak.
  figures.resident_at_peak = process_probe::resident_bytes();
  figures.sockets_at_peak = process_probe::open_sockets() - sockets_at_rest;
  EXPECT_EQ(figures.sockets_at_peak, kConcurrent * kSocketsPerConnection);
  EXPECT_EQ(gateway->tor_client().opened() - opened_before, kConcurrent);

  std::vector<std::future<Outcome>> ending;
  for (std::uint32_t i = 0; i < kConcurrent; ++i) {
    auto& socket = ***sockets[i];
    const auto executor = socket.get_executor();
    ending.push_back(
        asio::co_spawn(executor, echo_again_and_finish(std::move(socket), i), asio::use_future));
  }
  collect(ending, std::chrono::steady_clock::now() + kPatience, failures, first_error);
  EXPECT_EQ(failures, 0u) << first_error;
  sockets.clear();
  ASSERT_TRUE(settled()) << process_probe::open_sockets() - sockets_at_rest
                         << " sockets still open";
  process_probe::trim_heap();
  figures.resident_after = process_probe::resident_bytes();
  figures.heap_after = process_probe::heap_in_use_bytes();
}

// The first round leaves the runtime's reactor with state for every socket it has seen (Asio
// keeps it for reuse, and it pins heap pages); later rounds must find their memory there and
// keep nothing more.
TEST_F(RelayLoad, AThousandConnectionsRelayAtOnceAndGiveTheirMemoryBack) {
  RoundFigures first, second;
  ASSERT_NO_FATAL_FAILURE(concurrent_round(first));
  process_probe::reset_peak_resident();
  ASSERT_NO_FATAL_FAILURE(concurrent_round(second));
  const std::size_t high_water = process_probe::peak_resident_bytes();

  report("concurrent: connections", kConcurrent, "");
  report("concurrent: opened and first echo in", second.opening_seconds, "s");
  report("concurrent: connections/s while opening", kConcurrent / second.opening_seconds, "conn/s");
  report("concurrent: RSS at rest", mebibytes(resident_at_rest), "MiB");
  report("concurrent: RSS after the first round (trimmed)", mebibytes(first.resident_after), "MiB");
  report("concurrent: RSS with all relaying", mebibytes(second.resident_at_peak), "MiB");
  report("concurrent: RSS high-water mark", mebibytes(high_water), "MiB");
  report("concurrent: RSS after the second round (trimmed)", mebibytes(second.resident_after),
         "MiB");
  report("concurrent: RSS per open connection (client+relay+far end)",
         static_cast<double>(second.resident_at_peak - first.resident_after) / kConcurrent / 1024.0,
         "KiB");
  report("concurrent: sockets open at the peak", second.sockets_at_peak, "");
  report("concurrent: heap in use after the first round", mebibytes(first.heap_after), "MiB");
  report("concurrent: heap in use after the second round", mebibytes(second.heap_after), "MiB");
  if (kSystemAllocator) {
    EXPECT_LE(second.heap_after, first.heap_after + kHeapAllowance)
        << "after the first round " << first.heap_after << ", after the second "
        << second.heap_after;
  }
}

TEST_F(RelayLoad, TenThousandConnectionsInBatchesLeaveNothingBehind) {
  const auto opened_before = gateway->tor_client().opened();
  const auto started = std::chrono::steady_clock::now();
  const std::size_t failures = run_batches(kSequential, kBatch);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(failures, 0u) << first_error;
  EXPECT_EQ(gateway->tor_client().opened() - opened_before, kSequential);
  ASSERT_TRUE(settled()) << process_probe::open_sockets() - sockets_at_rest
                         << " sockets still open";

  process_probe::trim_heap();
  const std::size_t resident_after = process_probe::resident_bytes();
  const std::size_t heap_after = process_probe::heap_in_use_bytes();
  report("sequential: connections", kSequential, "");
  report("sequential: batch size", kBatch, "");
  report("sequential: connections/s", kSequential / seconds, "conn/s");
  report("sequential: RSS before", mebibytes(resident_at_rest), "MiB");
  report("sequential: RSS high-water mark", mebibytes(process_probe::peak_resident_bytes()), "MiB");
  report("sequential: RSS after (trimmed)", mebibytes(resident_after), "MiB");
  report("sequential: heap in use before", mebibytes(heap_at_rest), "MiB");
  report("sequential: heap in use after", mebibytes(heap_after), "MiB");
  if (kSystemAllocator) {
    EXPECT_LE(heap_after, heap_at_rest + kHeapAllowance)
        << "before " << heap_at_rest << ", after " << heap_after;
  }
}

}  // namespace
}  // namespace gateway_faults
