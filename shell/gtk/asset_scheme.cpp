/*
 * Serves the application's files to WebKit under the shell's own URI scheme. register_asset_scheme
 * hands WebKit a heap SchemeSource with the provider and policy, and WebKit frees it through
 * free_source. Each request goes through serve, which runs respond under guard_callback. respond
 * refuses URIs that are not app URLs, gets status, body and headers from serve_asset, and answers
 * with a stream over the body.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "shell/core/app_origin.hpp"
#include "shell/core/asset_serving.hpp"
#include "shell/gtk/callback_guard.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {
namespace {

// The provider is held by reference, so it must outlive the web context.
struct SchemeSource {
  const AssetProvider& provider;
  std::string policy;
};

void free_body(gpointer body) { delete static_cast<std::vector<std::uint8_t>*>(body); }

// The vector is moved to the heap and the GBytes points into it, so the body is not copied;
// free_body deletes it when the last reference goes.
GObjectPtr<GInputStream> body_stream(std::vector<std::uint8_t> body) {
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_body, owned);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The stream keeps its own reference to the bytes, so dropping this one does not free the body.
  g_bytes_unref(bytes);
  return stream;
}

void respond(WebKitURISchemeRequest* request, gpointer data) {
  const auto& source = *static_cast<const SchemeSource*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A missing URI or one that is not an app URL ends as a not-found error and never reaches the
  // provider.
  if (!uri || !is_app_url(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  AssetResponse asset = serve_asset(uri, app_origin, source.provider, source.policy);
  // The length is read before the body is moved into the stream.
  const auto length = static_cast<gint64>(asset.body.size());
  auto stream = body_stream(std::move(asset.body));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(asset.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset.content_type.c_str());
  if (asset.content_security_policy)
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 asset.content_security_policy->c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin",
                               asset.access_control_allow_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  guard_callback("serving a file", [&] { respond(request, data); });
}

void free_source(gpointer data) { delete static_cast<SchemeSource*>(data); }

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetProvider& provider,
                           std::string policy) {
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new SchemeSource{provider, std::move(policy)}, free_source);
}

}  // namespace shell::gtk
