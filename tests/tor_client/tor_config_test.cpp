/*
 * Tests how the client's tor configuration is checked and written. build_tor_config takes a
 * builder holding the state and cache directories plus extra options. It refuses relative paths,
 * control characters, bad option names or values, and options the client sets itself, and it keeps
 * accepted options in order. render_torrc then writes the directories, the unix-socket control and
 * SOCKS ports from plan_listeners, cookie authentication, the owner process id and fixed settings.
 * The extra options follow, quoted by torrc_value wherever tor's parser needs it.
 */
#include <gtest/gtest.h>

#include "tor/client/torrc.hpp"
#include "tor/tor_client.hpp"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

TEST(TorConfig, FromDirsKeepsBothDirectoriesAndNoExtraOptions) {
  // tor_config_from_dirs fills only the two directories and adds nothing to extra_options.
  auto builder = tor::tor_config_from_dirs("/data/tor/state", "/data/tor/cache");
  EXPECT_EQ(builder.state_dir, "/data/tor/state");
  EXPECT_EQ(builder.cache_dir, "/data/tor/cache");
  EXPECT_TRUE(builder.extra_options.empty());
  auto config = tor::build_tor_config(builder);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->state_dir, "/data/tor/state");
  EXPECT_EQ(config->cache_dir, "/data/tor/cache");
}

TEST(TorConfig, KeepsValidExtraOptionsInOrder) {
  auto builder = tor::tor_config_from_dirs("/s", "/c");
  // Duplicate names, an empty value, '#', quotes and non-ASCII text are all accepted and kept in
  // the given order.
  builder.extra_options = {{"TestingTorNetwork", "1"},
                           {"DirAuthority", "a orport=1 v3ident=AB 127.0.0.1:2 CD"},
                           {"DirAuthority", "b orport=3 v3ident=EF 127.0.0.1:4 01"},
                           {"__LeaveStreamsUnattached", ""},
                           {"Nickname", "with # and \"quotes\" and ünïcode"}};
  auto config = tor::build_tor_config(builder);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->extra_options, builder.extra_options);
}

// One refused configuration: the directories and options fed to the builder, and the exact error
// text it must give.
struct Refusal {
  std::string state_dir, cache_dir;
  Options options;
  std::string error;
};

class TorConfigRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(TorConfigRefuses, WithADisplayText) {
  auto builder = tor::tor_config_from_dirs(GetParam().state_dir, GetParam().cache_dir);
  builder.extra_options = GetParam().options;
  auto config = tor::build_tor_config(builder);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), GetParam().error);
}

// Paths must be absolute and hold no control character, which could start a new torrc line. Names
// may not be empty or hold a space, a control character or a leading '+', and a newline in a name
// is shown as \x0a. Values refuse tab, NUL and DEL among control characters. Options the client
// writes itself are refused in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Table, TorConfigRefuses,
    testing::Values(
        Refusal{"relative/state",
                "/c",
                {},
                "tor state directory is not an absolute path: \"relative/state\""},
        Refusal{"", "/c", {}, "tor state directory is not an absolute path: \"\""},
        Refusal{"/s", "cache", {}, "tor cache directory is not an absolute path: \"cache\""},
        Refusal{
            "/s\nControlPort 9051", "/c", {}, "tor state directory contains a control character"},
        Refusal{"/s", "/c\r", {}, "tor cache directory contains a control character"},
        Refusal{"/s", "/c", {{"", "1"}}, "invalid tor option name: \"\""},
        Refusal{"/s", "/c", {{"Socks Port", "1"}}, "invalid tor option name: \"Socks Port\""},
        Refusal{"/s",
                "/c",
                {{"Log\nControlPort", "1"}},
                "invalid tor option name: \"Log\\x0aControlPort\""},
        Refusal{"/s", "/c", {{"+DirAuthority", "x"}}, "invalid tor option name: \"+DirAuthority\""},
        Refusal{"/s",
                "/c",
                {{"Nickname", "a\nControlPort 9051"}},
                "tor option Nickname has a control character in its value"},
        Refusal{"/s",
                "/c",
                {{"Nickname", "a\tb"}},
                "tor option Nickname has a control character in its value"},
        Refusal{"/s",
                "/c",
                {{"Nickname", std::string("a\0b", 3)}},
                "tor option Nickname has a control character in its value"},
        Refusal{"/s",
                "/c",
                {{"Nickname", "\x7f"}},
                "tor option Nickname has a control character in its value"},
        Refusal{"/s",
                "/c",
                {{"datadirectory", "/elsewhere"}},
                "tor option datadirectory is set by the client itself"},
        Refusal{"/s",
                "/c",
                {{"SocksPort", "9050"}},
                "tor option SocksPort is set by the client itself"},
        Refusal{"/s",
                "/c",
                {{"__OwningControllerProcess", "1"}},
                "tor option __OwningControllerProcess is set by the client itself"},
        Refusal{"/s",
                "/c",
                {{"DisableNetwork", "0"}},
                "tor option DisableNetwork is set by the client itself"},
        Refusal{"/s",
                "/c",
                {{"RunAsDaemon", "1"}},
                "tor option RunAsDaemon is set by the client itself"},
        Refusal{"/s",
                "/c",
                {{"__ReloadTorrcOnSIGHUP", "1"}},
                "tor option __ReloadTorrcOnSIGHUP is set by the client itself"}));

struct Quoting {
  std::string value, written;
};
class TorrcValue : public testing::TestWithParam<Quoting> {};

