#pragma once
// Stand-in for an extension that is not built yet: answers every command "not found".

#include <string>

#include "shell/core/extension.hpp"

namespace parlimo {

class PlaceholderExtension final : public shell::Extension {
 public:
  explicit PlaceholderExtension(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> init(const shell::Json&, const shell::ExtensionHost&) override {
    return {};
  }
  void handle(std::string_view command, shell::CommandCall call) override {
    call.responder.reject("Command " + std::string(command) + " not found");
  }

 private:
  std::string name_;
};

}  // namespace parlimo
