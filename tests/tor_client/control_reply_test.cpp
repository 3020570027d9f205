/*
 * Tests the control-port reply parser and the helpers that read its replies. Lines are fed one at
 * a time. feed gathers lines with '-' after the status, and '+' lines with a data block ended by a
 * lone dot, until a line with a space after the status completes the reply. It refuses lines that
 * break that shape. The helpers unescape quoted strings, find the cookie file path, read bootstrap
 * progress from event text and turn the first entry of a listener list into a socket address.
 */
#include "tor/client/control_reply.hpp"

#include <gtest/gtest.h>

namespace {

using tor::client::ControlReply;
using tor::client::ControlReplyParser;

std::vector<ControlReply> feed_all(ControlReplyParser& parser, std::vector<std::string> lines) {
  std::vector<ControlReply> replies;
  for (const auto& line : lines) {
    auto fed = parser.feed(line);
    EXPECT_TRUE(fed) << line << ": " << fed.error();
    // feed yields an error, an empty optional while a reply is still open, or a finished reply;
    // only finished replies are collected.
    if (fed && *fed) replies.push_back(std::move(**fed));
  }
  return replies;
}

TEST(ControlReplyParser, CompletesOnTheEndLine) {
  ControlReplyParser parser;
  // "250 OK" ends the first reply after three '-' lines; "515 Bad auth" is a one-line reply of its
  // own, so two replies come out.
  auto replies = feed_all(
      parser, {"250-PROTOCOLINFO 1", "250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/s/c\"",
               "250-VERSION Tor=\"0.4.9.11\"", "250 OK", "515 Bad auth"});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, 250);
  EXPECT_TRUE(replies[0].ok());
  // The mid lines and the end line each count, so the first reply holds four lines.
  ASSERT_EQ(replies[0].lines.size(), 4u);
  EXPECT_EQ(replies[0].lines[1].text, "AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/s/c\"");
  EXPECT_FALSE(replies[1].ok());
  EXPECT_EQ(replies[1].summary(), "515 Bad auth");
}

TEST(ControlReplyParser, CollectsDataBlocksAndUndoesDotStuffing) {
  struct Case {
    std::vector<std::string> block;  // the lines between "250+config-text=" and "."
    std::string data;
  };
  // The block's lines are joined with a newline between each pair, and a leading ".." loses one
  // dot. A trailing empty line gives a trailing newline, and a single empty line and no lines at
  // all both give empty data.
  const std::vector<Case> cases = {
      {{"SocksPort 0", "..hidden", ""}, "SocksPort 0\n.hidden\n"},
      {{"", "SocksPort 0"}, "\nSocksPort 0"},
      {{"", ""}, "\n"},
      {{""}, ""},
      {{}, ""},
      {{".."}, "."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {"250+config-text="};
    lines.insert(lines.end(), c.block.begin(), c.block.end());
    lines.insert(lines.end(), {".", "250 OK"});
    ControlReplyParser parser;
    auto replies = feed_all(parser, lines);
    ASSERT_EQ(replies.size(), 1u) << testing::PrintToString(c.block);
    // The '+' line carries the block, and "250 OK" is the second entry.
    ASSERT_EQ(replies[0].lines.size(), 2u);
    EXPECT_EQ(replies[0].lines[0].text, "config-text=");
    EXPECT_EQ(replies[0].lines[0].data, c.data) << testing::PrintToString(c.block);
  }
  ControlReplyParser parser;
  auto replies =
      feed_all(parser, {"250+config-text=", "SocksPort 0", "..hidden", "", ".", "250 OK"});
  ASSERT_EQ(replies.size(), 1u);
  // getinfo_value finds the line whose text is the key followed by '=' and returns that line's
  // data block.
  EXPECT_EQ(tor::client::getinfo_value(replies[0], "config-text"), "SocksPort 0\n.hidden\n");
}

TEST(ControlReplyParser, MarksEvents) {
  ControlReplyParser parser;
  auto replies =
      feed_all(parser, {"650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY=\"x\""});
  ASSERT_EQ(replies.size(), 1u);
  // A 650 status marks the reply as an event.
  EXPECT_TRUE(replies[0].is_event());
}

TEST(ControlReplyParser, RefusesMalformedLines) {
  // Each is refused on a fresh parser: empty or too short, no separator after the status, a
  // non-digit status, a separator other than space, '-' or '+', and 099 or 700, both outside the
  // accepted status range.
  for (std::string line : {"", "25", "250", "abc OK", "250xOK", "099 OK", "700 OK"}) {
    ControlReplyParser parser;
    EXPECT_FALSE(parser.feed(line)) << line;
  }
  ControlReplyParser mixed;
  ASSERT_TRUE(mixed.feed("250-a"));
  // Every line of one reply must carry the same status, so 251 after an open 250 reply is refused.
  EXPECT_FALSE(mixed.feed("251 b"));
}

TEST(QuotedString, UnescapesAndAdvances) {
  std::string_view in = R"("a \"b\" c\\d\n\101" rest)";
  // Backslash escapes a quote, a backslash and n, and \101 is octal for 65, 'A'. The view is left
  // just past the closing quote.
  EXPECT_EQ(tor::client::take_quoted_string(in), "a \"b\" c\\d\nA");
  EXPECT_EQ(in, " rest");
  std::string_view unterminated = R"("abc)";
  // Nothing is returned without a closing quote, or without an opening one.
  EXPECT_FALSE(tor::client::take_quoted_string(unterminated));
  std::string_view bare = "abc";
  EXPECT_FALSE(tor::client::take_quoted_string(bare));
}

