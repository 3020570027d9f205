#include "src/command_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace parlimo {
namespace {

using namespace std::chrono_literals;

struct Call {
  shell::CommandCall call;
  std::shared_ptr<std::promise<shell::Reply>> answer =
      std::make_shared<std::promise<shell::Reply>>();
  std::future<shell::Reply> future = answer->get_future();

  explicit Call(std::string name, shell::CommandArgs args = shell::Json::object()) {
    call.name = std::move(name);
    call.args = std::move(args);
    call.responder = shell::Responder([a = answer](shell::Reply r) { a->set_value(std::move(r)); });
  }
};

TEST(CommandHandler, TakesOverExactlyTorStartAndItsTaskAnswers) {
  // The page's argument reaches the task, which refuses it before it looks for a directory or
  // starts anything (every argument text: command_arg's test).
  Call c("tor_start", shell::Json{{"host", 5}});
  ASSERT_TRUE(command_handler(c.call));
  ASSERT_EQ(c.future.wait_for(10s), std::future_status::ready);
  const shell::Reply reply = c.future.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "invalid args `host` for command `tor_start`: invalid type: integer `5`, expected a "
            "string");
}

TEST(CommandHandler, DeclinesEveryOtherNameAndLeavesTheCallAlone) {
  for (const char* name : {"tor_star", "Tor_start", "TOR_START", "tor_start ", " tor_start",
                           "tor_startx", "", "plugin:http|fetch", "tor_start\n"}) {
    Call c(name);
    EXPECT_FALSE(command_handler(c.call)) << name;
    EXPECT_EQ(c.call.name, name);
    EXPECT_FALSE(c.call.responder.answered()) << name;
  }
  // Exactly nine bytes: an embedded NUL does not shorten the name.
  Call c(std::string("tor_start\0", 10));
  EXPECT_FALSE(command_handler(c.call));
}

}  // namespace
}  // namespace parlimo
