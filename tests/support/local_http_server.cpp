#include "tests/support/local_http_server.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <cctype>
#include <charconv>
#include <optional>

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

// The value of a Content-Length header in a request head.
std::optional<std::size_t> content_length(std::string_view head) {
  std::string lower(head);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view name = "\r\ncontent-length:";
  auto at = lower.find(name);
  if (at == std::string::npos) return std::nullopt;
  at += name.size();
  while (at < lower.size() && lower[at] == ' ') ++at;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(lower.data() + at, lower.data() + lower.size(), value);
  if (ec != std::errc() || end == lower.data() + at) return std::nullopt;
  return value;
}

// Reads until the peer ends, so that closing afterwards resets nothing that is still on its way.
asio::awaitable<void> drain(asio::ip::tcp::socket& socket) {
  char rest[4096];
  for (;;) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(rest), use_tuple);
    if (error) co_return;
  }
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

const std::string& LocalHttpServer::answer_first_body() {
  static const std::string body = [] {
    std::string text;
    for (unsigned line = 0; text.size() < 256 * 1024; ++line) {
      std::string number = std::to_string(line);
      text += "line " + std::string(8 - number.size(), '0') + number + " of the early answer\n";
    }
    text.resize(256 * 1024);
    return text;
  }();
  return body;
}

asio::awaitable<void> LocalHttpServer::serve(asio::ip::tcp::socket socket) {
  std::string request;
  auto [error, head_size] = co_await asio::async_read_until(
      socket, asio::dynamic_buffer(request, 64 * 1024), "\r\n\r\n", use_tuple);
  if (error) co_return;
  // "GET /path HTTP/1.1"
  const auto line = std::string_view(request).substr(0, request.find("\r\n"));
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  std::string_view method, path;
  if (first != std::string_view::npos && second != std::string_view::npos) {
    method = line.substr(0, first);
    path = line.substr(first + 1, second - first - 1);
  }
  if (method == "POST" && path == kEchoPath) {
    co_await echo(socket, request, head_size);
    co_return;
  }
  std::string reply;
  const bool answer_first = method == "GET" && path == kAnswerFirstPath;
  if (answer_first) {
    reply = response("200 OK", "text/plain", answer_first_body());
    ++served_;
  } else if (method == "GET") {
    const auto found = json_by_path_.find(std::string(path));
    if (found != json_by_path_.end()) {
      reply = response("200 OK", "application/json", found->second);
      ++served_;
    }
  }
  if (reply.empty()) reply = response("404 Not Found", "text/plain", "not found\n");
  co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  if (answer_first) co_await drain(socket);
}

// Answers 200 with the request's body as it arrives (Content-Length bytes), then ends.
asio::awaitable<void> LocalHttpServer::echo(asio::ip::tcp::socket& socket, std::string& received,
                                            std::size_t head_size) {
  const auto length = content_length(std::string_view(received).substr(0, head_size));
  if (!length) {
    const auto refusal = response("411 Length Required", "text/plain", "no length\n");
    co_await asio::async_write(socket, asio::buffer(refusal), use_tuple);
    co_return;
  }
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
      std::to_string(*length) + "\r\nConnection: close\r\n\r\n";
  received.erase(0, head_size);
  if (received.size() > *length) received.resize(*length);
  head += received;
  if (auto [e, n] = co_await asio::async_write(socket, asio::buffer(head), use_tuple); e) co_return;
  std::size_t left = *length - received.size();
  char chunk[16384];
  while (left > 0) {
    auto [e, n] = co_await socket.async_read_some(asio::buffer(chunk, std::min(left, sizeof chunk)),
                                                  use_tuple);
    if (e) co_return;
    if (auto [w, m] = co_await asio::async_write(socket, asio::buffer(chunk, n), use_tuple); w)
      co_return;
    left -= n;
  }
  ++served_;
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_await drain(socket);
}

}  // namespace testnet
