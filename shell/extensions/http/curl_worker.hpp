#pragma once
// One thread that drives a libcurl multi handle. Every libcurl call of the extension happens
// on it; other threads hand it work with `post`.

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace shell::http {

class CurlWorker {
 public:
  // What the worker drives: told when libcurl is done with its handle, or when the worker
  // stops while the handle is still in flight.
  class Job {
   public:
    virtual ~Job() = default;
    virtual void on_done(CURLcode result) = 0;
    virtual void on_stop() = 0;
  };

  // `after_round` runs on the worker thread after each round of transfers in which
  // `request_after_round` was called.
  explicit CurlWorker(std::function<void()> after_round);
  // Stops the thread; jobs still in flight are told `on_stop` first.
  ~CurlWorker();
  CurlWorker(const CurlWorker&) = delete;
  CurlWorker& operator=(const CurlWorker&) = delete;

  // Any thread: runs `task` on the worker thread, in posting order.
  void post(std::function<void()> task);

  // Worker thread only. Every transfer's handle uses this share: one cookie store.
  CURLSH* share() const { return share_; }
  // The store's cookies, one Netscape-format line each; and one such line added to it.
  std::vector<std::string> cookies();
  void add_cookie(const std::string& line);
  // Adds the handle to the multi handle; `job` is told when it is done. The handle is
  // removed from the multi handle before `on_done` runs.
  void start(CURL* easy, std::shared_ptr<Job> job);
  // Removes a handle that is still in flight; its job is not told.
  void abandon(CURL* easy);
  void request_after_round() { after_round_due_ = true; }

 private:
  void run();
  void run_posted();
  void collect_done();

  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  CURL* jar_ = nullptr;  // never performed: a way to reach the shared cookie store
  std::unordered_map<CURL*, std::shared_ptr<Job>> jobs_;
  const std::function<void()> after_round_;
  bool after_round_due_ = false;

  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace shell::http
