/*
 * Carries one fetch from "fetch_send" to the end of its body. A network fetch runs hop by hop on
 * the worker thread, with a fresh libcurl easy handle per hop, and follows redirects itself after
 * the scope has checked each target; a data: URL answers at once from memory. send keeps the
 * responder, which deliver_head resolves with the first final head or which fail_send or stop
 * rejects. Body bytes go through a BodyBuffer that pauses libcurl when it is full. The page's
 * thread and the worker share cancelled_, sent_, released_ and send_responder_; release_ runs at
 * most once to drop the ids.
 */
#include "shell/extensions/http/transfer.hpp"

#include <strings.h>

#include <algorithm>

#include "shell/extensions/http/http_url.hpp"
#include "shell/extensions/http/redirect_rule.hpp"

namespace shell::http {
namespace {

// At most this much of a body waits in memory for the page; libcurl pauses beyond it.
constexpr std::size_t kBufferLimit = 1 << 20;
// The most one "fetch_read_body" answer carries.
constexpr std::size_t kChunkSize = 256 << 10;

// ASCII case-insensitive, exact length: "Expect" matches "expect".
bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() &&
           strncasecmp(h.first.data(), name.data(), name.size()) == 0;
  });
}

long curl_proxy_type(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::http:
      return CURLPROXY_HTTP;
    case ProxyKind::https:
      return CURLPROXY_HTTPS;
    case ProxyKind::socks4:
      return CURLPROXY_SOCKS4;
    case ProxyKind::socks4a:
      return CURLPROXY_SOCKS4A;
    case ProxyKind::socks5:
      return CURLPROXY_SOCKS5;
    case ProxyKind::socks5_hostname:
      return CURLPROXY_SOCKS5_HOSTNAME;
  }
  // Reached only by a value outside the enumerators.
  return CURLPROXY_HTTP;
}

std::string_view scheme_name(FetchScheme scheme) {
  return scheme == FetchScheme::https ? "https" : "http";
}

