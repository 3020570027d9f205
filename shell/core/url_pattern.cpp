/*
 * Builds URL patterns and tests URLs against them. The string overload of `create` splits a
 * constructor string into a `UrlPatternInit` and passes it to the init overload, which merges any
 * base URL, fills missing components with "*", and canonicalises and compiles all eight components
 * into one shared `Impl`. The protocol is compiled first because the choice of pathname
 * canonicaliser depends on whether it can match a special scheme. `test` runs input through the
 * URL parser and requires every component to match its part of the URL. The accessors return the
 * compiled pattern strings from that shared `Impl`.
 */
#include "shell/core/url_pattern.hpp"

#include <array>
#include <functional>
#include <regex>
#include <vector>

#include "shell/core/url_pattern_steps.hpp"

namespace shell {

using namespace url_pattern_detail;

struct UrlPattern::Impl {
  // Indexes 0 to 7 run protocol, username, password, hostname, port, pathname, search, hash.
  // `test` and the accessors rely on this order.
  std::array<Component, 8> components;  // protocol .. hash, in URL order
};

std::expected<UrlPattern, std::string> UrlPattern::create(std::string_view input,
                                                          std::optional<std::string_view> base_url,
                                                          UrlPatternOptions options) {
  auto init = parse_url_pattern_string(input);
  if (!init) return std::unexpected(std::move(init.error()));
  // Without a base URL, the string must supply a protocol.
  if (!base_url && !init->protocol) return std::unexpected("a relative pattern needs a base URL");
  // A base URL passed here replaces any that the string itself produced.
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

std::expected<UrlPattern, std::string> UrlPattern::create(const UrlPatternInit& init,
                                                          UrlPatternOptions options) {
  auto processed = process_init(init);
  if (!processed) return std::unexpected(std::move(processed.error()));
  auto& p = *processed;
  // Each component still missing after merging becomes the wildcard "*".
  for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                      &p.search, &p.hash})
    if (!*field) *field = "*";
  // Only a protocol string that is literally a special scheme clears its default port: "https"
  // with port "443" leaves "", but "http*" is not a special scheme, so its port stays.
  if (is_special_scheme(*p.protocol)) {
    const auto port = default_port(*p.protocol);
    if (port && *p.port == std::to_string(*port)) p.port->clear();
  }

  auto impl = std::make_shared<Impl>();
  auto& c = impl->components;
  // Prefixes the component's name to any compile error, for example "port: ...".
  const auto compile = [](const char* name, const std::string& input, EncodingCallback encode,
                          const Options& component_options,
                          Component& out) -> std::optional<std::string> {
    auto component = compile_component(input, encode, component_options);
    if (!component) return std::string(name) + ": " + component.error();
    out = std::move(*component);
    return std::nullopt;
  };
  // `ignore_case` reaches only the pathname, search and hash. The protocol, username, password and
  // port use `default_options`, and the hostname uses `hostname_options`.
  Options compile_options = default_options;
  compile_options.ignore_case = options.ignore_case;
  Options path_options = pathname_options;
  path_options.ignore_case = options.ignore_case;

  std::optional<std::string> error;
  // `||` stops at the first failing component, in URL order. `c[0]` is therefore already compiled
  // when the pathname branch asks `matches_special_scheme`.
  if ((error = compile("protocol", *p.protocol, canonicalize_protocol, default_options, c[0])) ||
      (error = compile("username", *p.username, canonicalize_username, default_options, c[1])) ||
      (error = compile("password", *p.password, canonicalize_password, default_options, c[2])) ||
      (error = compile("hostname", *p.hostname,
                       hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname
                                                             : canonicalize_hostname,
                       hostname_options, c[3])) ||
      (error = compile("port", *p.port, canonicalize_port, default_options, c[4])) ||
      (error = matches_special_scheme(c[0])
                   ? compile("pathname", *p.pathname, canonicalize_pathname, path_options, c[5])
                   : compile("pathname", *p.pathname, canonicalize_opaque_pathname, compile_options,
                             c[5])) ||
      (error = compile("search", *p.search, canonicalize_search, compile_options, c[6])) ||
      (error = compile("hash", *p.hash, canonicalize_hash, compile_options, c[7])))
    return std::unexpected(std::move(*error));
  // Copies of the pattern share this `Impl`.
  return UrlPattern(std::move(impl));
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    // An invalid base makes the test false rather than an error.
    base = parse_url(*base_url);
    if (!base) return false;
  }
  const auto url = parse_url(input, base ? &*base : nullptr);
  return url && test(*url);
}

bool UrlPattern::test(const Url& url) const { return test(url.parts()); }

// All eight components must match; evaluation stops at the first mismatch.
bool UrlPattern::test(const UrlParts& url) const {
  const auto& c = impl_->components;
  return c[0].matches(url.scheme) && c[1].matches(url.username) && c[2].matches(url.password) &&
         c[3].matches(url.host) && c[4].matches(url.port()) && c[5].matches(url.path) &&
         c[6].matches(url.query) && c[7].matches(url.fragment);
}

// The reference points into the shared `Impl` and stays valid while some copy of this pattern is
// alive.
const std::string& UrlPattern::protocol() const { return impl_->components[0].pattern_string; }
const std::string& UrlPattern::username() const { return impl_->components[1].pattern_string; }
const std::string& UrlPattern::password() const { return impl_->components[2].pattern_string; }
const std::string& UrlPattern::hostname() const { return impl_->components[3].pattern_string; }
const std::string& UrlPattern::port() const { return impl_->components[4].pattern_string; }
const std::string& UrlPattern::pathname() const { return impl_->components[5].pattern_string; }
const std::string& UrlPattern::search() const { return impl_->components[6].pattern_string; }
const std::string& UrlPattern::hash() const { return impl_->components[7].pattern_string; }

bool UrlPattern::has_regexp_groups() const {
  for (const auto& component : impl_->components)
    if (component.has_regexp_groups) return true;
  return false;
}

}  // namespace shell
