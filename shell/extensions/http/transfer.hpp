#pragma once
// One request of the page from "fetch" to the end of its body: the redirect hops, the
// response head, the streamed body and cancellation.
//
// Threads: `send`, `read_body` and `cancel` come from the main thread; everything that
// touches libcurl runs on the worker thread; the page's answers leave from either.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/extensions/http/body_buffer.hpp"
#include "shell/extensions/http/curl_worker.hpp"
#include "shell/extensions/http/data_url.hpp"
#include "shell/extensions/http/fetch_request.hpp"
#include "shell/extensions/http/http_url.hpp"
#include "shell/extensions/http/response_head.hpp"
#include "shell/extensions/http/trust_store.hpp"
#include "shell/extensions/http/url_check.hpp"

namespace shell::http {

inline constexpr std::string_view kCancelled = "Request cancelled";

class Transfer final : public CurlWorker::Job, public std::enable_shared_from_this<Transfer> {
 public:
  // What all transfers of one extension share; it outlives them.
  struct Context {
    CurlWorker& worker;
    const TrustStore& trust;
    const UrlCheck& url_check;
  };

  // `target`: the request's URL as the scope admitted it, `reading` libcurl's own parse of it
  // (curl_reading). `release`: called once when the page can no longer use the transfer's ids.
  static std::shared_ptr<Transfer> network(Context context, FetchRequest request,
                                           FetchTarget target, CurlUrl reading,
                                           std::vector<const GrantEntry*> grants,
                                           std::uint64_t body_id, std::function<void()> release);
  static std::shared_ptr<Transfer> local(Context context, std::string url, DataUrl data,
                                         std::uint64_t body_id, std::function<void()> release);
  ~Transfer() override;

  std::uint64_t body_id() const { return body_id_; }

  // Answers {status, statusText, url, headers, rid} once the final response's head is in,
  // or the failure.
  void send(Responder responder);
  void read_body(Responder responder);
  // A waiting "send" or body read is refused with "Request cancelled"; the connection closes.
  void cancel();

  // CurlWorker::Job
  void on_done(CURLcode result) override;
  void on_stop() override;

 private:
  Transfer(Context context, std::uint64_t body_id, std::function<void()> release);

  static std::size_t header_callback(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t write_callback(char* data, std::size_t size, std::size_t n, void* self);
  std::size_t on_header(std::string_view line);
  std::size_t on_body(std::string_view bytes);

  // Worker thread.
  void start_hop();
  std::optional<std::string> configure_hop();
  void follow_redirect();
  void resume();
  void drop_handle();
  void fail_send(std::string error);
  std::string describe(CURLcode result) const;

  // Any thread.
  void deliver_head(ResponseHead head, const std::string& url);
  void stop(const std::string& reason);
  void release();

  Context context_;
  const std::uint64_t body_id_;
  const std::function<void()> release_;
  std::unique_ptr<BodyBuffer> body_;

  // Set at creation, then the worker's.
  FetchRequest request_;
  std::vector<const GrantEntry*> grants_;
  FetchTarget target_;  // the current hop's (for a data: URL, only its text)
  CurlUrl reading_;     // libcurl's parse of target_.url, which libcurl fetches
  std::optional<DataUrl> data_;
  std::uint32_t redirects_ = 0;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  ResponseHeadReader head_reader_;
  bool head_delivered_ = false;
  std::optional<std::pair<long, std::string>> redirect_;  // status and Location

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  bool sent_ = false;
  bool released_ = false;
  std::optional<Responder> send_responder_;
};

}  // namespace shell::http
