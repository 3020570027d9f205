/*
 * Builds and reads the byte-level messages of a SOCKS5 exchange with tor: the no-authentication
 * check on the method selection, a CONNECT request for an unresolved host name, the count of reply
 * bytes left after the first five, and a display text for a reply code. The functions keep no
 * state between calls.
 */
#include "tor/client/socks_request.hpp"

#include <cstdio>

namespace tor::client {

bool socks_method_accepted(const std::array<std::uint8_t, 2>& selection) {
  // Byte 0 must be SOCKS version 5 and byte 1 the chosen method; only 0x00, no authentication,
  // counts as accepted.
  return selection[0] == 0x05 && selection[1] == 0x00;
}

std::expected<std::vector<std::uint8_t>, std::string> socks_connect_request(std::string_view host,
                                                                            std::uint16_t port) {
  // The length travels in one byte, so 255 is the longest host that can be sent.
  if (host.size() > 255) return std::unexpected("tor: host name longer than 255 bytes");
  std::vector<std::uint8_t> request = {0x05, 0x01, 0x00, 0x03,
                                       static_cast<std::uint8_t>(host.size())};
  request.insert(request.end(), host.begin(), host.end());
  // The port goes high byte first: 443 (0x01BB) is sent as 0x01 then 0xBB.
  request.push_back(static_cast<std::uint8_t>(port >> 8));
  request.push_back(static_cast<std::uint8_t>(port & 0xff));
  return request;
}

std::optional<std::size_t> socks_reply_remaining(std::uint8_t atyp,
                                                 std::uint8_t first_address_byte) {
  switch (atyp) {
    case 0x01:
      // An IPv4 address has four bytes, one of them already read, plus two port bytes: 5 more.
      return 4 - 1 + 2;
    case 0x04:
      return 16 - 1 + 2;
    case 0x03:
      // For a domain name the first address byte is the name's length, so a 10-byte name leaves 10
      // + 2 = 12.
      return std::size_t{first_address_byte} + 2;
    default:
      return std::nullopt;
  }
}

std::string socks_reply_text(std::uint8_t reply) {
  // Codes missing from the switch, such as 0x09, keep this text but still show their number.
  const char* meaning = "unknown error";
  switch (reply) {
    case 0x00:
      meaning = "succeeded";
      break;
    case 0x01:
      meaning = "general failure";
      break;
    case 0x02:
      meaning = "connection not allowed";
      break;
    case 0x03:
      meaning = "network unreachable";
      break;
    case 0x04:
      meaning = "host unreachable";
      break;
    case 0x05:
      meaning = "connection refused";
      break;
    case 0x06:
      meaning = "timed out";
      break;
    case 0x07:
      meaning = "command not supported";
      break;
    case 0x08:
      meaning = "address type not supported";
      break;
    case 0xf0:
      meaning = "onion service descriptor not found";
      break;
    case 0xf1:
      meaning = "onion service descriptor is invalid";
      break;
    case 0xf2:
      meaning = "onion service introduction failed";
      break;
    case 0xf3:
      meaning = "onion service rendezvous failed";
      break;
    case 0xf4:
      meaning = "onion service requires client authorization";
      break;
    case 0xf5:
      meaning = "onion service client authorization rejected";
      break;
    case 0xf6:
      meaning = "invalid onion address";
      break;
    case 0xf7:
      meaning = "onion service introduction timed out";
      break;
  }
  // Two hex digits and the terminator always fit a uint8_t: 0xF6 gives "F6".
  char code[3];
  std::snprintf(code, sizeof code, "%02X", reply);
  return std::string("tor: ") + meaning + " (SOCKS reply " + code + ")";
}

}  // namespace tor::client
