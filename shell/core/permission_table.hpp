#pragma once
// The page's permission grant as the shell consults it: the granted and the denied command keys
// with their entries, the URL scopes, the stores of parsed scopes and the shell's permission
// catalogue. Built once at start and never changed afterwards, except that a scope's store is
// filled, under `lock`, when a call first needs it.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/core/label_pattern.hpp"
#include "shell/core/permission_catalogue.hpp"
#include "shell/core/url_pattern.hpp"

namespace shell {

// The calling page belongs to the application itself.
struct LocalContext {};

// The calling page is remote and its URL matches `pattern`.
struct RemoteContext {
  std::string url;  // the pattern's text
  std::shared_ptr<const UrlPattern> pattern;
};

using GrantContext = std::variant<LocalContext, RemoteContext>;

struct GrantEntry {
  std::optional<std::uint64_t> scope_id;  // key into PermissionTable::http_scope
  std::vector<LabelPattern> windows;      // the calling window's label matches one, or
  std::vector<LabelPattern> webviews;     // the calling webview's label matches one
  GrantContext context = LocalContext{};
};

using CommandGrants = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// JSON values; the HTTP extension reads each as {"url": "<URL pattern>"}.
struct ScopeLists {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct ParsedScope {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;
};

// Empty until a call first needs the scope; then its parsed lists or why they do not parse.
struct ScopeStore {
  std::optional<std::expected<ParsedScope, std::string>> parsed;
};

// A mutex that lets its table be moved or copied while nobody holds it: the copy gets its own.
class TableLock {
 public:
  TableLock() = default;
  TableLock(const TableLock&) {}
  TableLock& operator=(const TableLock&) { return *this; }
  std::mutex& mutex() const { return mutex_; }

 private:
  mutable std::mutex mutex_;
};

struct PermissionTable {
  PermissionCatalogue catalogue;
  CommandGrants granted_commands;
  CommandGrants denied_commands;
  std::map<std::uint64_t, ScopeLists> http_scope;
  std::map<std::string, ScopeLists, std::less<>> global_scope;  // by extension name
  mutable std::map<std::uint64_t, ScopeStore> scope_cache;
  mutable std::map<std::string, ScopeStore, std::less<>> global_scope_store;
  bool has_app_permissions = false;
  TableLock lock;
};

}  // namespace shell
