/*
 * Connects one webview's page to the command router. ipc_page_script builds the start-of-document
 * script from three fixed pieces placed around the channel name and the run key. The constructor
 * puts that script and a reply-capable message handler on a new content manager. Each message
 * reaches receive through on_message. Calls without the matching key are held unanswered,
 * malformed ones are rejected, and the rest go to the router with a Responder. A Responder encodes
 * its answer on whatever thread calls it, then hands the WebKit reply to the main thread, where
 * the page's promise is settled and the WebKit objects are released.
 */
#include "shell/gtk/ipc_bridge.hpp"

#include <cstdio>

#include "shell/core/app_origin.hpp"
#include "shell/core/ipc_message.hpp"
#include "shell/gtk/callback_guard.hpp"
#include "shell/gtk/main_thread.hpp"

namespace shell::gtk {
namespace {

// Everything the script uses after page code may have run is captured first; the key appears
// only inside string concatenation, where no page hook can observe it.
constexpr std::string_view script_head = R"js((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.)js";
// The channel name ends the head's `messageHandlers.` expression. This piece closes that statement
// and opens the key's string literal, which the body then closes. With channel "shell_ipc" the
// script reads `const channel = window.webkit.messageHandlers.shell_ipc;` followed by `const key =
// "<key>";`.
constexpr std::string_view script_key = R"js(;
  const key = ")js";
// Binary arguments go as base64 in "raw", built 32768 bytes per fromCharCode call. Other arguments
// go as JSON in "args": undefined becomes {} and an unserialisable value becomes null, so
// invoke("ping") posts {"key":…,"cmd":"ping","args":{}}. A reply settles the promise only as
// [true, value] or [false, error]; anything else rejects.
constexpr std::string_view script_body = R"js(";
  const post = channel.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const Promise_ = Promise;
  const then = Promise.prototype.then;
  const isArray = Array.isArray;
  const ArrayBuffer_ = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const Uint8Array_ = Uint8Array;
  const subarray = Uint8Array.prototype.subarray;
  const fromCharCode = String.fromCharCode;
  const String_ = String;
  const btoa_ = window.btoa;

  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    return apply(btoa_, window, [text]);
  };

  const message = (cmd, args) => {
    const name = stringify(String_(cmd));
    if (args instanceof ArrayBuffer_ || isView(args)) {
      const bytes = args instanceof ArrayBuffer_
          ? new Uint8Array_(args) : new Uint8Array_(args.buffer, args.byteOffset, args.byteLength);
      return '{"key":"' + key + '","cmd":' + name + ',"raw":"' + base64(bytes) + '"}';
    }
    const text = args === undefined ? "{}" : stringify(args);
    return '{"key":"' + key + '","cmd":' + name + ',"args":' + (text === undefined ? "null" : text) + "}";
  };

  const invoke = (cmd, args) => new Promise_((resolve, reject) => {
    let body;
    try {
      body = message(cmd, args);
    } catch (error) {
      reject(error);
      return;
    }
    apply(then, apply(post, channel, [body]), [
      (reply) => {
        if (isArray(reply) && reply[0] === true) resolve(reply[1]);
        else if (isArray(reply) && reply[0] === false) reject(reply[1]);
        else reject("the shell gave no answer");
      },
      (error) => reject(error),
    ]);
  });

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

// Holds one reference to the WebKit reply and one to the JS context the message's value came from.
// The context is needed later to turn the JSON answer back into a page value.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// WebKit objects are released on the main thread only, wherever the last answer holder ends.
std::shared_ptr<PendingReply> hold_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Both references are taken before any thread hand-off, so the objects stay alive for as long as
  // the command runs.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // The deleter runs wherever the last shared_ptr copy is dropped, which can be a runtime thread.
  // In that case it queues the delete on the main thread instead of unreffing there.
  return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) {
    if (on_main_thread())
      delete p;
    else
      run_on_main_thread([p] { delete p; });
  });
}

