/*
 * Ends retired tors on one background thread, started lazily: add queues a Job, and loop runs the
 * jobs in order outside the lock. stop, run at exit, lets the loop drain the queue before the
 * thread returns and is joined.
 */
#include "tor/client/reaper.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tor::client {
namespace {

struct Job {
  std::unique_ptr<TorProcess> process;
  std::shared_ptr<ClientFiles> files;

  void run() {
    // The process is finished and dropped before files, so the directory lock outlives the tor
    // that used it.
    if (process) process->finish();
    process.reset();
    files.reset();
  }
};

class Reaper {
 public:
  // Never destroyed: a tor may be retired while other static objects are torn down.
  static Reaper& instance() {
    static Reaper* reaper = [] {
      auto* created = new Reaper;
      std::atexit([] { instance().stop(); });
      return created;
    }();
    return *reaper;
  }

  void add(Job job) {
    std::unique_lock lock(mutex_);
    // After stop no thread takes jobs, so the job runs on the caller's thread.
    if (stopped_) {
      lock.unlock();
      job.run();
      return;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Woken while jobs remain, the loop keeps going even when stopping, and it returns only once
      // the queue is empty.
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job.run();
      lock.lock();
    }
  }

  void stop() {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      stopped_ = true;
      thread = std::move(thread_);
      wake_.notify_one();
    }
    if (thread.joinable()) thread.join();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

void retire(std::unique_ptr<TorProcess> process, std::shared_ptr<ClientFiles> files) {
  Reaper::instance().add(Job{std::move(process), std::move(files)});
}

}  // namespace tor::client
