#pragma once
// The content security policy a served page carries: the compiled policy with the page's
// script digests added to its script-src directive.

#include <span>
#include <string>
#include <string_view>

namespace shell {

// Directives keep their compiled order; each is written as its name and sources joined by
// single blanks, the directives joined by "; ". script-src gains "'self'" when missing, then
// `script_sources` in order; every other directive is unchanged.
std::string page_policy(std::string_view compiled_policy,
                        std::span<const std::string_view> script_sources);

}  // namespace shell
