/*
 * Tests reading tor's log output: splitting a line into its bracketed severity and its message,
 * and picking from a failed run's lines the reason to show.
 */
#include "tor/client/tor_log.hpp"

#include <gtest/gtest.h>

namespace {

using tor::client::tor_failure_reason;

TEST(TorLogLine, SplitsSeverityAndMessage) {
  auto line = tor::client::parse_tor_log_line(
      "Dec 16 02:53:55.525 [warn] Failed to parse/validate config: Unknown option 'X'.");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->severity, "warn");
  EXPECT_EQ(line->message, "Failed to parse/validate config: Unknown option 'X'.");
  // Text without the timestamp and bracketed severity of a log line is not parsed as one.
  EXPECT_FALSE(tor::client::parse_tor_log_line("tor guard: refusing to start tor"));
  EXPECT_FALSE(tor::client::parse_tor_log_line("a [b c] d"));
}

TEST(TorFailureReason, TakesTheWarningBehindSeeWarningsAbove) {
  // When the only error just points to the warnings above, the warning's message alone is the
  // reason.
  EXPECT_EQ(tor_failure_reason({
                "Dec 16 02:53:55.525 [notice] Read configuration file \"/s/torrc\".",
                "Dec 16 02:53:55.525 [warn] Failed to parse/validate config: Unknown option "
                "'NoSuchOption'.  Failing.",
                "Dec 16 02:53:55.525 [err] Reading config failed--see warnings above.",
            }),
            "Failed to parse/validate config: Unknown option 'NoSuchOption'.  Failing.");
}

TEST(TorFailureReason, JoinsTheWarningAndTheFirstError) {
  // The warning is joined by one space to the first error. The later errors, including the pointer
  // to the warnings, are left out.
  EXPECT_EQ(tor_failure_reason({
                "Dec 16 02:53:56.000 [warn] It looks like another Tor process is running with "
                "the same data directory.  Waiting 5 seconds to see if it goes away.",
                "Dec 16 02:54:01.000 [err] No, it's still there.  Exiting.",
                "Dec 16 02:54:01.000 [err] set_options(): Bug: Acting on config options left us "
                "in a broken state. Dying.",
                "Dec 16 02:54:01.000 [err] Reading config failed--see warnings above.",
            }),
            "It looks like another Tor process is running with the same data directory.  "
            "Waiting 5 seconds to see if it goes away. No, it's still there.  Exiting.");
}

TEST(TorFailureReason, IsEmptyWithoutAnError) {
  // Lines with no error give an empty reason. So does an error that only points to warnings when
  // no warning came before it.
  EXPECT_EQ(tor_failure_reason({}), "");
  EXPECT_EQ(tor_failure_reason({"Dec 16 02:53:56.000 [warn] You are running Tor as root.",
                                "Dec 16 02:53:56.000 [notice] Catching signal TERM."}),
            "");
  EXPECT_EQ(tor_failure_reason({"Dec 16 02:53:56.000 [err] Reading config failed--see warnings "
                                "above."}),
            "");
}

}  // namespace
