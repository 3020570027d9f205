/*
 * Checks read_ipc_request, which accepts a webview message as a command call only when it is a
 * JSON object carrying this run's key. Any text without the exact key is reported as missing_key,
 * whatever else is wrong with it. A keyed text with a bad cmd or raw field is malformed. Also
 * checks that encode_ipc_reply produces an [ok, value] array, and that invoke keys are fresh and
 * compared exactly.
 */
#include "shell/core/ipc_message.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/core/invoke_key.hpp"

namespace shell {
namespace {

// 64 characters, the length make_invoke_key produces.
const std::string key(64, 'a');

std::string message(const Json& body) { return body.dump(); }

TEST(IpcMessage, OnlyTextsWithThisRunsKeyAreCalls) {
  const std::string other_key(64, 'b');
  const std::string cases[] = {
      "",
      "not json",
      "[1,2]",
      "\"text\"",
      message({{"cmd", "tor_start"}, {"args", Json::object()}}),
      message({{"key", other_key}, {"cmd", "tor_start"}}),
      message({{"key", key.substr(0, 63)}, {"cmd", "tor_start"}}),
      message({{"key", key + "a"}, {"cmd", "tor_start"}}),
      message({{"key", 5}, {"cmd", "tor_start"}}),
      message({{"key", ""}, {"cmd", "tor_start"}}),
  };
  // The key's type, length and content all have to match. The same letters one character shorter
  // or longer are refused.
  for (const auto& text : cases) {
    const auto r = read_ipc_request(text, key);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), IpcFault::missing_key) << text;
  }
  // An empty expected key admits nothing.
  EXPECT_FALSE(read_ipc_request(message({{"key", ""}, {"cmd", "x"}}), ""));
}

TEST(IpcMessage, KeyedButMalformedCallsAreTold) {
  // raw must be a base64 string. A number, a length that is not a multiple of four, or padding in
  // the middle is malformed.
  const std::string cases[] = {
      message({{"key", key}}),
      message({{"key", key}, {"cmd", 1}}),
      message({{"key", key}, {"cmd", "x"}, {"raw", 1}}),
      message({{"key", key}, {"cmd", "x"}, {"raw", "abc"}}),
      message({{"key", key}, {"cmd", "x"}, {"raw", "ab=c"}}),
  };
  for (const auto& text : cases) {
    const auto r = read_ipc_request(text, key);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), IpcFault::malformed) << text;
  }
}

TEST(IpcMessage, CarriesNameAndArguments) {
  auto r = read_ipc_request(
      message({{"key", key}, {"cmd", "tor_start"}, {"args", {{"host", "x.onion"}}}}), key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, "tor_start");
  EXPECT_EQ(std::get<Json>(r->args), (Json{{"host", "x.onion"}}));

  r = read_ipc_request(message({{"key", key}, {"cmd", "x"}, {"args", nullptr}}), key);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::get<Json>(r->args).is_null());
}

// raw is base64 and replaces args with a RawPayload. For example, "AAE=" gives bytes 0 and 1, and
// the empty string gives no bytes.
TEST(IpcMessage, BytesPayloadsAreDecoded) {
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"", {}},
      {"AA==", {0}},
      {"AAE=", {0, 1}},
      {"AAF/", {0, 1, 127}},
      {"AAF/gP8=", {0, 1, 127, 128, 255}},
  };
  for (const auto& [text, bytes] : cases) {
    const auto r = read_ipc_request(message({{"key", key}, {"cmd", "x"}, {"raw", text}}), key);
    ASSERT_TRUE(r) << text;
    ASSERT_TRUE(std::holds_alternative<RawPayload>(r->args)) << text;
    EXPECT_EQ(std::get<RawPayload>(r->args).bytes, bytes) << text;
  }
}

TEST(IpcMessage, RepliesAreEnvelopes) {
  // The reply array's first element says success, and the second holds either the value or the
  // error text.
  EXPECT_EQ(encode_ipc_reply(Reply(Json(9050))), "[true,9050]");
  EXPECT_EQ(encode_ipc_reply(Reply(Json())), "[true,null]");
  EXPECT_EQ(encode_ipc_reply(std::unexpected(std::string("Command x not found"))),
            "[false,\"Command x not found\"]");
  // Invalid UTF-8 cannot stop an answer.
  EXPECT_EQ(encode_ipc_reply(std::unexpected(std::string("bad \xff byte"))),
            "[false,\"bad \xEF\xBF\xBD byte\"]");
}

// Sixteen keys of 64 lower-case hex digits must all differ. Matching requires equal, non-empty
// keys.
TEST(InvokeKey, FreshRandomHexEveryRun) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string k = make_invoke_key();
    ASSERT_EQ(k.size(), 64u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 16u);
  const std::string k = make_invoke_key();
  EXPECT_TRUE(invoke_key_matches(k, k));
  EXPECT_FALSE(invoke_key_matches(k, k.substr(1)));
  EXPECT_FALSE(invoke_key_matches("", ""));
}

}  // namespace
}  // namespace shell
