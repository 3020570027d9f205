/*
 * Starts the GTK application. run_app checks the thread and display, merges the core extensions
 * with the registered plugins, rejects empty or duplicate names, and initialises each extension
 * with its settings. It then hands everything to an Application, which opens the configured
 * windows from the first idle callback of the main loop. Application picks a web context for each
 * window and quits the loop when the last window is gone. exit_app only records a status and stops
 * the loop; run_app then ends the process with that status.
 */
#include "shell/gtk/app_builder.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shell/core/invoke_key.hpp"
#include "shell/core/path_resolver.hpp"
#include "shell/core/runtime.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/callback_guard.hpp"
#include "shell/gtk/core_extensions.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/web_context.hpp"

namespace shell {
namespace {

// Written by exit_app and read after gtk_main returns; it stays 0 when the loop ends because the
// last window closed.
int exit_status = 0;

[[noreturn]] void stop(const char* message) {
  std::fprintf(stderr, "shell: %s\n", message);
  std::abort();
}

// Lives from the start of the main loop until the process exits.
class Application {
 public:
  Application(AppConfig config, CommandGate gate, CommandHandler handler,
              std::vector<std::unique_ptr<Extension>> extensions)
      : config_(std::move(config)),
        router_(std::move(gate), std::move(handler), std::move(extensions),
                *config_.permission_table),
        invoke_key_(make_invoke_key()) {}

  void open_windows() {
    for (const auto& window : config_.config.windows)
      if (window.create) open(window);
  }

 private:
  WebKitWebContext* context_for(const WindowConfig& window) {
    // An incognito window, one with an explicit data directory, or one with a proxy each gets a
    // context of its own; every other window shares one context, created on first use.
    const bool own_storage = window.incognito || window.data_directory || window.proxy_url;
    if (!own_storage && shared_context_) return shared_context_.get();

    gtk::WebsiteStorage storage;
    storage.proxy_url = window.proxy_url;
    if (window.data_directory) {
      storage.data_dir = window.data_directory;
    } else if (!window.incognito) {
      // With no data directory given, the application identifier decides where website data and
      // cache are kept; if that lookup fails, the window still opens but keeps no data.
      if (auto data = local_data_dir(config_.config.identifier)) {
        storage.data_dir = *data;
        if (auto cache = cache_dir(config_.config.identifier)) storage.cache_dir = *cache;
      } else {
        std::fprintf(stderr, "shell: website data is not kept: %s\n", data.error().c_str());
      }
    }
    auto context =
        gtk::make_web_context(storage, *config_.assets, config_.config.security.csp.value_or(""));
    if (own_storage) return own_contexts_.emplace_back(std::move(context)).get();
    shared_context_ = std::move(context);
    return shared_context_.get();
  }

  void open(const WindowConfig& window) {
    windows_.push_back(std::make_unique<gtk::AppWindow>(
        window, context_for(window), router_, config_.default_window_icon, invoke_key_,
        [this, label = window.label] { closed(label); }));
  }

  void closed(const std::string& label) {
    // Only an entry with this label whose GTK window is already gone is dropped; an entry with the
    // same label that still has a window stays.
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label && !w->window(); });
    if (windows_.empty()) gtk_main_quit();
  }

  AppConfig config_;
  CommandRouter router_;
  std::string invoke_key_;
  gtk::GObjectPtr<WebKitWebContext> shared_context_;
  std::vector<gtk::GObjectPtr<WebKitWebContext>> own_contexts_;
  std::vector<std::unique_ptr<gtk::AppWindow>> windows_;
};

// Runs once from inside gtk_main, so windows open only after the loop is running.
gboolean open_windows(gpointer app) {
  gtk::guard_callback("opening the windows",
                      [app] { static_cast<Application*>(app)->open_windows(); });
  return G_SOURCE_REMOVE;
}

Json settings_for(const ShellConfig& config, std::string_view name) {
  const auto it = config.extension_settings.find(std::string(name));
  // A plugin with no settings entry gets a null Json.
  return it == config.extension_settings.end() ? Json() : it->second;
}

}  // namespace

AppBuilder& AppBuilder::register_plugin(std::unique_ptr<Extension> extension) {
  extensions_.push_back(std::move(extension));
  return *this;
}

AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::set_command_gate(CommandGate gate) {
  gate_ = std::move(gate);
  return *this;
}

std::expected<void, std::string> AppBuilder::run_app(AppConfig config) {
  if (!gtk::on_main_thread()) stop("the event loop must be created on the main thread");
  if (!gtk_init_check(nullptr, nullptr)) stop("cannot initialise GTK: no usable display");

  if (!config.assets) return std::unexpected("the configuration has no asset provider");
  if (!config.permission_table) return std::unexpected("the configuration has no permission table");

  auto extensions = gtk::make_core_extensions(config.config);
  // Core extensions come first, so a plugin that reuses a core name is reported as registered
  // twice.
  for (auto& e : extensions_) extensions.push_back(std::move(e));
  extensions_.clear();
  // Each extension is compared with all earlier ones; the first null or repeated name returns
  // before any init runs.
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    if (!extensions[i]) return std::unexpected("a registered plugin is empty");
    for (std::size_t j = 0; j < i; ++j)
      if (extensions[j]->name() == extensions[i]->name())
        return std::unexpected("plugin " + std::string(extensions[i]->name()) +
                               " is registered twice");
  }

  const ExtensionHost host{config.config.identifier, config.config.product_name,
                           &Runtime::global()};
  for (auto& e : extensions) {
    auto started = e->init(settings_for(config.config, e->name()), host);
    if (!started)
      return std::unexpected("plugin " + std::string(e->name()) +
                             " failed to initialise: " + started.error());
  }
  // Asset setup runs only after every plugin has initialised.
  config.assets->setup();

  // Never destroyed: the process ends with _exit while tasks may still hold answers for it.
  auto* app = new Application(std::move(config), std::move(gate_), std::move(handler_),
                              std::move(extensions));
  g_idle_add(open_windows, app);
  gtk_main();

  // Runtime threads are still running: skip static destructors they might race with.
  std::fflush(nullptr);
  _exit(exit_status);
}

void exit_app(int status) {
  exit_status = status;
  gtk_main_quit();
}

}  // namespace shell
