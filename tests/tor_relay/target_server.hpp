#pragma once
// Local servers that stand in for the far end of a Tor stream.

#include <asio.hpp>
#include <functional>
#include <string>

namespace tor_test {

using ConnectionHandler = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

// Listens on 127.0.0.1 at a free port and runs `handler` for every connection until the
// executor's context goes away.
asio::ip::tcp::endpoint start_target_server(const asio::any_io_executor& executor,
                                            ConnectionHandler handler);

// Sends back what arrives; once the peer half-closes, half-closes too and ends.
asio::awaitable<void> echo_until_end(asio::ip::tcp::socket socket);

// Reads one request head and answers 200 with `body`, then closes.
ConnectionHandler http_answer(std::string body);

}  // namespace tor_test
