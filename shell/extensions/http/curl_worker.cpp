/*
 * Runs libcurl on one thread of its own. Other threads queue tasks with post, which also wakes
 * curl_multi_poll. Each pass of run executes the queued tasks, advances the transfers, hands
 * finished ones to their Job and, when requested, runs after_round_. jobs_ and after_round_due_
 * are touched only on the worker thread; posted_ is shared under mutex_. jar_ is never performed:
 * it is an easy handle bound to the share, used to read and add cookies.
 */
#include "shell/extensions/http/curl_worker.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell::http {
namespace {

void ensure_curl_global() {
  // The function-local static initialises libcurl once per process, even with several workers.
  // Failure to initialise aborts the process.
  static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!ready) {
    std::fputs("libcurl cannot be initialised\n", stderr);
    std::abort();
  }
}

}  // namespace

CurlWorker::CurlWorker(std::function<void()> after_round) : after_round_(std::move(after_round)) {
  ensure_curl_global();
  multi_ = curl_multi_init();
  share_ = curl_share_init();
  if (!multi_ || !share_) {
    std::fputs("libcurl cannot create its handles\n", stderr);
    std::abort();
  }
  // Used from this one thread only, so the share needs no lock callbacks.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  jar_ = curl_easy_init();
  if (!jar_) {
    std::fputs("libcurl cannot create its handles\n", stderr);
    std::abort();
  }
  curl_easy_setopt(jar_, CURLOPT_SHARE, share_);
  // The thread starts last, after every handle it uses exists.
  thread_ = std::thread([this] { run(); });
}

CurlWorker::~CurlWorker() {
  // stopping_ is set before the wakeup, so the loop sees it as soon as curl_multi_poll returns.
  // The handles are cleaned up only after join, when the thread no longer uses them.
  stopping_ = true;
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_easy_cleanup(jar_);
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);
}

void CurlWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  curl_multi_wakeup(multi_);
}

std::vector<std::string> CurlWorker::cookies() {
  std::vector<std::string> lines;
  curl_slist* list = nullptr;
  // The returned list belongs to the caller and is freed below, after its lines are copied.
  if (curl_easy_getinfo(jar_, CURLINFO_COOKIELIST, &list) != CURLE_OK) return lines;
  for (const curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
  curl_slist_free_all(list);
  return lines;
}

void CurlWorker::add_cookie(const std::string& line) {
  curl_easy_setopt(jar_, CURLOPT_COOKIELIST, line.c_str());
}

void CurlWorker::start(CURL* easy, std::shared_ptr<Job> job) {
  jobs_[easy] = std::move(job);
  curl_multi_add_handle(multi_, easy);
}

void CurlWorker::abandon(CURL* easy) {
  // Only a handle still present in jobs_ is removed from the multi handle.
  if (jobs_.erase(easy)) curl_multi_remove_handle(multi_, easy);
}

void CurlWorker::run_posted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

void CurlWorker::collect_done() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    auto it = jobs_.find(easy);
    if (it == jobs_.end()) continue;
    // The job is moved into a local before its entry is erased, which keeps it alive through
    // on_done. The entry and the handle are gone before on_done runs, so on_done may start new
    // work.
    auto job = std::move(it->second);
    jobs_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    job->on_done(result);
  }
}

void CurlWorker::run() {
  while (!stopping_) {
    run_posted();
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_done();
    if (after_round_due_) {
      after_round_due_ = false;
      if (after_round_) after_round_();
    }
    // Jobs done above may have posted or started new work: look again before sleeping.
    bool work_waiting;
    {
      std::lock_guard lock(mutex_);
      work_waiting = !posted_.empty();
    }
    // The 1000 ms timeout bounds each sleep even when no wakeup comes.
    if (!work_waiting && !stopping_) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // Tasks posted before the stop still run. After that, every job still in flight gets on_stop.
  run_posted();
  for (auto& [easy, job] : jobs_) {
    curl_multi_remove_handle(multi_, easy);
    job->on_stop();
  }
  jobs_.clear();
  if (after_round_due_ && after_round_) after_round_();
}

}  // namespace shell::http
