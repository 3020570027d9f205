// tor_start with arguments no page of ours sends: nesting a hundred thousand levels deep,
// strings of a mebibyte, arguments that are no object, raw payloads, hosts with NUL bytes,
// capitals or bytes that are not UTF-8. Each is rejected with the exact argument text before
// anything starts, or accepted and taken unchanged, and nothing crashes. The reader's text for
// each ordinary kind of argument is command_arg's own test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "shell/core/runtime.hpp"
#include "tests/support/loopback_tor_client.hpp"
#include "tests/support/tor_start_call.hpp"
#include "tests/tor_relay/raw_client.hpp"
#include "tests/tor_relay/target_server.hpp"
#include "tor/tor_start.hpp"

namespace gateway_faults {
namespace {

using shell::Json;
using tor_test::hex;
using tor_test::operator+;
using tor_test::RawClient;
using tor_test::to_hex;

constexpr std::size_t kDeep = 100000;
constexpr std::size_t kMebibyte = 1 << 20;
const std::string prefix = "invalid args `host` for command `tor_start`: ";
const std::string missing = prefix + "command tor_start missing required key host";

// Built in place and moved from then on: copying a tree this deep would recurse.
Json nested_arrays(std::size_t depth) {
  Json root = Json::array();
  Json* at = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    at->push_back(Json::array());
    at = &at->back();
  }
  return root;
}

Json nested_objects(std::size_t depth, const std::string& key) {
  Json root = Json::object();
  Json* at = &root;
  for (std::size_t i = 1; i < depth; ++i) at = &((*at)[key] = Json::object());
  return root;
}

Json with_host(Json host) {
  Json args = Json::object();
  args["host"] = std::move(host);
  return args;
}

class TorStartArguments : public testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", data_home.c_str(), 1); }

  // One call on `cell`; the reply, or a failure when none came.
  shell::Reply call(tor::SocksPortCell& cell, shell::CommandArgs args) {
    const tor::Bootstrap bootstrap =
        [this](
            tor::TorConfig) -> asio::awaitable<std::expected<tor::TorClientHandle, std::string>> {
      ++bootstraps;
      co_return tor_client;
    };
    return test_support::start_tor_start(runtime.executor(), std::move(args),
                                         {"com.veyrac.parlimo", &cell, bootstrap})
        .get();
  }

  // The bytes a SOCKS client gets for a CONNECT to `host` through the relay on `port`, up to
  // its end.
  static std::string connect_through(std::uint16_t port, const std::string& host) {
    RawClient client(port);
    client.send(hex("05 01 00") + tor_test::connect_request(host, 80));
    client.shutdown_send();
    tor_test::End end{};
    return to_hex(client.read_to_end(end)) + " / " + tor_test::to_string(end);
  }

  std::filesystem::path data_home =
      std::filesystem::temp_directory_path() / ("tor-start-args-" + std::to_string(::getpid()));
  shell::Runtime runtime{2};
  std::shared_ptr<tor_test::LoopbackTorClient> tor_client =
      std::make_shared<tor_test::LoopbackTorClient>(
          tor_test::start_target_server(runtime.executor(), tor_test::echo_until_end));
  int bootstraps = 0;
};

const std::string admitted = "05 00 05 00 00 01 00 00 00 00 00 00 / eof";
const std::string not_allowed = "05 00 05 02 00 01 00 00 00 00 00 00 / eof";

TEST_F(TorStartArguments, MalformedArgumentsAreRejectedWithTheExactTextAndStartNothing) {
  struct Case {
    std::string name;
    std::function<shell::CommandArgs()> make;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"arrays nested 100000 deep", [] { return nested_arrays(kDeep); }, missing},
      {"objects nested 100000 deep without host", [] { return nested_objects(kDeep, "hosts"); },
       missing},
      {"host holds arrays nested 100000 deep", [] { return with_host(nested_arrays(kDeep)); },
       prefix + "invalid type: sequence, expected a string"},
      {"host holds objects nested 100000 deep",
       [] { return with_host(nested_objects(kDeep, "host")); },
       prefix + "invalid type: map, expected a string"},
      {"host holds a mebibyte of numbers",
       [] { return with_host(Json(std::vector<int>(kMebibyte / 4, 7))); },
       prefix + "invalid type: sequence, expected a string"},
      {"a key of a mebibyte instead of host",
       [] {
         return Json{{std::string(kMebibyte, 'h'), "a.onion"}};
       },
       missing},
      {"a string", [] { return Json(std::string(kMebibyte, 'a')); }, missing},
      {"a raw payload of a mebibyte holding a JSON object",
       [] {
         const std::string text = R"({"host":"a.onion"})";
         shell::RawPayload raw{std::vector<std::uint8_t>(text.begin(), text.end())};
         raw.bytes.resize(kMebibyte, ' ');
         return raw;
       },
       prefix + "command tor_start expected a value for key host but the IPC call used a bytes "
                "payload"},
  };
  tor::SocksPortCell cell;
  for (const auto& c : cases) {
    const auto reply = call(cell, c.make());
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error(), c.text) << c.name;
  }
  EXPECT_EQ(bootstraps, 0);
  EXPECT_EQ(cell.permits().requests(), 0u);
  EXPECT_FALSE(std::filesystem::exists(data_home));
}

