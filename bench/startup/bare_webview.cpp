// The baseline: a bare GTK window with a WebKitGTK webview that serves the program's embedded
// frontend on the same custom scheme, and nothing else (no IPC, no extensions, no policy).

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "app/embedded_assets_table.hpp"
#include "shell/core/embedded_assets.hpp"

namespace {

// Set in main before the main loop starts and read by serve; it points at a local of main, which
// outlives gtk_main.
const shell::EmbeddedAssetProvider* provider;

// The first matching ending wins and the match is case-sensitive: "/a.min.js" is text/javascript,
// while "/logo.PNG" falls through to application/octet-stream.
const char* content_type(const std::string& path) {
  static constexpr std::pair<const char*, const char*> types[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},      {".ico", "image/x-icon"},
      {".json", "application/json"}, {".txt", "text/plain"}};
  for (const auto& [ending, type] : types)
    if (path.ends_with(ending)) return type;
  return "application/octet-stream";
}

// Run by GBytes once its last reference is released; it deletes the vector that holds the body's
// storage.
void free_body(gpointer body) { delete static_cast<std::vector<std::uint8_t>*>(body); }

// Answers every app: request from the embedded provider. An empty path or "/" means the index
// page, and a missing file is answered with the index page too.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  auto body = provider->get(path);
  // Reassigning path inside the call makes the content type below follow the file actually served,
  // so the fallback is sent as text/html.
  if (!body) body = provider->get(path = "/index.html");
  const char* type = content_type(path);
  // The body moves onto the heap so its bytes outlive this call; the GBytes below owns it and
  // frees it through free_body.
  auto* owned = new std::vector<std::uint8_t>(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_body, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  // The same type goes both on the response and in its HTTP header set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  // Module scripts on a custom scheme load only with it.
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "app://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main() {
  const shell::EmbeddedAssetProvider assets(parlimo::embedded_assets);
  provider = &assets;
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  // The baseline keeps its web data and cache in its own directories under the user's data and
  // cache dirs.
  const std::string data = std::string(g_get_user_data_dir()) + "/bare-webview";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/bare-webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // Registered on the context before the view exists, so loads of app: addresses from the view
  // reach serve.
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 720);
  // Built with the "web-context" property so the view uses the context that holds the scheme
  // handler and the data manager.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, after which main returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A preloaded probe that defines webkit_web_view_load_uri intercepts this call and hooks the
  // view's load events.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
