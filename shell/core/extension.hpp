#pragma once
// A shell extension: the commands the page calls as "plugin:NAME|CMD".

#include <expected>
#include <string>
#include <string_view>

#include "shell/core/command_call.hpp"

namespace shell {

class Runtime;

// What the shell offers an extension when it starts.
struct ExtensionHost {
  std::string identifier;    // the application identifier, for per-user directories
  std::string product_name;  // the application's name
  Runtime* runtime = nullptr;
};

class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string_view name() const = 0;
  // On the main thread, once, in registration order; the settings are the configuration's
  // entry under the extension's name (null when absent). An error fails the application's build.
  virtual std::expected<void, std::string> init(const Json& settings, const ExtensionHost& host) = 0;
  // On the main thread, must not block. `command` is CMD of "plugin:NAME|CMD". Takes the call
  // over and answers it exactly once; a command it does not implement is rejected with
  // "Command " + command + " not found".
  virtual void handle(std::string_view command, CommandCall call) = 0;
};

}  // namespace shell
