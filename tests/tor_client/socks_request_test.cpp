/*
 * Tests the bytes the client exchanges with tor's SOCKS5 port. It covers the CONNECT request that
 * carries the host name unresolved, the method choice it accepts, how many reply bytes remain for
 * the address, and the text for each reply code.
 */
#include "tor/client/socks_request.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SocksRequest, SendsTheHostNameUnresolved) {
  // Version 5, CONNECT, a reserved zero and address type 3 for a name come first. Then the name's
  // length 9, its bytes, and port 443 in big-endian as 0x01 0xbb.
  auto request = tor::client::socks_connect_request("abc.onion", 443);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (Bytes{0x05, 0x01, 0x00, 0x03, 9, 'a', 'b', 'c', '.', 'o', 'n', 'i', 'o', 'n',
                             0x01, 0xbb}));
}

TEST(SocksRequest, TakesUpTo255Bytes) {
  auto longest = tor::client::socks_connect_request(std::string(255, 'h'), 80);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 4u + 1u + 255u + 2u);
  EXPECT_EQ((*longest)[4], 255);
  // The name length travels in one byte, so 256 bytes are refused rather than cut.
  auto too_long = tor::client::socks_connect_request(std::string(256, 'h'), 80);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "tor: host name longer than 255 bytes");
}

TEST(SocksRequest, AcceptsOnlyNoAuthentication) {
  EXPECT_TRUE(tor::client::socks_method_accepted({0x05, 0x00}));
  EXPECT_FALSE(tor::client::socks_method_accepted({0x05, 0xff}));
  EXPECT_FALSE(tor::client::socks_method_accepted({0x05, 0x02}));
  EXPECT_FALSE(tor::client::socks_method_accepted({0x04, 0x00}));
}

TEST(SocksReply, KnowsHowMuchAddressFollows) {
  EXPECT_EQ(tor::client::socks_reply_remaining(0x01, 0), 5u);
  EXPECT_EQ(tor::client::socks_reply_remaining(0x04, 0), 17u);
  // For a name the count is its length byte plus two port bytes, so 10 gives 12. Types 1 and 4
  // give one less than address plus port (4+2−1 = 5, 16+2−1 = 17), and an unknown type gives
  // nothing.
  EXPECT_EQ(tor::client::socks_reply_remaining(0x03, 10), 12u);
  EXPECT_EQ(tor::client::socks_reply_remaining(0x03, 0), 2u);
  EXPECT_EQ(tor::client::socks_reply_remaining(0x02, 0), std::nullopt);
}

TEST(SocksReply, ExplainsTorsCodes) {
  EXPECT_EQ(tor::client::socks_reply_text(0x04), "tor: host unreachable (SOCKS reply 04)");
  EXPECT_EQ(tor::client::socks_reply_text(0x05), "tor: connection refused (SOCKS reply 05)");
  // Codes from F0 up are tor's own extended codes, printed as two uppercase hex digits like the
  // standard ones.
  EXPECT_EQ(tor::client::socks_reply_text(0xf0),
            "tor: onion service descriptor not found (SOCKS reply F0)");
  EXPECT_EQ(tor::client::socks_reply_text(0xf6), "tor: invalid onion address (SOCKS reply F6)");
  EXPECT_EQ(tor::client::socks_reply_text(0x99), "tor: unknown error (SOCKS reply 99)");
}

}  // namespace
