// Process start to the page's first load and the UI process's memory after it: the program
// itself (`parlimo`, with its embedded frontend, every extension and its TLS stack) against a
// bare GTK + WebKitGTK window serving the same embedded frontend, alternating in the same run.
// Both carry the same preloaded probe (load_probe.cpp), which reports WebKit's "load finished"
// on standard output: the program is measured as built, without a switch of its own. Nothing
// presses the page's button, so the program never starts tor. Needs DISPLAY (Xvfb will do).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/goal.hpp"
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
  auto env = home.env();
  env["LD_PRELOAD"] = LOAD_PROBE;
  const auto t0 = Clock::now();
  gui_test::ChildProcess child({.argv = {program}, .env = env, .output_dir = home.root()});
  if (!child.wait_for_output("REPORT loaded", 30s)) {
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

void print_row(const char* name, double value, double baseline, bench::Goal goal) {
  std::printf("%-28s %10.1f %10.1f %7.2f  %s\n", name, value, baseline, value / baseline,
              goal.verdict(value / baseline).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 7;
  std::vector<double> program_ms, program_rss, bare_ms, bare_rss;
  const gui_test::ScratchHome program_home, bare_home;
  for (int i = -1; i < rounds; ++i) {  // round -1 warms the caches up
    Sample s, b;
    if (!measure(PARLIMO_PROGRAM, program_home, s) || !measure(BARE_PROGRAM, bare_home, b))
      return 1;
    if (i < 0) continue;
    program_ms.push_back(s.start_ms);
    program_rss.push_back(s.rss_mib);
    bare_ms.push_back(b.start_ms);
    bare_rss.push_back(b.rss_mib);
  }
  std::printf("%-28s %10s %10s %7s  (%d rounds)\n", "name", "value", "baseline", "ratio", rounds);
  print_row("start_to_load_ms (median)", median(program_ms), median(bare_ms),
            bench::Goal::most(1.2));
  print_row("ui_process_rss_mib (median)", median(program_rss), median(bare_rss),
            bench::Goal::most(1.2));
  return 0;
}
