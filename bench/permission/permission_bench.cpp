// Cost of the permission work per page call: the command check, and the command check plus the
// URL verdict of a fetch, against a bare std::map lookup of the command key. Goal: within 3x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "shell/core/command_check.hpp"
#include "shell/core/url_scope.hpp"
#include "src/permission_grant.hpp"

namespace {

// Keeps the optimiser from dropping a result.
volatile std::size_t sink;

// Nanoseconds per call: the median of five rounds of at least 100 ms each.
template <class F>
double time_per_call(F&& f) {
  using clock = std::chrono::steady_clock;
  std::size_t calls = 1;
  for (;;) {  // calibrate
    const auto start = clock::now();
    for (std::size_t i = 0; i < calls; ++i) f();
    if (clock::now() - start > std::chrono::milliseconds(20)) break;
    calls *= 2;
  }
  calls *= 5;
  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    const auto start = clock::now();
    for (std::size_t i = 0; i < calls; ++i) f();
    rounds.push_back(std::chrono::duration<double, std::nano>(clock::now() - start).count() /
                     double(calls));
  }
  std::ranges::sort(rounds);
  return rounds[2];
}

void report(const char* name, double value, double baseline) {
  std::printf("%-40s %10.0f ns %10.0f ns %8.2f\n", name, value, baseline, value / baseline);
}

}  // namespace

int main() {
  const shell::PermissionTable table = parlimo::permission_table();
  const std::string fetch_url =
      std::string(build_settings::service_origin) + "/api/v1/messages?since=1702684800&limit=50";
  const std::string onion_url =
      "http://" + std::string(build_settings::onion_host) + "/v1/inbox/7f3a9c";
  const shell::CommandRequest fetch{"plugin:http|fetch", "main", "main", true,
                                    "app://localhost/index.html"};
  const shell::CommandRequest window{"plugin:window|is_visible", "main", "main", true,
                                     "app://localhost/index.html"};

  // The baseline: what the check must do at the least, find the key in an ordered map.
  std::map<std::string, int, std::less<>> bare;
  for (const auto& [key, entries] : table.granted_commands) bare.emplace(key, 1);
  std::string_view key = fetch.name;
  const double baseline = time_per_call([&] { sink = bare.find(key)->second; });

  // Fill the scope's store so the steady state is measured.
  {
    const auto admitted = shell::check_command(table, fetch);
    if (!admitted || !shell::check_fetch_url(table, admitted->grants, "http", fetch_url)) {
      std::fprintf(stderr, "the fetch was refused\n");
      return 1;
    }
  }

  const double check =
      time_per_call([&] { sink = shell::check_command(table, window)->grants.size(); });
  const auto check_and_verdict = [&](const std::string& url) {
    return time_per_call([&] {
      const auto admitted = shell::check_command(table, fetch);
      sink = shell::check_fetch_url(table, admitted->grants, "http", url).has_value();
    });
  };
  const double https = check_and_verdict(fetch_url);
  const double onion = check_and_verdict(onion_url);
  const double refused = check_and_verdict("https://other.example/api/v1/messages");

  std::printf("%-40s %13s %13s %8s\n", "name", "value", "baseline", "ratio");
  report("command check", check, baseline);
  report("command check + URL verdict (https)", https, baseline);
  report("command check + URL verdict (onion)", onion, baseline);
  report("command check + URL verdict (refused)", refused, baseline);
  std::printf("goal: command check + URL verdict within 3x of the bare map lookup\n");
}