// Decides whether credential headers survive a redirect.
bool same_origin(const FetchTarget& a, const FetchTarget& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

Transfer::Transfer(Context context, std::uint64_t body_id, std::function<void()> release)
    : context_(context), body_id_(body_id), release_(std::move(release)) {}

Transfer::~Transfer() {
  // Only reached with a handle when the worker never got to run it.
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

std::shared_ptr<Transfer> Transfer::network(Context context, FetchRequest request,
                                            FetchTarget target, CurlUrl reading,
                                            std::vector<const GrantEntry*> grants,
                                            std::uint64_t body_id, std::function<void()> release) {
  std::shared_ptr<Transfer> t(new Transfer(context, body_id, std::move(release)));
  t->request_ = std::move(request);
  t->target_ = std::move(target);
  t->reading_ = std::move(reading);
  t->grants_ = std::move(grants);
  // The buffer's callbacks hold weak pointers: body_ belongs to the Transfer, so a strong one
  // would form a cycle that never frees it.
  std::weak_ptr<Transfer> weak = t;
  t->body_ = std::make_unique<BodyBuffer>(
      kBufferLimit, kChunkSize,
      [weak] {
        // resume runs on the worker thread, which owns the easy handle.
        if (auto self = weak.lock()) self->context_.worker.post([self] { self->resume(); });
      },
      [weak] {
        if (auto self = weak.lock()) self->release();
      });
  return t;
}

std::shared_ptr<Transfer> Transfer::local(Context context, std::string url, DataUrl data,
                                          std::uint64_t body_id, std::function<void()> release) {
  std::shared_ptr<Transfer> t(new Transfer(context, body_id, std::move(release)));
  t->target_.url = std::move(url);
  t->data_ = std::move(data);
  std::weak_ptr<Transfer> weak = t;
  // No resume callback: a data: body is never paused.
  t->body_ = std::make_unique<BodyBuffer>(kBufferLimit, kChunkSize, nullptr, [weak] {
    if (auto self = weak.lock()) self->release();
  });
  return t;
}

void Transfer::send(Responder responder) {
  {
    std::lock_guard lock(mutex_);
    // A cancel that came first wins; otherwise only the first send gets through and stores its
    // responder.
    if (cancelled_) {
      responder.reject(std::string(kCancelled));
      return;
    }
    if (sent_) {
      responder.reject("the request has been sent already");
      return;
    }
    sent_ = true;
    send_responder_ = std::move(responder);
  }
  // A data: URL answers 200 "OK" with its MIME type as content-type, on the calling thread.
  if (data_) {
    ResponseHead head;
    head.status = 200;
    head.status_text = "OK";
    head.headers.emplace_back("content-type", data_->mime_type);
    deliver_head(std::move(head), target_.url);
    // A data: URL's body is in memory already; the bound is for what the network sends.
    body_->push(data_->body);
    body_->finish();
    return;
  }
  // A network hop starts on the worker thread; the shared pointer keeps the Transfer alive until
  // the task runs.
  context_.worker.post([self = shared_from_this()] { self->start_hop(); });
}

void Transfer::read_body(Responder responder) { body_->read(std::move(responder)); }

// The page sees the rejection at once; the handle is dropped on the worker thread because only
// that thread touches it.
void Transfer::cancel() {
  stop(std::string(kCancelled));
  context_.worker.post([self = shared_from_this()] { self->drop_handle(); });
}

void Transfer::stop(const std::string& reason) {
  std::optional<Responder> waiting;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Taken out under the lock and rejected outside it, so a responder is answered only once even
    // when stop and deliver_head race.
    waiting = std::exchange(send_responder_, std::nullopt);
  }
  if (waiting) waiting->reject(reason);
  body_->cancel(reason);
  release();
}

void Transfer::release() {
  {
    std::lock_guard lock(mutex_);
    // A second call finds released_ set and returns, so the table forgets the ids only once.
    if (std::exchange(released_, true)) return;
  }
  if (release_) release_();
}

void Transfer::deliver_head(ResponseHead head, const std::string& url) {
  std::optional<Responder> responder;
  {
    std::lock_guard lock(mutex_);
    // Only the first call finds a responder; a later head, or one after stop, is dropped.
    responder = std::exchange(send_responder_, std::nullopt);
  }
  if (!responder) return;
  Json headers = Json::array();
  for (auto& [name, value] : head.headers) headers.push_back(Json::array({name, value}));
  responder->resolve(Json{{"status", head.status},
                          {"statusText", head.status_text},
                          {"url", url},
                          {"headers", std::move(headers)},
                          {"rid", body_id_}});
}

// The handle goes first; the page's waiting send gets the real error, while the body gets
// kCancelled.
void Transfer::fail_send(std::string error) {
  drop_handle();
  std::optional<Responder> responder;
  {
    std::lock_guard lock(mutex_);
    responder = std::exchange(send_responder_, std::nullopt);
  }
  if (responder) responder->reject(std::move(error));
  body_->cancel(std::string(kCancelled));
  release();
}

// --- worker thread ---------------------------------------------------------------------------

void Transfer::start_hop() {
  // A hop posted before a cancel does not start.
  if (cancelled_) return;
  // A fresh handle per hop (connections stay pooled in the multi handle): resetting one
  // leaks libcurl's cookie file list.
  drop_handle();
  if (!(easy_ = curl_easy_init())) return fail_send("out of memory");
  head_reader_ = ResponseHeadReader{};
  redirect_.reset();
  if (auto error = configure_hop()) return fail_send(std::move(*error));
  context_.worker.start(easy_, shared_from_this());
}

std::optional<std::string> Transfer::configure_hop() {
  CURL* e = easy_;
  // Cleared so describe reports only this hop's detail.
  error_[0] = '\0';
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
  // NOSIGNAL keeps libcurl from using signals, which a worker thread cannot rely on.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The very parse that was compared with the scope's: libcurl reads nothing of its own.
  if (curl_easy_setopt(e, CURLOPT_CURLU, reading_.get()) != CURLE_OK)
    return "invalid URL: " + target_.url;
  // Even this handle's own parse may only reach http or https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are ours to follow: each target goes through the scope first.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SHARE, context_.worker.share());
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the cookie engine, fed from the share
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  // A proxy's CONNECT reply does not reach on_header, so the head reader sees only the server's
  // head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  context_.trust.apply(e);

  const std::string& method = request_.method;
  // For example, a POST with no body still sends an empty one of size 0, and a DELETE with a body
  // sends it under CUSTOMREQUEST "DELETE".
  const bool body_method = method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request_.body || body_method) {
    // libcurl reads the body in place: request_ outlives the hop.
    const char* data = request_.body ? request_.body->data() : "";
    const auto size = static_cast<curl_off_t>(request_.body ? request_.body->size() : 0);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist_free_all(std::exchange(header_list_, nullptr));
  auto add = [this](const std::string& line) {
    // When an append fails, the list stays as it was and that one header is left out.
    if (curl_slist* next = curl_slist_append(header_list_, line.c_str())) header_list_ = next;
  };
  for (const auto& [name, value] : request_.headers)
    add(value.empty() ? name + ";" : name + ": " + value);  // "name;" sends an empty value
  // No "Expect: 100-continue" round trip, and no form type the page did not ask for.
  if (!has_header(request_.headers, "expect")) add("Expect:");
  if (!has_header(request_.headers, "content-type")) add("Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);

  // Only set when the page gave one; otherwise libcurl's default applies.
  if (request_.connect_timeout_ms)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, *request_.connect_timeout_ms);

  // Chosen by this hop's scheme, so a redirect from http to https can change the proxy.
  if (const Proxy* proxy = select_proxy(request_.proxy, scheme_name(target_.scheme))) {
    if (curl_easy_setopt(e, CURLOPT_PROXY, proxy->url.c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_PROXYTYPE, curl_proxy_type(proxy->kind)) != CURLE_OK)
      return "invalid proxy: libcurl does not take this proxy";
    if (proxy->username) curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy->username->c_str());
    if (proxy->password) curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy->password->c_str());
    // An empty no_proxy lets no host bypass the proxy.
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy->no_proxy.c_str());
  } else {
    // No proxy means a direct connection: the environment's proxy variables do not apply.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  return std::nullopt;
}

