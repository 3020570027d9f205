// The notification extension: its commands, and "notify" over a private session bus to the
// freedesktop notification service as python-dbusmock plays it.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/runtime.hpp"
#include "shell/extensions/notification/notification_extension.hpp"
#include "shell/extensions/notification/notify_request.hpp"
#include "tests/support/extension_call.hpp"

extern char** environ;

namespace {

using shell::Json;
using test_support::call;
using test_support::error_of;

// One Notify call as the mock recorded it: the text arguments as they are, and actions and hints
// reduced to their element counts.
struct Notification {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string icon, summary, body;
  std::size_t actions = 0, hints = 0;
  std::int32_t expire_timeout = 0;
};

// python-dbusmock's notification daemon on the session bus, for as long as it lives.
class NotificationDaemon {
 public:
  // If the spawn fails, pid_ is set to -1; ready() then returns false instead of the constructor
  // failing.
  NotificationDaemon() {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"/usr/bin/python3",    "-m",   "dbusmock", "--template",
                          "notification_daemon", nullptr};
    if (posix_spawn(&pid_, argv[0], &quiet, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&quiet);
    // The bus is opened whether or not the spawn worked; a null bus_ also makes ready() return
    // false.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
  ~NotificationDaemon() {
    if (pid_ > 0) {
      // Waiting after SIGTERM reaps the child, so no daemon outlives the test.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (bus_) g_object_unref(bus_);
  }

  // Waits (a bounded while) until the daemon owns its name on the bus.
  bool ready() {
    // At most 300 polls 50 ms apart, about 15 seconds, and no polls at all without a bus or a
    // daemon process.
    for (int i = 0; i < 300 && bus_ && pid_ > 0; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
          G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      gboolean owned = false;
      if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      // A failed call leaves owned false, so errors before the name appears are simply retried.
      if (owned) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Asks the mock for its recorded calls and keeps only Notify calls with all 8 arguments, in the
  // order the mock returns them. A failed call, for example before the daemon is up, gives an
  // empty list.
  std::vector<Notification> calls() {
    std::vector<Notification> out;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return out;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* entry = g_variant_get_child_value(list, i);
      const gchar* method = nullptr;
      GVariant* args = nullptr;
      // Each entry is (timestamp, method, boxed arguments): nullptr drops the timestamp, &s
      // borrows the method name from entry, and @av takes a new reference to the arguments that is
      // released below.
      g_variant_get(entry, "(t&s@av)", nullptr, &method, &args);
      if (std::string_view(method) == "Notify" && g_variant_n_children(args) == 8) {
        // Unwraps argument n from its variant box; the caller owns the returned value and must
        // unref it.
        auto arg = [&](gsize n) {
          GVariant* boxed = g_variant_get_child_value(args, n);
          GVariant* value = g_variant_get_variant(boxed);
          g_variant_unref(boxed);
          return value;
        };
        auto text = [&](gsize n) {
          GVariant* v = arg(n);
          std::string s = g_variant_get_string(v, nullptr);
          g_variant_unref(v);
          return s;
        };
        Notification n;
        n.app_name = text(0);
        GVariant* v = arg(1);
        n.replaces_id = g_variant_get_uint32(v);
        g_variant_unref(v);
        n.icon = text(2);
        n.summary = text(3);
        n.body = text(4);
        v = arg(5);
        // Only the counts of actions and hints are kept; the tests expect both to be 0.
        n.actions = g_variant_n_children(v);
        g_variant_unref(v);
        v = arg(6);
        n.hints = g_variant_n_children(v);
        g_variant_unref(v);
        v = arg(7);
        n.expire_timeout = g_variant_get_int32(v);
        g_variant_unref(v);
        out.push_back(n);
      }
      g_variant_unref(args);
      g_variant_unref(entry);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return out;
  }

  // Waits (a bounded while) until `count` notifications have arrived.
  std::vector<Notification> wait_for(std::size_t count) {
    std::vector<Notification> got;
    // Polls until at least count Notify calls are recorded or 300 tries have passed, so the result
    // can be shorter than count; callers check the size with ASSERT_EQ.
    for (int i = 0; i < 300 && (got = calls()).size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return got;
  }

 private:
  pid_t pid_ = -1;
  GDBusConnection* bus_ = nullptr;
};

class NotificationExtensionTest : public testing::Test {
 protected:
  // A failed init is reported, but the test body still runs.
  NotificationExtensionTest() {
    const auto ready =
        extension_.init(nullptr, shell::ExtensionHost{"com.test.notify", "Parlimo", &runtime_});
    EXPECT_TRUE(ready);
  }

  // Every task posted before it has run: the runtime has one thread.
  void drain_runtime() {
    // On the single runtime thread, this task runs after every task posted before it. Once the
    // promise is set, all work queued by earlier calls is done; the 60-second limit bounds a hung
    // runtime.
    std::promise<void> done;
    asio::post(runtime_.executor(), [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }

  // One worker thread, which the ordering in drain_runtime depends on.
  shell::Runtime runtime_{1};
  shell::NotificationExtension extension_;
};

// A missing or null title falls back to the name given as the second argument, but an empty string
// is kept. A missing or null body or icon becomes empty, and unknown keys such as sound are
// ignored.
TEST(NotifyRequest, ReadsTheOptions) {
  struct Case {
    Json options;
    std::string summary, body, icon;
  };
  const Case cases[] = {
      {Json::object(), "Parlimo", "", ""},
      {{{"title", "New message"}, {"body", "Hello"}, {"icon", "mail-unread"}},
       "New message",
       "Hello",
       "mail-unread"},
      {{{"title", nullptr}, {"body", nullptr}, {"icon", nullptr}}, "Parlimo", "", ""},
      {{{"title", ""}}, "", "", ""},
      {{{"body", "only a body"}, {"sound", "ignored"}}, "Parlimo", "only a body", ""},
  };
  for (const auto& c : cases) {
    const auto request = shell::read_notify_request(c.options, "Parlimo");
    ASSERT_TRUE(request) << c.options;
    EXPECT_EQ(request->app_name, "Parlimo");
    EXPECT_EQ(request->summary, c.summary) << c.options;
    EXPECT_EQ(request->body, c.body) << c.options;
    EXPECT_EQ(request->icon, c.icon) << c.options;
  }
  EXPECT_EQ(error_of(shell::read_notify_request({{"title", 5}}, "Parlimo")),
            "invalid arguments for notify: options.title must be a string");
  EXPECT_EQ(error_of(shell::read_notify_request("text", "Parlimo")),
            "invalid arguments for notify: options must be an object");
}

TEST_F(NotificationExtensionTest, AnswersPermissionsAndRefusesOtherCommands) {
  EXPECT_EQ(call(extension_, "is_permission_granted", Json::object()), shell::Reply(true));
  EXPECT_EQ(call(extension_, "request_permission", Json::object()), shell::Reply("granted"));
  // Command names must match exactly: a different case, a trailing space or any unlisted name is
  // reported as not found.
  for (const char* command : {"batch", "cancel", "show", "permission_state", "Notify", "notify "})
    EXPECT_EQ(error_of(call(extension_, command, Json::object())),
              "Command " + std::string(command) + " not found");
  EXPECT_EQ(error_of(call(extension_, "notify", Json::object())),
            "invalid arguments for notify: missing options");
  EXPECT_EQ(extension_.name(), "notification");
}

TEST_F(NotificationExtensionTest, NotifyReachesTheDesktopService) {
  NotificationDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  // notify answers null right away and delivers separately, which is why the daemon is polled with
  // wait_for.
  EXPECT_EQ(call(extension_, "notify", {{"options", Json::object()}}), shell::Reply(nullptr));
  EXPECT_EQ(call(extension_, "notify",
                 {{"options",
                   {{"title", "New message"}, {"body", "From @ana"}, {"icon", "mail-unread"}}}}),
            shell::Reply(nullptr));
  const auto got = daemon.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].app_name, "Parlimo");
  EXPECT_EQ(got[0].summary, "Parlimo");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].icon, "");
  EXPECT_EQ(got[0].replaces_id, 0u);
  EXPECT_EQ(got[0].actions, 0u);
  EXPECT_EQ(got[0].hints, 0u);
  // Under the freedesktop notification spec, -1 leaves the expiry to the server's default.
  EXPECT_EQ(got[0].expire_timeout, -1);
  EXPECT_EQ(got[1].summary, "New message");
  EXPECT_EQ(got[1].body, "From @ana");
  EXPECT_EQ(got[1].icon, "mail-unread");
}

TEST_F(NotificationExtensionTest, NotifyWithoutAServiceStillAnswersAndLaterOnesArrive) {
  // With no daemon running, the first notification is lost but the call still answers. Draining
  // the runtime ends its delivery attempt before the daemon starts, so it cannot be counted as the
  // one that arrives.
  EXPECT_EQ(call(extension_, "notify", {{"options", {{"title", "lost"}}}}), shell::Reply(nullptr));
  drain_runtime();
  NotificationDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  EXPECT_EQ(call(extension_, "notify", {{"options", {{"title", "seen"}}}}), shell::Reply(nullptr));
  const auto got = daemon.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "seen");
}

// Run with a session bus address that leads nowhere.
TEST(NoBus, NotifyStillAnswers) {
  shell::Runtime runtime(1);
  shell::NotificationExtension extension;
  ASSERT_TRUE(extension.init(nullptr, shell::ExtensionHost{"com.test.nobus", "Parlimo", &runtime}));
  // Two calls show that a failed bus connection does not break later calls.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(extension, "notify", {{"options", {{"title", "x"}}}}), shell::Reply(nullptr));
  // The posted task completing shows the runtime thread is not stuck after the failed deliveries.
  std::promise<void> done;
  asio::post(runtime.executor(), [&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
