/*
 * Implements POSIX-style path operations purely on text, without touching the file system.
 * normalize, join and resolve share normalized_components, which rebuilds a path from its
 * non-empty components after applying "." and ".."; each caller adds any leading or trailing "/"
 * itself.
 */
#include "shell/core/posix_path.hpp"

namespace shell::posix_path {
namespace {

// A lone "/" is kept, so the root never trims to empty.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Splits at "/", applying "." and ".."; ".." above the root is dropped, above a relative start
// it is kept.
std::string normalized_components(std::string_view path, bool absolute) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // A relative "a/../../b" keeps "../b"; "/../x" gives "x", which the caller prefixes with "/".
    // A kept ".." is never popped by a later "..".
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (const auto part : kept) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace

std::string basename(std::string_view path, std::string_view ext) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The extension is removed only from a longer name: basename("a/.js", ".js") stays ".js".
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext))
    name.remove_suffix(ext.size());
  return std::string(name);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = without_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Slashes before the last component are trimmed too: "a//b" gives "a", and "/a" gives "/".
  auto dir = without_trailing_slashes(path.substr(0, slash));
  if (dir.empty()) return "/";
  return std::string(dir);
}

std::string extname(std::string_view path) {
  const auto name = basename(path);
  if (name == "..") return "";
  const auto dot = name.rfind('.');
  // A leading dot is no extension: ".bashrc" gives "", while "a.b.c" gives ".c".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.ends_with('/');
  auto out = normalized_components(path, absolute);
  if (out.empty() && !absolute) out = ".";
  // A trailing slash survives: "a/b/./" gives "a/b/", but "./" gives "." and "/" stays "/".
  if (trailing && out != "." && !out.empty()) out += '/';
  return absolute ? "/" + out : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  bool absolute = false;
  // Parts are taken right to left until one is absolute, so ["/a", "b", "/c", "d"] resolves to
  // "/c/d"; only when none is absolute is cwd put in front. The result never keeps a trailing
  // slash.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
    absolute = is_absolute(*it);
  }
  if (!absolute) path = std::string(cwd) + (path.empty() ? "" : "/" + path);
  return "/" + normalized_components(path, true);
}

}  // namespace shell::posix_path
