// "plugin:app|...": what the application and the shell are.

#include "shell/core/command_check.hpp"
#include "shell/core/shell_version.hpp"
#include "shell/gtk/core_extensions.hpp"

namespace shell::gtk {
namespace {

class AppExtension final : public Extension {
 public:
  explicit AppExtension(std::string version) : version_(std::move(version)) {}

  std::string_view name() const override { return "app"; }

  std::expected<void, std::string> init(const Json&, const ExtensionHost& host) override {
    name_ = host.product_name;
    identifier_ = host.identifier;
    return {};
  }

  void handle(std::string_view command, CommandCall call) override {
    if (command == "name") return call.responder.resolve(name_);
    if (command == "version") return call.responder.resolve(version_);
    if (command == "identifier") return call.responder.resolve(identifier_);
    if (command == "toolkit_version") return call.responder.resolve(shell_version);
    // A plain build is no installed bundle.
    if (command == "bundle_type") return call.responder.resolve(nullptr);
    // Every configured window is opened, and each has its own label.
    if (command == "supports_multiple_windows") return call.responder.resolve(true);
    call.responder.reject(command_not_found_message(command));
  }

 private:
  std::string name_;
  std::string version_;
  std::string identifier_;
};

}  // namespace

std::unique_ptr<Extension> make_app_extension(std::string version) {
  return std::make_unique<AppExtension>(std::move(version));
}

}  // namespace shell::gtk
