#pragma once
// Uses up every file descriptor the process may open, for as long as it lives, so that the
// next socket() or accept() fails with "Too many open files". The soft limit is lowered first
// so that filling is quick; both are restored afterwards.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tor_test {

class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, highest_open() + 16);
    setrlimit(RLIMIT_NOFILE, &lowered);
    // Other threads may still hold a descriptor for a moment (and then free it): fill again
    // until a few rounds in a row find nothing left.
    for (int quiet_rounds = 0; quiet_rounds < 3;) {
      const std::size_t before = held_.size();
      refill();
      quiet_rounds = held_.size() == before ? quiet_rounds + 1 : 0;
      usleep(20000);
    }
  }
  // Takes whatever descriptors were freed since, so that the next one asked for fails again.
  void refill() {
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorExhaustion() { release(); }
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  std::size_t held() const { return held_.size(); }

 private:
  static rlim_t highest_open() {
    int highest = 2;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (dirent* entry = readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
      closedir(dir);
    }
    return static_cast<rlim_t>(highest);
  }

  rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace tor_test