Responder responder_for(std::shared_ptr<PendingReply> pending) {
  // The Responder and its queued task each own a copy of the holder, so the reply lives until both
  // are gone.
  return Responder([pending = std::move(pending)](Reply reply) {
    // Encoding happens on the answering thread; only the finished text crosses to the main thread.
    std::string text = encode_ipc_reply(reply);
    run_on_main_thread([pending, text = std::move(text)] {
      // The JSON is parsed in the context of the original message. Text that does not parse
      // reaches the page as an error message instead of a value.
      JSCValue* value = jsc_value_new_from_json(pending->context, text.c_str());
      if (!value) {
        webkit_script_message_reply_return_error_message(pending->reply, "unreadable answer");
        return;
      }
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  });
}

// Only a JS string yields text; any other value gives the empty string, which read_ipc_request
// then examines like any other text.
std::string text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

}  // namespace

// The 128 spare bytes cover the channel name and a short key; a longer key only costs a
// reallocation.
std::string ipc_page_script(std::string_view key) {
  std::string script;
  script.reserve(script_head.size() + script_body.size() + 128);
  script += script_head;
  script += ipc_channel;
  script += script_key;
  script += key;
  script += script_body;
  return script;
}

void IpcBridge::ReplyUnref::operator()(WebKitScriptMessageReply* reply) const {
  webkit_script_message_reply_unref(reply);
}

IpcBridge::IpcBridge(const CommandRouter& router, std::string key, std::string window_label,
                     std::string webview_label)
    : router_(router),
      key_(std::move(key)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      manager_(adopt(webkit_user_content_manager_new())) {
  const std::string script_text = ipc_page_script(key_);
  // Injected into the top frame only, at document start, so it runs before that frame's page
  // scripts and captures the built-ins first.
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_.get(), script);
  webkit_user_script_unref(script);

  const std::string channel(ipc_channel);
  // A null world name registers the handler in the default script world, the one where the page
  // script reads window.webkit.messageHandlers.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(),
                                                                         channel.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + channel;
  // The detailed signal name limits the handler to this channel. Because `this` is the user data,
  // the destructor must disconnect before the bridge goes away.
  handler_id_ = g_signal_connect(manager_.get(), signal.c_str(), G_CALLBACK(on_message), this);
}

// Stops on_message from reaching a destroyed bridge if anything else still holds the content
// manager.
IpcBridge::~IpcBridge() { g_signal_handler_disconnect(manager_.get(), handler_id_); }

gboolean IpcBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  guard_callback("a command call", [&] { static_cast<IpcBridge*>(self)->receive(value, reply); });
  return TRUE;  // the reply is ours: answered later, or kept unanswered
}

void IpcBridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The address is read at receipt time, so a page that has navigated is judged by its current
  // URL. Before attach, or with no URI, page_url stays empty.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  std::string page_url = uri ? uri : "";

  auto request = read_ipc_request(text_of(value), key_);
  // A missing key gets no answer at all, only a log line; every other fault is rejected below.
  if (!request && request.error() == IpcFault::missing_key) {
    keep_unanswered(reply);
    std::fprintf(stderr, "shell: ignored a command call without the invoke key from %s\n",
                 page_url.empty() ? "an unknown page" : page_url.c_str());
    return;
  }

  // The holder is made only after the key check, so keyless calls never take the context
  // reference.
  Responder responder = responder_for(hold_reply(value, reply));
  if (!request) {
    responder.reject("invalid command message");
    return;
  }
  // Computed first because page_url is moved into the CommandCall, and the order in which
  // dispatch's arguments are evaluated is unspecified.
  const bool is_local = is_app_url(page_url);
  // The labels are copied because the bridge keeps them for later calls; grants start empty.
  router_.dispatch(CommandCall{.name = std::move(request->command),
                               .args = std::move(request->args),
                               .responder = std::move(responder),
                               .window_label = window_label_,
                               .webview_label = webview_label_,
                               .page_url = std::move(page_url),
                               .grants = {}},
                   is_local);
}

// Held replies form a queue capped at max_unanswered (1024). The 1025th keyless call first
// releases the oldest, whose page call then settles, so the memory held stays bounded.
void IpcBridge::keep_unanswered(WebKitScriptMessageReply* reply) {
  // Released replies resolve the page's promise with nothing; keeping them leaves it pending.
  if (unanswered_.size() >= max_unanswered) unanswered_.pop_front();
  // The queue holds its own reference, dropped through ReplyUnref when the entry is popped or the
  // bridge is destroyed.
  unanswered_.emplace_back(webkit_script_message_reply_ref(reply));
}

}  // namespace shell::gtk
