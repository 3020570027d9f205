// "plugin:window|...": what a window of the application looks like now. Sizes and positions are
// physical pixels.

#include <gtk/gtk.h>

#include <optional>

#include "shell/core/command_arg.hpp"
#include "shell/core/command_check.hpp"
#include "shell/gtk/core_extensions.hpp"
#include "shell/gtk/open_windows.hpp"

namespace shell::gtk {
namespace {

// Multiplies logical sizes by the scale into physical pixels: 800 by 600 at scale 2 gives 1600 by
// 1200.
Json size_json(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

Json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// No monitor gives JSON null, and a monitor with no model gets a null name.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"size", size_json(area.width, area.height, scale)},
          {"position", position_json(area.x, area.y, scale)},
          {"scaleFactor", static_cast<double>(scale)}};
}

// A window not yet realized has no GdkWindow and reports no state bits.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// Dark when the dark preference is set or the theme name ends in "-dark" or ":dark", as in
// "Adwaita-dark"; light otherwise.
Json theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return nullptr;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const bool dark_name =
      name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, ":dark"));
  g_free(name);
  return prefer_dark || dark_name ? "dark" : "light";
}

// The pointer position comes from the default seat, in screen coordinates, scaled like the other
// positions; no pointer gives null.
Json cursor_position(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return position_json(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

// Without a display the list is empty.
Json available_monitors(GdkDisplay* display) {
  Json monitors = Json::array();
  const int count = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i)
    monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return monitors;
}

// The answer for one command of one window, or nothing for a command this platform lacks.
std::optional<Json> query(std::string_view command, const OpenWindow& open) {
  // The values most branches need are read once, before the command is matched.
  GtkWindow* w = open.window;
  GtkWidget* widget = GTK_WIDGET(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const auto state = window_state(w);

  if (command == "title") {
    const char* title = gtk_window_get_title(w);
    return Json(title ? title : "");
  }
  if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width, height, scale);
  }
  // A realized window reports its frame extents, decorations included; an unrealized one falls
  // back to the size and position GTK keeps for it.
  if (command == "outer_size" || command == "outer_position") {
    GdkRectangle frame{};
    if (gdk) {
      gdk_window_get_frame_extents(gdk, &frame);
    } else {
      gtk_window_get_size(w, &frame.width, &frame.height);
      gtk_window_get_position(w, &frame.x, &frame.y);
    }
    return command == "outer_size" ? size_json(frame.width, frame.height, scale)
                                   : position_json(frame.x, frame.y, scale);
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    if (gdk)
      gdk_window_get_origin(gdk, &x, &y);
    else
      gtk_window_get_position(w, &x, &y);
    return position_json(x, y, scale);
  }
  if (command == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(w)));
  if (command == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (command == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(w)));
  if (command == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(w)));
  if (command == "is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (command == "is_maximizable") return Json(open.maximizable);
  if (command == "is_minimizable") return Json(open.minimizable);
  if (command == "is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(w)));
  if (command == "is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  // The state bit is used once the window is realized; before that the configured value answers.
  if (command == "is_always_on_top")
    return Json(gdk ? (state & GDK_WINDOW_STATE_ABOVE) != 0 : open.always_on_top);
  if (command == "scale_factor") return Json(static_cast<double>(scale));
  if (command == "current_monitor")
    return gdk && display ? monitor_json(gdk_display_get_monitor_at_window(display, gdk))
                          : Json(nullptr);
  if (command == "primary_monitor")
    return display ? monitor_json(gdk_display_get_primary_monitor(display)) : Json(nullptr);
  if (command == "available_monitors") return available_monitors(display);
  if (command == "theme") return theme();
  if (command == "cursor_position") return cursor_position(w);
  // Granted to the page, but the window's contents cannot be kept from capture here.
  if (command == "set_content_protected") return Json(nullptr);
  return std::nullopt;
}

class WindowExtension final : public Extension {
 public:
  std::string_view name() const override { return "window"; }

  std::expected<void, std::string> init(const Json&, const ExtensionHost&) override { return {}; }

  void handle(std::string_view command, CommandCall call) override {
    const auto& r = call.responder;
    if (command == "get_all_windows") return r.resolve(open_window_labels());
    // The name is checked against the list before the label is read, so an unknown command is "not
    // found" whatever its arguments.
    if (!query_names_contain(command)) return r.reject(command_not_found_message(command));
    auto label = command_arg(call.args, command, "label");
    if (!label) return r.reject(label.error());
    const OpenWindow* open = find_open_window(*label);
    // The label must name a window still in the open-window registry.
    if (!open) return r.reject("window " + *label + " not found");
    // Dereferencing is sound because each name in the list has its own branch in query.
    r.resolve(*query(command, *open));
  }

 private:
  // This list has to match query's branches one for one: a name here without a branch would make
  // query return nothing.
  static bool query_names_contain(std::string_view command) {
    static constexpr std::string_view names[] = {
        "title",           "inner_size",       "outer_size",
        "inner_position",  "outer_position",   "is_focused",
        "is_visible",      "is_maximized",     "is_minimized",
        "is_fullscreen",   "is_decorated",     "is_resizable",
        "is_maximizable",  "is_minimizable",   "is_closable",
        "is_enabled",      "is_always_on_top", "scale_factor",
        "current_monitor", "primary_monitor",  "available_monitors",
        "theme",           "cursor_position",  "set_content_protected"};
    for (const auto name : names)
      if (name == command) return true;
    return false;
  }
};

}  // namespace

std::unique_ptr<Extension> make_window_extension() { return std::make_unique<WindowExtension>(); }

}  // namespace shell::gtk