ControlReply reply_of(std::vector<std::string> texts) {
  // Builds a 250 reply from the given texts with empty data blocks, the shape the helpers below
  // read.
  ControlReply reply{250, {}};
  for (auto& t : texts) reply.lines.push_back({t, {}});
  return reply;
}

TEST(CookieFile, ReadsTheQuotedPath) {
  auto path = tor::client::cookie_file(reply_of(
      {"PROTOCOLINFO 1",
       R"(AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE="/my dir/control_auth_cookie")", "OK"}));
  ASSERT_TRUE(path) << path.error();
  // The path keeps its space because it is read from the quoted COOKIEFILE value, and COOKIE may
  // stand anywhere in the METHODS list.
  EXPECT_EQ(*path, "/my dir/control_auth_cookie");
  EXPECT_TRUE(
      tor::client::cookie_file(reply_of({R"(AUTH METHODS=SAFECOOKIE,COOKIE COOKIEFILE="/c")"})));
}

TEST(CookieFile, RefusesWithoutCookieAuthentication) {
  for (auto text : {"AUTH METHODS=NULL", "AUTH METHODS=HASHEDPASSWORD",
                    R"(AUTH METHODS=SAFECOOKIE COOKIEFILE="/c")", "VERSION Tor=\"0.4\"",
                    // The methods are a list: neither a longer name nor the path counts.
                    R"(AUTH METHODS=SAFECOOKIE,COOKIES COOKIEFILE="/c")",
                    R"(AUTH METHODS=NULL COOKIEFILE="/x,COOKIE/METHODS=COOKIE")"}) {
    // COOKIE must be a whole item of the METHODS list. SAFECOOKIE alone, a longer name or COOKIE
    // inside the path do not count, and every refusal gives the same text.
    auto path = tor::client::cookie_file(reply_of({text}));
    ASSERT_FALSE(path) << text;
    EXPECT_EQ(path.error(), "tor does not offer cookie authentication on its control port");
  }
}

TEST(BootstrapProgress, ReadsEventsAndThePhase) {
  struct Case {
    std::string text;
    std::optional<int> progress;
  };
  for (const auto& c : std::vector<Case>{
           {"STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY=\"Done\"", 100},
           {"NOTICE BOOTSTRAP PROGRESS=0 TAG=starting SUMMARY=\"Starting\"", 0},
           {"STATUS_CLIENT WARN BOOTSTRAP PROGRESS=5 TAG=conn SUMMARY=\"Connecting\" "
            "WARNING=\"Connection refused\" REASON=CONNECTREFUSED",
            5},
           {"STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED", std::nullopt},
           {"STATUS_CLIENT NOTICE ENOUGH_DIR_INFO PROGRESS=100", std::nullopt},
           {"NOTICE BOOTSTRAP PROGRESS=101", std::nullopt},
           {"NOTICE BOOTSTRAP PROGRESS=1x", std::nullopt},
           {"", std::nullopt}}) {
    // Only a BOOTSTRAP status whose PROGRESS is a whole number from 0 to 100 yields a value, with
    // or without the STATUS_CLIENT prefix. Other statuses, 101, trailing characters and empty text
    // yield nothing.
    EXPECT_EQ(tor::client::bootstrap_progress(c.text), c.progress) << c.text;
  }
}

TEST(SocksListener, ReadsUnixAndTcpListeners) {
  auto unix_listener = tor::client::first_socks_listener(R"("unix:/s/socks.sock")");
  ASSERT_TRUE(unix_listener) << unix_listener.error();
  // The value is a list of quoted addresses and only the first is used, so the second call gets
  // the TCP address even though a unix one follows.
  EXPECT_EQ(unix_listener->protocol().family(), AF_UNIX);

  auto tcp = tor::client::first_socks_listener(R"("127.0.0.1:39051" "unix:/other")");
  ASSERT_TRUE(tcp) << tcp.error();
  EXPECT_EQ(tcp->protocol().family(), AF_INET);
  // The port is stored in network byte order; ntohs turns it back into 39051.
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(tcp->data())->sin_port), 39051);

  auto v6 = tor::client::first_socks_listener(R"("[::1]:9050")");
  ASSERT_TRUE(v6) << v6.error();
  EXPECT_EQ(v6->protocol().family(), AF_INET6);
}

TEST(SocksListener, RefusesWhatIsNotAnAddress) {
  // Refused: empty or unquoted text, an empty entry, a bare "unix:", no port, port 0 or above
  // 65535, a host name instead of an address, a unix path too long for the socket address, and a
  // NUL escape inside or at the start of a path. The error quotes the value exactly as given.
  for (const std::string& value : std::vector<std::string>{
           "", "\"\"", "\"unix:\"", "127.0.0.1:9050", "\"127.0.0.1\"", "\"127.0.0.1:0\"",
           "\"127.0.0.1:65536\"", "\"localhost:9050\"", "\"unix:/" + std::string(120, 'x') + "\"",
           "\"unix:/run/s\\000x\"", "\"unix:\\000abstract\""}) {
    auto listener = tor::client::first_socks_listener(value);
    ASSERT_FALSE(listener) << value;
    EXPECT_EQ(listener.error(), "tor reported no usable SOCKS listener (\"" + value + "\")");
  }
}

}  // namespace
