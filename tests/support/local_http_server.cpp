#include "tests/support/local_http_server.hpp"

#include <asio/experimental/as_tuple.hpp>

namespace testnet {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string response(std::string_view status, std::string_view type, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\nContent-Type: ").append(type);
  out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\nConnection: close\r\n\r\n").append(body);
  return out;
}

}  // namespace

LocalHttpServer::LocalHttpServer(std::map<std::string, std::string> json_by_path)
    : json_by_path_(std::move(json_by_path)),
      acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(context_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

LocalHttpServer::~LocalHttpServer() {
  context_.stop();
  thread_.join();
}

asio::awaitable<void> LocalHttpServer::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor_.async_accept(use_tuple);
    if (error == asio::error::operation_aborted) co_return;
    if (!error) asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> LocalHttpServer::serve(asio::ip::tcp::socket socket) {
  std::string request;
  auto [error, n] = co_await asio::async_read_until(
      socket, asio::dynamic_buffer(request, 64 * 1024), "\r\n\r\n", use_tuple);
  if (error) co_return;
  // "GET /path HTTP/1.1"
  const auto line = std::string_view(request).substr(0, request.find("\r\n"));
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  std::string reply;
  if (first != std::string_view::npos && second != std::string_view::npos &&
      line.substr(0, first) == "GET") {
    const auto found = json_by_path_.find(std::string(line.substr(first + 1, second - first - 1)));
    if (found != json_by_path_.end()) {
      reply = response("200 OK", "application/json", found->second);
      ++served_;
    }
  }
  if (reply.empty()) reply = response("404 Not Found", "text/plain", "not found\n");
  co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace testnet
