/*
 * Serves the page's five fetch commands by turning each request into a Transfer and keeping the
 * ids the page holds for it. "fetch" reads the request, checks its URL against the scope and
 * confirms that libcurl parses it the same way. It then takes a fresh pair of request and body ids
 * and stores the Transfer under the request id. "fetch_send" files the same Transfer under its
 * body id before starting it; body reads and cancels only look ids up, and the Transfer's release
 * closure drops both ids. Cookies are loaded onto the worker during init and written back by
 * save_cookies, which the worker calls.
 */
#include "shell/extensions/http/http_extension.hpp"

#include <ctime>
#include <mutex>
#include <unordered_map>

#include "build_settings.hpp"
#include "shell/core/path_resolver.hpp"
#include "shell/extensions/http/cookie_file.hpp"
#include "shell/extensions/http/curl_worker.hpp"
#include "shell/extensions/http/data_url.hpp"
#include "shell/extensions/http/fetch_request.hpp"
#include "shell/extensions/http/http_url.hpp"
#include "shell/extensions/http/transfer.hpp"
#include "shell/extensions/http/trust_store.hpp"

namespace shell {

using http::read_rid;
using http::Transfer;

namespace {

// The ids the page holds: requests from "fetch" and response bodies from "fetch_send".
class TransferTable {
 public:
  // A request id and the id its response body will have.
  std::pair<std::uint64_t, std::uint64_t> next_ids() {
    std::lock_guard lock(mutex_);
    const std::uint64_t first = next_;
    // Steps by two from 1, so the pairs run {1, 2}, {3, 4}, ...: request ids are odd, body ids
    // even, and no id is ever handed out twice.
    next_ += 2;
    return {first, first + 1};
  }
  void add_request(std::uint64_t id, std::shared_ptr<Transfer> t) {
    std::lock_guard lock(mutex_);
    requests_.emplace(id, std::move(t));
  }
  void add_body(std::uint64_t id, std::shared_ptr<Transfer> t) {
    std::lock_guard lock(mutex_);
    bodies_.emplace(id, std::move(t));
  }
  std::shared_ptr<Transfer> request(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(id);
    return it == requests_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Transfer> body(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = bodies_.find(id);
    return it == bodies_.end() ? nullptr : it->second;
  }
  void forget(std::uint64_t request_id, std::uint64_t body_id) {
    std::shared_ptr<Transfer> request, body;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    // Either id may be missing: the body id only appears after "fetch_send", and a second call
    // finds nothing to erase.
    if (auto it = requests_.find(request_id); it != requests_.end()) {
      request = std::move(it->second);
      requests_.erase(it);
    }
    if (auto it = bodies_.find(body_id); it != bodies_.end()) {
      body = std::move(it->second);
      bodies_.erase(it);
    }
  }

 private:
  std::mutex mutex_;
  // The next request id; always odd.
  std::uint64_t next_ = 1;
  // A Transfer sits here from "fetch" until it releases, and after "fetch_send" it is also in
  // bodies_ under its body id.
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> requests_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> bodies_;
};

}  // namespace

struct HttpExtension::State {
  // The worker is given save_cookies as its callback; it may call it before init's posted task has
  // set cookie_file.
  State() : worker([this] { save_cookies(); }) {}

  UrlCheck url_check;
  std::string extra_ca_file;
  http::TrustStore trust;
  TransferTable table;
  // The worker's: where the cookies go, and what the file holds now.
  std::optional<http::CookieFile> cookie_file;
  std::string saved_cookies;
  // Declared last: stopped first, while everything its transfers use is still there.
  http::CurlWorker worker;

  Transfer::Context context() { return {worker, trust, url_check}; }

  // Writes only when the persistent cookies differ from what the file last held, so an unchanged
  // jar costs no write; before init's task runs, cookie_file is unset and nothing happens.
  void save_cookies() {
    if (!cookie_file) return;
    std::string text = http::persistent_cookie_text(worker.cookies(), std::time(nullptr));
    if (text == saved_cookies) return;
    // A failed write leaves the old file; the next change tries again.
    if (cookie_file->write(text)) saved_cookies = std::move(text);
  }

