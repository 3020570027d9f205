// Process start to the page's first "load" and the UI process's memory after it: the shell
// (as the test harness, the same shell code as the program) against a bare GTK + WebKitGTK
// window loading the same page, alternating in the same run. Needs DISPLAY (Xvfb will do).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/child_process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Sample {
  double start_ms = 0;
  double rss_mib = 0;
};

double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Each program keeps one home across its runs, as a user's would (font and web caches warm).
bool measure(const std::string& program, const gui_test::ScratchHome& home, Sample& out) {
  const auto t0 = Clock::now();
  gui_test::ChildProcess child(
      {.argv = {program, PAGE_DIR}, .env = home.env(), .output_dir = home.root()});
  if (!child.wait_for_output("REPORT ", 30s)) {
    std::fprintf(stderr, "%s did not load: %s\n", program.c_str(), child.stderr_text().c_str());
    return false;
  }
  out.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // Let the load settle before reading memory.
  std::this_thread::sleep_for(300ms);
  out.rss_mib = rss_mib(child.pid());
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 7;
  std::vector<double> shell_ms, shell_rss, bare_ms, bare_rss;
  const gui_test::ScratchHome shell_home, bare_home;
  for (int i = -1; i < rounds; ++i) {  // round -1 warms the caches up
    Sample s, b;
    if (!measure(SHELL_PROGRAM, shell_home, s) || !measure(BARE_PROGRAM, bare_home, b)) return 1;
    if (i < 0) continue;
    shell_ms.push_back(s.start_ms);
    shell_rss.push_back(s.rss_mib);
    bare_ms.push_back(b.start_ms);
    bare_rss.push_back(b.rss_mib);
  }
  const double ms = median(shell_ms), base_ms = median(bare_ms);
  const double rss = median(shell_rss), base_rss = median(bare_rss);
  std::printf("%-28s %10s %10s %7s\n", "name", "value", "baseline", "ratio");
  std::printf("%-28s %10.1f %10.1f %7.2f\n", "start_to_load_ms (median)", ms, base_ms,
              ms / base_ms);
  std::printf("%-28s %10.1f %10.1f %7.2f\n", "ui_process_rss_mib (median)", rss, base_rss,
              rss / base_rss);
  std::printf("goal: both ratios at most 1.20 (%d rounds)\n", rounds);
  return 0;
}
