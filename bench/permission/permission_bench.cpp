// Cost of the permission work of a page's fetch: the command check plus the URL verdict, as the
// HTTP extension runs them, against one bare parse of the same URL by the URL parser (a verdict
// cannot cost less than reading the URL). Goal: at most 1.5x. The command check alone is shown
// against a bare std::map lookup of the command key, for information.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/goal.hpp"
#include "bench/support/time_per_call.hpp"
#include "build_settings.hpp"
#include "shell/core/command_check.hpp"
#include "shell/core/url.hpp"
#include "shell/core/url_scope.hpp"
#include "src/permission_grant.hpp"

namespace {

using bench::sink;
using bench::time_per_call;

// Two functions measured in alternating rounds, so that a change of machine load meets both
// alike: nanoseconds per call of each, and the ratio, medians over the rounds.
struct Paired {
  double value, baseline, ratio;
};
template <class F, class G>
Paired time_side_by_side(F&& f, G&& g) {
  using clock = std::chrono::steady_clock;
  std::size_t calls = 1;
  for (;;) {  // calibrate on the slower one
    const auto start = clock::now();
    for (std::size_t i = 0; i < calls; ++i) f();
    if (clock::now() - start > std::chrono::milliseconds(10)) break;
    calls *= 2;
  }
  const auto per_call = [&](auto& h) {
    const auto start = clock::now();
    for (std::size_t i = 0; i < calls; ++i) h();
    return std::chrono::duration<double, std::nano>(clock::now() - start).count() / double(calls);
  };
  std::vector<double> values, baselines, ratios;
  for (int round = 0; round < 21; ++round) {
    values.push_back(per_call(f));
    baselines.push_back(per_call(g));
    ratios.push_back(values.back() / baselines.back());
  }
  const auto median = [](std::vector<double>& v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  return {median(values), median(baselines), median(ratios)};
}

void report(const char* name, double value, double baseline, double ratio, bench::Goal goal = {}) {
  std::printf("%-40s %10.0f ns %10.0f ns %8.2f  %s\n", name, value, baseline, ratio,
              goal.verdict(ratio).c_str());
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

  // The command check's own baseline: find the key in an ordered map.
  std::map<std::string, int, std::less<>> bare;
  for (const auto& [key, entries] : table.granted_commands) bare.emplace(key, 1);
  std::string_view key = window.name;
  const double lookup = time_per_call([&] { sink = bare.find(key)->second; });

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
  // The production path against one parse of the same URL, measured side by side.
  const auto verdict_and_parse = [&](const std::string& url) {
    return time_side_by_side(
        [&] {
          const auto admitted = shell::check_command(table, fetch);
          const auto target = shell::check_fetch_url(table, admitted->grants, "http", url);
          sink = target ? target->url.size() : target.error().size();
        },
        [&] { sink = shell::parse_url(url)->host.size(); });
  };
  const auto https = verdict_and_parse(fetch_url);
  const auto onion = verdict_and_parse(onion_url);
  const auto refused = verdict_and_parse("https://other.example/api/v1/messages");
  // A URL that is not its own serialisation takes the whole parse and the serialiser.
  const auto rebuilt = verdict_and_parse(std::string(build_settings::service_origin) +
                                         ":443/api/./v1/messages?since=1702684800");

  const auto goal = bench::Goal::most(1.5);
  std::printf("%-40s %13s %13s %8s\n", "name", "value", "baseline", "ratio");
  report("command_check_vs_map_lookup", check, lookup, check / lookup);
  report("check_and_verdict_https_vs_parse", https.value, https.baseline, https.ratio, goal);
  report("check_and_verdict_onion_vs_parse", onion.value, onion.baseline, onion.ratio, goal);
  report("check_and_verdict_refused_vs_parse", refused.value, refused.baseline, refused.ratio,
         goal);
  report("check_and_verdict_rebuilt_vs_parse", rebuilt.value, rebuilt.baseline, rebuilt.ratio,
         goal);
}