  void fetch(CommandCall& call);
  void send(CommandCall& call);
  void read_body(CommandCall& call);
  void cancel(CommandCall& call, bool body);
};

HttpExtension::HttpExtension(UrlCheck url_check, HttpExtensionOptions options)
    : state_(std::make_unique<State>()) {
  // Without a check nothing reaches the network.
  state_->url_check = url_check ? std::move(url_check) : scope_url_check(nullptr);
  // A set option wins even when it is the empty string; only an unset one falls back to the build
  // setting.
  state_->extra_ca_file =
      options.extra_ca_file.value_or(std::string(build_settings::extra_ca_file));
}

HttpExtension::~HttpExtension() = default;

// The trust store and the cookie file are read here on the calling thread, so a failure fails
// init; feeding the cookies to libcurl is left to the worker thread.
std::expected<void, std::string> HttpExtension::init(const Json&, const ExtensionHost& host) {
  auto trust = http::TrustStore::load(state_->extra_ca_file);
  if (!trust) return std::unexpected(trust.error());
  state_->trust = std::move(*trust);

  auto folder = cache_dir(host.identifier);
  if (!folder) return std::unexpected("unable to find the cookie folder: " + folder.error());
  auto file = http::CookieFile::open(*folder);
  if (!file) return std::unexpected(file.error());
  auto lines = file->read_lines();
  if (!lines) return std::unexpected(lines.error());

  // cookie_file is set last, so save_cookies stays idle until every line is added; saved_cookies
  // starts as the freshly loaded jar, so the first save writes only if something changed.
  state_->worker.post([s = state_.get(), file = std::move(*file), lines = std::move(*lines)] {
    for (const auto& line : lines) s->worker.add_cookie(line);
    s->saved_cookies = http::persistent_cookie_text(s->worker.cookies(), std::time(nullptr));
    s->cookie_file = file;
  });
  return {};
}

// Exact command names only; the bool given to cancel picks the body table or the request table.
void HttpExtension::handle(std::string_view command, CommandCall call) {
  if (command == "fetch") return state_->fetch(call);
  if (command == "fetch_send") return state_->send(call);
  if (command == "fetch_read_body") return state_->read_body(call);
  if (command == "fetch_cancel") return state_->cancel(call, false);
  if (command == "fetch_cancel_body") return state_->cancel(call, true);
  call.responder.reject("Command " + std::string(command) + " not found");
}

void HttpExtension::State::fetch(CommandCall& call) {
  // call.args must hold a JSON object with "clientConfig"; any other kind of argument is refused
  // the same way.
  const Json* args = std::get_if<Json>(&call.args);
  if (!args || !args->is_object() || !args->contains("clientConfig"))
    return call.responder.reject("invalid arguments for fetch: missing clientConfig");
  auto request = http::read_fetch_request(args->at("clientConfig"));
  if (!request) return call.responder.reject(request.error());

  // No base URL for the page's own request; a redirect passes the previous URL as the base
  // instead.
  auto target = url_check(call.grants, request->url, {});
  if (!target) return call.responder.reject(target.error());
  // Before the page holds an id: libcurl must read the URL as the scope did.
  http::CurlUrl reading;
  // A data: URL never reaches libcurl, so only network targets get libcurl's parse.
  if (target->network()) {
    auto checked = http::curl_reading(*target, request->url);
    if (!checked) return call.responder.reject(checked.error());
    reading = std::move(*checked);
  }

  // A data: URL that fails to decode below leaves this pair unused; nothing is stored under either
  // id.
  const auto [request_id, body_id] = table.next_ids();
  // Handed to the Transfer, which runs it to drop both of its ids from the table.
  auto release = [this, request_id = request_id, body_id = body_id] {
    table.forget(request_id, body_id);
  };
  std::shared_ptr<Transfer> transfer;
  if (!target->network()) {
    auto data = http::decode_data_url(request->url);
    if (!data) return call.responder.reject(data.error());
    transfer = Transfer::local(context(), request->url, std::move(*data), body_id, release);
  } else {
    // The request, target, parse and grants move into the Transfer; call.grants is not used after
    // this.
    transfer = Transfer::network(context(), std::move(*request), std::move(*target),
                                 std::move(reading), std::move(call.grants), body_id, release);
  }
  // Stored before the id is resolved, so a "fetch_send" sent right after the answer finds it.
  table.add_request(request_id, std::move(transfer));
  call.responder.resolve(request_id);
}

void HttpExtension::State::send(CommandCall& call) {
  const auto rid = read_rid(call, "fetch_send");
  if (!rid) return call.responder.reject(rid.error());
  auto transfer = table.request(*rid);
  if (!transfer) return call.responder.reject("request " + std::to_string(*rid) + " not found");
  // Known before the answer can reach the page, which reads the body right after it.
  table.add_body(transfer->body_id(), transfer);
  transfer->send(std::move(call.responder));
}

void HttpExtension::State::read_body(CommandCall& call) {
  const auto rid = read_rid(call, "fetch_read_body");
  if (!rid) return call.responder.reject(rid.error());
  // Only body ids are found here; a request id gives "response body ... not found".
  auto transfer = table.body(*rid);
  if (!transfer)
    return call.responder.reject("response body " + std::to_string(*rid) + " not found");
  transfer->read_body(std::move(call.responder));
}

void HttpExtension::State::cancel(CommandCall& call, bool body) {
  const auto rid = read_rid(call, body ? "fetch_cancel_body" : "fetch_cancel");
  if (!rid) return call.responder.reject(rid.error());
  // Cancelling what has ended already is not an error: the page cannot know the timing.
  if (auto transfer = body ? table.body(*rid) : table.request(*rid)) transfer->cancel();
  // Unknown and already released ids resolve null just like live ones.
  call.responder.resolve(nullptr);
}

}  // namespace shell
