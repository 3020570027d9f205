#include "shell/core/app_origin.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

// Matching is case-sensitive and exact: a port, a longer host, or a host that only starts with
// localhost is foreign.
TEST(AppOrigin, OnlyTheShellsSchemeAndHostAreLocal) {
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html", true},
      {"app://localhost?x=1", true},
      {"app://localhost#top", true},
      {"app://localhost.evil.example/", false},
      {"app://localhostx/", false},
      {"app://localhost:8080/", false},
      {"app://other/index.html", false},
      {"http://localhost/", false},
      {"https://app.localhost/", false},
      {"about:blank", false},
      {"", false},
      {"APP://LOCALHOST/", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_app_url(url), local) << url;
}

// A scheme must begin with a letter, so "a:b" is kept as it is and "1a:b" becomes a path.
TEST(AppOrigin, WindowUrlsResolveAgainstTheShellsOrigin) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "app://localhost/index.html"},
      {"/index.html", "app://localhost/index.html"},
      {"", "app://localhost/"},
      {"sub/page.html?x=1", "app://localhost/sub/page.html?x=1"},
      {"https://example.org/a", "https://example.org/a"},
      {"app://localhost/x", "app://localhost/x"},
      {"a:b", "a:b"},
      {"1a:b", "app://localhost/1a:b"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(window_start_url(url), expected) << url;
}

}  // namespace
}  // namespace shell
