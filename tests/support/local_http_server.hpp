#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: answers GET of a known path with its JSON body
// and anything else with 404, one request per connection, on a thread of its own. Two paths of
// its own try how streams end: POST kEchoPath streams its body back as it arrives, and GET
// kAnswerFirstPath is answered with answer_first_body() and ended at once, whatever the client
// still sends.

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace testnet {

class LocalHttpServer {
 public:
  static constexpr std::string_view kEchoPath = "/echo";
  static constexpr std::string_view kAnswerFirstPath = "/answer-first";
  // 256 KiB of text.
  static const std::string& answer_first_body();

  // Bodies by path ("/api/relay/v1/config" -> "{...}"). Binds an ephemeral port at once.
  explicit LocalHttpServer(std::map<std::string, std::string> json_by_path);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Requests answered with 200 so far.
  unsigned requests_served() const { return served_.load(); }

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket);
  asio::awaitable<void> echo(asio::ip::tcp::socket& socket, std::string& received,
                             std::size_t head_size);

  const std::map<std::string, std::string> json_by_path_;
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<unsigned> served_{0};
  std::thread thread_;
};

}  // namespace testnet
