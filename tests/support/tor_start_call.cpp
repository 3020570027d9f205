/*
 * Builds a tor_start CommandCall whose responder fulfils a promise, spawns the task on the given
 * executor and returns the promise's future wrapped in a PendingReply.
 */
#include "tests/support/tor_start_call.hpp"

#include <asio/co_spawn.hpp>
#include <exception>
#include <future>
#include <memory>

namespace test_support {

PendingReply start_tor_start(const asio::any_io_executor& executor, shell::CommandArgs args,
                             tor::TorStartContext context) {
  // Held by shared_ptr so that every copy of the responder shares the one promise for as long as
  // the task keeps it.
  auto reply = std::make_shared<std::promise<shell::Reply>>();
  auto future = reply->get_future();
  shell::CommandCall call;
  call.name = "tor_start";
  call.args = std::move(args);
  call.responder = shell::Responder([reply](shell::Reply r) { reply->set_value(std::move(r)); });
  asio::co_spawn(executor, tor::tor_start(std::move(call), std::move(context)),
                 [](std::exception_ptr e) {
                   if (e) std::terminate();
                 });
  return PendingReply(std::move(future));
}

}  // namespace test_support