TEST_F(TorStartArguments, AHostOfAMebibyteIsTakenUnchangedAndLaterCallsAreStillChecked) {
  tor::SocksPortCell cell;
  const std::string huge(kMebibyte, 'a');
  const auto reply = call(cell, Json{{"host", huge}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const auto port = reply->get<std::uint16_t>();
  EXPECT_EQ(bootstraps, 1);
  // No SOCKS host is longer than 255 bytes, so nothing is admitted.
  EXPECT_EQ(connect_through(port, std::string(255, 'a')), not_allowed);
  EXPECT_TRUE(tor_client->calls().empty());

  // The argument is still read first, also after the start.
  const auto nested = call(cell, with_host(nested_arrays(kDeep)));
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error(), prefix + "invalid type: sequence, expected a string");
  const auto other = call(cell, Json{{"host", "b.onion"}});
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(other->get<std::uint16_t>(), port);
  EXPECT_EQ(connect_through(port, "b.onion"), not_allowed);
  EXPECT_EQ(bootstraps, 1);
}

TEST_F(TorStartArguments, HugeAndDeepNeighboursOfHostAreIgnored) {
  tor::SocksPortCell cell;
  Json args = Json::object();
  args["deep"] = nested_arrays(kDeep);
  args["deeper"] = nested_objects(kDeep, "host");
  args["big"] = std::string(kMebibyte, 'x');
  args["host"] = "a.onion";
  const auto reply = call(cell, std::move(args));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(connect_through(reply->get<std::uint16_t>(), "a.onion"), admitted);
}

TEST_F(TorStartArguments, HostBytesAreNeitherTrimmedNorValidated) {
  struct Case {
    std::string name;
    std::string host;                       // as tor_start receives it
    std::vector<std::string> admitted;      // SOCKS hosts let through
    std::vector<std::string> not_admitted;  // refused with REP 02
  };
  const std::vector<Case> cases = {
      {"a NUL byte and capitals",
       std::string("Mixed\0Case.onion", 16),
       {std::string("mixed\0case.onion", 16), std::string("MIXED\0CASE.ONION", 16)},
       {"mixedcase.onion", "Mixed"}},
      {"spaces and a trailing dot", " a.onion. ", {" A.ONION. "}, {"a.onion", "a.onion."}},
      {"control characters", "a\r\nb.onion", {"A\r\nB.onion"}, {"ab.onion"}},
  };
  for (const auto& c : cases) {
    tor::SocksPortCell cell;
    const auto reply = call(cell, Json{{"host", c.host}});
    ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error();
    const auto port = reply->get<std::uint16_t>();
    for (const auto& host : c.admitted) EXPECT_EQ(connect_through(port, host), admitted) << c.name;
    for (const auto& host : c.not_admitted)
      EXPECT_EQ(connect_through(port, host), not_allowed) << c.name;
  }
  const auto calls = tor_client->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].host, std::string("mixed\0case.onion", 16));  // the client's bytes go on
}

TEST_F(TorStartArguments, AHostThatIsNotUtf8IsAcceptedButNoSocksRequestCanReachIt) {
  tor::SocksPortCell cell;
  const std::string host = "\xFF\xFE.onion";
  const auto reply = call(cell, Json{{"host", host}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The relay closes on a host that is not UTF-8 before it looks at the allowed hosts.
  EXPECT_EQ(connect_through(reply->get<std::uint16_t>(), host), "05 00 / eof");
  EXPECT_TRUE(tor_client->calls().empty());
}

}  // namespace
}  // namespace gateway_faults
