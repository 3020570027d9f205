#pragma once
// The shell's HTTP extension ("plugin:http|..."): the page's fetch through libcurl.
//
//   fetch {clientConfig}   -> request id (the URL is checked against the scope here)
//   fetch_send {rid}       -> {status, statusText, url, headers: [[name, value]...], rid: body id}
//   fetch_read_body {rid}  -> {data: base64, done}, chunk by chunk; done: true comes last, empty
//   fetch_cancel {rid}, fetch_cancel_body {rid} -> null
//
// Cookies persist in ".cookies" inside the application's cache folder.

#include <memory>
#include <optional>
#include <string>

#include "shell/core/extension.hpp"
#include "shell/extensions/http/url_check.hpp"

namespace shell {

struct HttpExtensionOptions {
  // A PEM bundle trusted besides the system's authorities. Unset: the build setting
  // `build_settings::extra_ca_file` (empty, so the system's only, in a release build).
  std::optional<std::string> extra_ca_file;
};

class HttpExtension final : public Extension {
 public:
  // `url_check` judges the URL of "fetch" and of every redirect; without one, no http(s) URL
  // passes.
  explicit HttpExtension(UrlCheck url_check, HttpExtensionOptions options = {});
  ~HttpExtension() override;

  std::string_view name() const override { return "http"; }
  std::expected<void, std::string> init(const Json& settings, const ExtensionHost& host) override;
  void handle(std::string_view command, CommandCall call) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace shell