TEST_P(TorrcValue, SurvivesTorsParsing) {
  // A value stays bare unless it holds '#', a quote or a backslash, or starts or ends with a
  // space. Then it is quoted with quotes and backslashes escaped. Inner spaces alone need no
  // quotes.
  EXPECT_EQ(tor::client::torrc_value(GetParam().value), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TorrcValue,
    testing::Values(Quoting{"1", "1"}, Quoting{"", ""},
                    Quoting{"a orport=1 127.0.0.1:2 FP", "a orport=1 127.0.0.1:2 FP"},
                    Quoting{"/home/me/My Files/tor", "/home/me/My Files/tor"},
                    Quoting{"/home/me/#tor", "\"/home/me/#tor\""},
                    Quoting{"say \"hi\"", "\"say \\\"hi\\\"\""},
                    Quoting{"C:\\tor", "\"C:\\\\tor\""}, Quoting{" lead", "\" lead\""},
                    Quoting{"trail ", "\"trail \""}));

TEST(ListenerPlan, PutsBothSocketsInTheGivenDirectory) {
  // Both sockets sit directly inside the given directory under fixed names.
  auto plan = tor::client::plan_listeners("/home/me/.local/share/app/tor/state");
  EXPECT_EQ(plan.control_socket, "/home/me/.local/share/app/tor/state/control.sock");
  EXPECT_EQ(plan.socks_socket, "/home/me/.local/share/app/tor/state/socks.sock");
}

TEST(ListenerPlan, SocketsFitASocketAddressUpTo107Characters) {
  // "/control.sock" is the longer name: 13 characters behind the directory.
  EXPECT_TRUE(tor::client::sockets_fit("/" + std::string(93, 'd')));  // 107 + NUL
  EXPECT_FALSE(tor::client::sockets_fit("/" + std::string(94, 'd')));
  // Only the byte length matters; spaces, '#' and non-ASCII bytes do not stop a short path from
  // fitting.
  EXPECT_TRUE(tor::client::sockets_fit("/home/ünï/My Files/#state"));
}

// The two port lines of the torrc for a socket directory: tor reads a torrc value up to '#'
// unless it is quoted, and a unix path up to a space unless it is quoted in turn.
struct PortLines {
  std::string dir, control, socks;
};
class TorrcPorts : public testing::TestWithParam<PortLines> {};

TEST_P(TorrcPorts, AreUnixSocketsQuotedWhereTorNeedsIt) {
  // The last render_torrc argument is the owner pid written as __OwningControllerProcess, as the
  // full torrc test below shows.
  tor::TorConfig config{"/st", "/ca", {}};
  const std::string torrc =
      tor::client::render_torrc(config, tor::client::plan_listeners(GetParam().dir), 1);
  // Each port line must stand alone between newlines with exactly the expected value.
  EXPECT_NE(torrc.find("\nControlPort " + GetParam().control + "\n"), std::string::npos) << torrc;
  EXPECT_NE(torrc.find("\nSocksPort " + GetParam().socks + "\n"), std::string::npos) << torrc;
  // No loopback TCP listener is written; both ports are unix sockets.
  EXPECT_EQ(torrc.find("127.0.0.1"), std::string::npos) << torrc;
}

// A plain path stays bare. A path with a space, '#' or non-ASCII text is quoted as a unix path and
// the whole value is quoted again. So a quote inside the path is escaped twice and a backslash
// becomes four.
INSTANTIATE_TEST_SUITE_P(
    Table, TorrcPorts,
    testing::Values(PortLines{"/home/me/st", "unix:/home/me/st/control.sock",
                              "unix:/home/me/st/socks.sock ExtendedErrors"},
                    PortLines{"/home/My Files/st", R"("unix:\"/home/My Files/st/control.sock\"")",
                              R"("unix:\"/home/My Files/st/socks.sock\" ExtendedErrors")"},
                    PortLines{"/home/#st", R"("unix:\"/home/#st/control.sock\"")",
                              R"("unix:\"/home/#st/socks.sock\" ExtendedErrors")"},
                    PortLines{"/home/ünï", R"("unix:\"/home/ünï/control.sock\"")",
                              R"("unix:\"/home/ünï/socks.sock\" ExtendedErrors")"},
                    PortLines{"/home/say \"hi\"", R"("unix:\"/home/say \\\"hi\\\"/control.sock\"")",
                              R"("unix:\"/home/say \\\"hi\\\"/socks.sock\" ExtendedErrors")"},
                    PortLines{"/home/back\\slash", R"("unix:\"/home/back\\\\slash/control.sock\"")",
                              R"("unix:\"/home/back\\\\slash/socks.sock\" ExtendedErrors")"}));

TEST(Torrc, NamesDirectoriesListenersAndOwnerThenExtraOptions) {
  tor::TorConfig config{"/st", "/ca", {{"TestingTorNetwork", "1"}, {"Nickname", "a#b"}}};
  auto plan = tor::client::plan_listeners("/st");
  // Directories, listeners, cookie authentication, the owner pid, DisableNetwork 1 and
  // __ReloadTorrcOnSIGHUP 0 come first in a fixed order. The extra options follow in their own
  // order, with "a#b" quoted because of the '#'.
  EXPECT_EQ(tor::client::render_torrc(config, plan, 4242),
            "# Written by the client at every start; edits are lost.\n"
            "DataDirectory /st\n"
            "CacheDirectory /ca\n"
            "ControlPort unix:/st/control.sock\n"
            "SocksPort unix:/st/socks.sock ExtendedErrors\n"
            "CookieAuthentication 1\n"
            "__OwningControllerProcess 4242\n"
            "DisableNetwork 1\n"
            "__ReloadTorrcOnSIGHUP 0\n"
            "TestingTorNetwork 1\n"
            "Nickname \"a#b\"\n");
}

}  // namespace
