#pragma once
// Path texts under POSIX rules, for the page's path commands: pure text work, no file system.

#include <string>
#include <string_view>
#include <vector>

namespace shell::posix_path {

// The last component, trailing "/" ignored; `ext` is cut off when the name ends with it and is
// longer than it.
std::string basename(std::string_view path, std::string_view ext = {});
// Everything before the last component: "." for a bare name, "/" for the root.
std::string dirname(std::string_view path);
// From the last "." of the last component, when that "." is not its first character and the
// component is not ".."; else "".
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// "." and empty components dropped, ".." applied; a trailing "/" is kept; "" becomes ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/", then normalized.
std::string join(const std::vector<std::string>& parts);
// From the right, parts up to the first absolute one, on top of `cwd`; normalized, without
// a trailing "/".
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

}  // namespace shell::posix_path
