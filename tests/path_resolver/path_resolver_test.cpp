// Per-user directories: the XDG variable when it holds an absolute path, else the home
// directory (HOME when set and not empty, else the password database), else "unknown path".

#include "shell/core/path_resolver.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace {

constexpr auto unset = std::nullopt;

struct Env {
  std::optional<std::string> xdg;
  std::optional<std::string> home;
};

// Runs `body` in a child with the environment as given (optionally as a user without a
// password-database entry); the child writes the answer back. The test process's own
// environment stays untouched.
template <class Body>
std::string in_child(const char* xdg_name, const Env& env, Body body, bool homeless = false) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto finish = [&](const std::string& text) {
      (void)!write(fds[1], text.data(), text.size());
      _exit(0);
    };
    if (homeless) {
      constexpr uid_t uid = 4000124;
      if (setgid(uid) != 0 || setuid(uid) != 0) finish("skip: cannot change user");
      if (getpwuid(uid) != nullptr) finish("skip: user exists");
    }
    // The suite itself may run with either variable set.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    if (env.xdg) setenv(xdg_name, env.xdg->c_str(), 1);
    env.home ? setenv("HOME", env.home->c_str(), 1) : unsetenv("HOME");
    const auto result = body();
    finish(result ? result->string() : "error: " + result.error());
  }
  close(fds[1]);
  std::string out;
  char chunk[512];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return out;
}

std::string passwd_home() {
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_dir : "";
}

struct PathCase {
  Env env;
  std::string expected;
};

TEST(PathResolver, LocalDataDirFollowsTheLookupOrder) {
  const std::string id = "com.veyrac.parlimo";
  const std::vector<PathCase> cases = {
      {{"/data/home", "/home/u"}, "/data/home/" + id},
      {{"/data/home/", "/home/u"}, "/data/home/" + id},
      {{"relative/data", "/home/u"}, "/home/u/.local/share/" + id},
      {{"", "/home/u"}, "/home/u/.local/share/" + id},
      {{unset, "/home/u"}, "/home/u/.local/share/" + id},
      {{unset, ""}, passwd_home() + "/.local/share/" + id},
      {{unset, unset}, passwd_home() + "/.local/share/" + id},
      {{"relative", ""}, passwd_home() + "/.local/share/" + id},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_child("XDG_DATA_HOME", c.env, [&] { return shell::local_data_dir(id); }),
              c.expected)
        << "XDG_DATA_HOME " << c.env.xdg.value_or("(unset)") << ", HOME "
        << c.env.home.value_or("(unset)");
  }
}

TEST(PathResolver, CacheDirFollowsTheSameOrderWithItsOwnNames) {
  const std::string id = "com.veyrac.parlimo";
  const std::vector<PathCase> cases = {
      {{"/cache/home", "/home/u"}, "/cache/home/" + id},
      {{"cache", "/home/u"}, "/home/u/.cache/" + id},
      {{unset, unset}, passwd_home() + "/.cache/" + id},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_child("XDG_CACHE_HOME", c.env, [&] { return shell::cache_dir(id); }), c.expected);
  }
  // The data variable does not count for the cache.
  EXPECT_EQ(in_child("XDG_DATA_HOME", {"/data", "/home/u"}, [&] { return shell::cache_dir(id); }),
            "/home/u/.cache/" + id);
}

TEST(PathResolver, UnknownPathWhenNoHomeIsFound) {
  for (const Env& env : {Env{unset, unset}, Env{"relative", ""}}) {
    const auto data = in_child(
        "XDG_DATA_HOME", env, [] { return shell::local_data_dir("com.veyrac.parlimo"); }, true);
    if (data.starts_with("skip")) GTEST_SKIP() << data;
    EXPECT_EQ(data, "error: unknown path");
    EXPECT_EQ(
        in_child(
            "XDG_CACHE_HOME", env, [] { return shell::cache_dir("com.veyrac.parlimo"); }, true),
        "error: unknown path");
  }
  // An absolute XDG value needs no home at all.
  EXPECT_EQ(in_child(
                "XDG_DATA_HOME", {"/data", unset},
                [] { return shell::local_data_dir("com.veyrac.parlimo"); }, true),
            "/data/com.veyrac.parlimo");
}

}  // namespace
