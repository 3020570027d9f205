// "plugin:event|...": the page's listener bookkeeping. The native side emits no events, and the
// page script has no way to be called back, so an emit is accepted and reaches no listener.

#include <cstdint>
#include <map>

#include "shell/core/command_arg.hpp"
#include "shell/core/command_check.hpp"
#include "shell/gtk/core_extensions.hpp"

namespace shell::gtk {
namespace {

class EventExtension final : public Extension {
 public:
  std::string_view name() const override { return "event"; }

  std::expected<void, std::string> init(const Json&, const ExtensionHost&) override { return {}; }

  void handle(std::string_view command, CommandCall call) override {
    if (command == "listen") return listen(call);
    if (command == "unlisten") return unlisten(call);
    if (command == "emit" || command == "emit_to") {
      auto event = command_arg(call.args, command, "event");
      if (!event) return call.responder.reject(event.error());
      return call.responder.resolve(nullptr);
    }
    call.responder.reject(command_not_found_message(command));
  }

 private:
  void listen(CommandCall& call) {
    auto event = command_arg(call.args, "listen", "event");
    if (!event) return call.responder.reject(event.error());
    const auto id = next_id_++;
    listeners_.emplace(id, std::move(*event));
    call.responder.resolve(id);
  }

  void unlisten(CommandCall& call) {
    const auto* args = std::get_if<Json>(&call.args);
    const Json* id =
        args && args->is_object() && args->contains("eventId") ? &args->at("eventId") : nullptr;
    if (!id || !id->is_number_unsigned())
      return call.responder.reject(
          "invalid args `eventId` for command `unlisten`: expected an unsigned integer");
    // An id that is gone already is no error: the page may unlisten twice.
    listeners_.erase(id->get<std::uint64_t>());
    call.responder.resolve(nullptr);
  }

  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::string> listeners_;  // id to event name
};

}  // namespace

std::unique_ptr<Extension> make_event_extension() { return std::make_unique<EventExtension>(); }

}  // namespace shell::gtk
