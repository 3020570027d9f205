// "plugin:path|...": path texts under POSIX rules, and the application's per-user directories.

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "shell/core/command_arg.hpp"
#include "shell/core/command_check.hpp"
#include "shell/core/path_resolver.hpp"
#include "shell/core/posix_path.hpp"
#include "shell/gtk/core_extensions.hpp"

namespace shell::gtk {
namespace {

using Paths = std::expected<std::vector<std::string>, std::string>;

// Needs a JSON object whose "paths" is an array of strings; one non-string item fails the whole
// call, as in ["a", 1].
Paths paths_arg(const CommandArgs& args, std::string_view command) {
  const auto fail = [&](std::string_view detail) {
    return std::unexpected("invalid args `paths` for command `" + std::string(command) +
                           "`: " + std::string(detail));
  };
  const auto* json = std::get_if<Json>(&args);
  if (!json || !json->is_object() || !json->contains("paths"))
    return fail("command " + std::string(command) + " missing required key paths");
  const auto& list = json->at("paths");
  if (!list.is_array()) return fail("expected a list of strings");
  std::vector<std::string> paths;
  for (const auto& item : list) {
    if (!item.is_string()) return fail("expected a list of strings");
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

// The optional string under `key`: absent and null give "".
std::expected<std::string, std::string> optional_arg(const CommandArgs& args,
                                                     std::string_view command,
                                                     std::string_view key) {
  // Only an object with the key absent or null gives ""; a present value, or arguments that are
  // not an object, go to command_arg.
  const auto* json = std::get_if<Json>(&args);
  if (json && json->is_object()) {
    const auto it = json->find(key);
    if (it == json->end() || it->is_null()) return std::string();
  }
  return command_arg(args, command, key);
}

// Falls back to "/" when the current directory cannot be read, for example when it has been
// removed.
std::string working_directory() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string("/") : cwd.string();
}

class PathExtension final : public Extension {
 public:
  std::string_view name() const override { return "path"; }

  std::expected<void, std::string> init(const Json&, const ExtensionHost& host) override {
    identifier_ = host.identifier;
    return {};
  }

  void handle(std::string_view command, CommandCall call) override {
    const auto& r = call.responder;
    // join only combines the texts; resolve also gets the working directory, which relative paths
    // resolve against.
    if (command == "join" || command == "resolve") {
      auto paths = paths_arg(call.args, command);
      if (!paths) return r.reject(paths.error());
      return r.resolve(command == "join" ? posix_path::join(*paths)
                                         : posix_path::resolve(*paths, working_directory()));
    }
    if (command == "resolve_directory") return resolve_directory(call);

    using OnePath = Json (*)(std::string_view);
    // Captureless lambdas convert to this plain function pointer, and the one-path commands then
    // share the argument reading below.
    OnePath rule = nullptr;
    if (command == "dirname")
      rule = [](std::string_view p) { return Json(posix_path::dirname(p)); };
    if (command == "extname")
      rule = [](std::string_view p) { return Json(posix_path::extname(p)); };
    if (command == "normalize")
      rule = [](std::string_view p) { return Json(posix_path::normalize(p)); };
    if (command == "is_absolute")
      rule = [](std::string_view p) { return Json(posix_path::is_absolute(p)); };
    // basename is handled apart because it also takes an optional "ext", where an absent or null
    // value means "".
    if (command == "basename") {
      auto path = command_arg(call.args, command, "path");
      if (!path) return r.reject(path.error());
      auto ext = optional_arg(call.args, command, "ext");
      if (!ext) return r.reject(ext.error());
      return r.resolve(posix_path::basename(*path, *ext));
    }
    // An unknown command is rejected before its arguments are read, so "not found" comes before
    // any argument error.
    if (!rule) return r.reject(command_not_found_message(command));
    auto path = command_arg(call.args, command, "path");
    if (!path) return r.reject(path.error());
    r.resolve(rule(*path));
  }

 private:
  void resolve_directory(CommandCall& call) const {
    const auto& r = call.responder;
    auto directory = command_arg(call.args, "resolve_directory", "directory");
    if (!directory) return r.reject(directory.error());
    auto path = optional_arg(call.args, "resolve_directory", "path");
    if (!path) return r.reject(path.error());

    // base starts as an error, and every branch either assigns it or rejects the call.
    std::expected<std::filesystem::path, std::string> base = std::unexpected(std::string());
    // AppData and AppLocalData both map to the same local data directory.
    if (*directory == "AppData" || *directory == "AppLocalData")
      base = local_data_dir(identifier_);
    else if (*directory == "AppCache")
      base = cache_dir(identifier_);
    else if (*directory == "AppConfig")
      base = config_dir(identifier_);
    else if (*directory == "Home")
      base = user_home_dir();
    else
      return r.reject("directory " + *directory + " is not available on this platform");
    // A base directory that cannot be found rejects the call with its error.
    if (!base) return r.reject(base.error());
    // Only a path below the directory: an absolute one would leave it.
    if (path->empty()) return r.resolve(base->string());
    // An absolute path such as "/etc" is refused; a relative one such as "db/x" is joined below
    // the base.
    if (posix_path::is_absolute(*path))
      return r.reject("path " + *path + " is absolute; expected one below " + *directory);
    r.resolve(posix_path::join({base->string(), *path}));
  }

  std::string identifier_;
};

}  // namespace

std::unique_ptr<Extension> make_path_extension() { return std::make_unique<PathExtension>(); }

}  // namespace shell::gtk