std::size_t Transfer::header_callback(char* data, std::size_t size, std::size_t n, void* self) {
  // self is the Transfer given as HEADERDATA or WRITEDATA; size * n is the byte count libcurl
  // hands over.
  return static_cast<Transfer*>(self)->on_header(std::string_view(data, size * n));
}

std::size_t Transfer::write_callback(char* data, std::size_t size, std::size_t n, void* self) {
  return static_cast<Transfer*>(self)->on_body(std::string_view(data, size * n));
}

std::size_t Transfer::on_header(std::string_view line) {
  // A return other than the line's size makes libcurl abort the hop.
  if (cancelled_) return 0;
  if (head_delivered_ || redirect_) return line.size();  // trailers, or a redirect's rest
  if (!head_reader_.add_line(line)) return line.size();
  const ResponseHead& head = head_reader_.head();
  // Interim heads are skipped; the next status line starts a new head in the reader.
  if (head.status >= 100 && head.status < 200) return line.size();  // an interim response

  if (std::any_of(head.headers.begin(), head.headers.end(),
                  [](const auto& h) { return h.first == "set-cookie"; }))
    context_.worker.request_after_round();
  const std::string_view location = head.header("location");
  // With max_redirections 0, or a 3xx with no Location, the 3xx is delivered to the page as the
  // answer.
  if (is_redirect_status(head.status) && request_.max_redirections > 0 && !location.empty()) {
    redirect_.emplace(head.status, std::string(location));
    return line.size();
  }
  // Marked before delivery so later header lines, such as trailers, pass through untouched.
  head_delivered_ = true;
  deliver_head(head_reader_.take(), target_.url);
  return line.size();
}

std::size_t Transfer::on_body(std::string_view bytes) {
  // A redirect's own body is of no use: end that hop at once.
  if (cancelled_ || redirect_) return CURL_WRITEFUNC_ERROR;
  // On a false push libcurl pauses and keeps these bytes, handing them over again after resume.
  return body_->push(bytes) ? bytes.size() : CURL_WRITEFUNC_PAUSE;
}

void Transfer::on_done(CURLcode result) {
  // Redirect is checked before the result, so the error that on_body forced on a redirect hop
  // counts as no failure.
  if (cancelled_) return drop_handle();
  if (redirect_) return follow_redirect();
  if (!head_delivered_) {
    return fail_send(result == CURLE_OK ? std::string("the server sent no response")
                                        : describe(result));
  }
  drop_handle();
  if (result == CURLE_OK)
    body_->finish();
  else
    body_->fail(describe(result));
}

void Transfer::follow_redirect() {
  // Cleared here so a later on_done cannot follow the same Location twice.
  const auto [status, location] = *std::exchange(redirect_, std::nullopt);
  const std::string prefix = "error following redirect: ";
  // redirects_ counts the redirects already followed; with max_redirections 2, the third one fails
  // here.
  if (redirects_ >= request_.max_redirections) return fail_send(prefix + "too many redirects");
  // The Location is resolved against the current URL and checked with the grants of the original
  // call.
  auto target = context_.url_check(grants_, location, target_.url);
  if (!target) return fail_send(prefix + target.error());
  if (!target->network()) return fail_send(prefix + "scheme data not supported");
  auto reading = curl_reading(*target, location);
  if (!reading) return fail_send(prefix + reading.error());

  const RedirectedRequest next = redirected_request(status, request_.method);
  if (!next.keeps_body) request_.body.reset();
  // Runs before target_ is replaced, since same_origin compares the old target with the new one.
  adjust_redirect_headers(request_.headers, !next.keeps_body, !same_origin(target_, *target));
  request_.method = next.method;
  drop_handle();  // it still points at the old reading
  target_ = std::move(*target);
  reading_ = std::move(*reading);
  ++redirects_;
  start_hop();
}

void Transfer::resume() {
  // No handle means the hop is over, so a late resume does nothing.
  if (easy_ && !cancelled_) curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void Transfer::drop_handle() {
  if (!easy_) return;
  // The worker forgets the handle before it is freed, and the header list goes with it because
  // libcurl reads it until then.
  context_.worker.abandon(easy_);
  curl_easy_cleanup(std::exchange(easy_, nullptr));
  curl_slist_free_all(std::exchange(header_list_, nullptr));
}

void Transfer::on_stop() {
  drop_handle();
  // The handle is gone before stop rejects the page, so no further callbacks reach this Transfer.
  stop(std::string(kCancelled));
}

// libcurl's text for the code, then ": " and the error buffer's detail when this hop filled it.
std::string Transfer::describe(CURLcode result) const {
  std::string text = curl_easy_strerror(result);
  if (error_[0] != '\0') {
    text += ": ";
    text += error_;
  }
  return text;
}

}  // namespace shell::http
