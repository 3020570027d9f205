#pragma once
// Parlimo's permission grant: what the page in the window "main" may call, and the two URL
// patterns its fetches must match.

#include <array>
#include <string>
#include <string_view>

#include "shell/core/permission_table.hpp"

namespace parlimo {

// The service's HTTPS origin + "/*", then "http://" + the onion host + "/*".
std::array<std::string, 2> fetch_url_patterns(std::string_view service_origin,
                                              std::string_view onion_host);
// The same for the build settings' origin and onion host.
std::array<std::string, 2> fetch_url_patterns();

// The grant expanded from the shell's permission catalogue, its fetches scoped to the given
// origin and onion host. A window pattern that does not compile ends the process.
shell::PermissionTable permission_table(std::string_view service_origin,
                                        std::string_view onion_host);
// The same for the build settings' origin and onion host.
shell::PermissionTable permission_table();

}  // namespace parlimo
