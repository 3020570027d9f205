/*
 * Builds one GTK toplevel window around a WebKit view from its WindowConfig: size hints,
 * window-manager options, icon and webview settings, then loads the start URL. The window goes
 * into the open-window registry, where the window extension finds it, and leaves it either on
 * GTK's destroy signal or in the destructor. on_destroy nulls the widget pointers and detaches the
 * bridge, so a later destructor leaves the gone widgets alone. Signal handlers added only when
 * configured hide maximize and minimize once the window is realized, and handle the Ctrl zoom
 * keys.
 */
#include "shell/gtk/app_window.hpp"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>

#include "shell/core/app_origin.hpp"
#include "shell/gtk/callback_guard.hpp"
#include "shell/gtk/open_windows.hpp"

namespace shell::gtk {
namespace {

// Rounds half away from zero: 799.5 gives 800 and 800.4 gives 800.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

#ifdef NDEBUG
// Decides whether developer extras are on when the window config leaves devtools unset: off in
// release builds, on otherwise.
constexpr bool debug_build = false;
#else
constexpr bool debug_build = true;
#endif

void apply_size(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_default_size(window, pixels(c.width), pixels(c.height));
  GdkGeometry geometry{};
  int hints = 0;
  // A minimum is set only if either side is configured; the other side then gets 0.
  if (c.min_width || c.min_height) {
    geometry.min_width = pixels(c.min_width.value_or(0));
    geometry.min_height = pixels(c.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    // An unset maximum side gets G_MAXSHORT, so only the configured side limits: max_width 1024
    // alone gives 1024 by G_MAXSHORT.
    geometry.max_width = c.max_width ? pixels(*c.max_width) : G_MAXSHORT;
    geometry.max_height = c.max_height ? pixels(*c.max_height) : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  // Geometry hints are applied only when a minimum or maximum was given.
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  if (c.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The window is moved only when both x and y are given; one alone is ignored.
  if (c.x && c.y) gtk_window_move(window, pixels(*c.x), pixels(*c.y));
}

void apply_window_options(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_title(window, c.title.c_str());
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_deletable(window, c.closable);
  gtk_window_set_decorated(window, c.decorations);
  gtk_window_set_accept_focus(window, c.focusable);
  gtk_window_set_focus_on_map(window, c.focus);
  gtk_window_set_keep_above(window, c.always_on_top);
  gtk_window_set_keep_below(window, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  if (c.visible_on_all_workspaces) gtk_window_stick(window);
  if (c.maximized) gtk_window_maximize(window);
  if (c.fullscreen) gtk_window_fullscreen(window);
  // The preference is set on the default GtkSettings, so it reaches every window on the default
  // screen, and the last window built with a theme sets it.
  if (c.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *c.theme == Theme::dark, nullptr);
  }
}

void apply_webview_options(WebKitWebView* view, const WindowConfig& c) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, c.devtools.value_or(debug_build));
  webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
  if (c.user_agent) webkit_settings_set_user_agent(settings, c.user_agent->c_str());
  if (c.background_color) {
    // Channels of 0 to 255 become 0.0 to 1.0, so 128 gives about 0.502.
    const GdkRGBA rgba{c.background_color->red / 255.0, c.background_color->green / 255.0,
                       c.background_color->blue / 255.0, c.background_color->alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }
  // Without a drop target the page never sees files dragged onto the window.
  if (!c.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));
}

// No icon unless the buffer holds exactly width × height × 4 bytes, worked out in size_t: 16 by 16
// needs 1024. The row stride is width × 4, and no free function is given, so the pixbuf never
// frees the bytes.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  // The pixels are constant program data and outlive the pixbuf.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                  static_cast<int>(icon.width), static_cast<int>(icon.height),
                                  static_cast<int>(icon.width * 4), nullptr, nullptr);
}

}  // namespace

// The bridge is made in the initialiser list, so its content manager exists before the webview is
// built with it.
AppWindow::AppWindow(const WindowConfig& config, WebKitWebContext* context,
                     const CommandRouter& router, const WindowIcon& icon, std::string invoke_key,
                     std::function<void()> on_destroyed)
    : label_(config.label),
      bridge_(
          std::make_unique<IpcBridge>(router, std::move(invoke_key), config.label, config.label)),
      on_destroyed_(std::move(on_destroyed)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  apply_size(window_, config);
  apply_window_options(window_, config);
  icon_ = icon_pixbuf(icon);
  if (icon_) gtk_window_set_icon(window_, icon_);

  // The web context and content manager are given as properties to g_object_new, because WebKit
  // takes the context only when the view is built.
  webview_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", bridge_->content_manager(), nullptr));
  bridge_->attach(webview_);
  apply_webview_options(webview_, config);
  // From here on the window owns the webview and destroys it along with itself.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));

  // Registered before any handler is connected, so a destroy always finds an entry to remove.
  add_open_window({label_, window_, config.maximizable, config.minimizable, config.always_on_top});
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (!config.maximizable) disabled_functions_ |= GDK_FUNC_MAXIMIZE;
  if (!config.minimizable) disabled_functions_ |= GDK_FUNC_MINIMIZE;
  // The GdkWindow exists only once the window is realized, so disabling functions waits for the
  // realize signal.
  if (disabled_functions_) g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  if (config.zoom_hotkeys_enabled)
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_zoom_key), this);

  webkit_web_view_load_uri(webview_, window_start_url(config.url).c_str());
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (config.focus) gtk_window_present(window_);
  } else {
    // The window stays hidden, but its webview is already marked visible, so a later show of the
    // window shows the page as well.
    gtk_widget_show(GTK_WIDGET(webview_));
  }
}

// window_ is null when GTK has already destroyed the window and on_destroy has run.
AppWindow::~AppWindow() {
  if (window_) {
    remove_open_window(window_);
    // Handlers are disconnected first, so destroying the window here does not run on_destroy or
    // the on_destroyed callback.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (icon_) g_object_unref(icon_);
}

void AppWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& w = *static_cast<AppWindow*>(self);
  remove_open_window(w.window_);
  w.window_ = nullptr;
  w.webview_ = nullptr;
  // Detaching keeps the bridge from referring to the destroyed view.
  w.bridge_->attach(nullptr);
  // The callback may delete this window object, so it must not live in it while it runs.
  auto done = std::move(w.on_destroyed_);
  if (done) guard_callback("closing a window", done);
}

void AppWindow::on_realize(GtkWidget* window, gpointer self) {
  // With GDK_FUNC_ALL set, the other bits name what to take away.
  const int functions = GDK_FUNC_ALL | static_cast<AppWindow*>(self)->disabled_functions_;
  gdk_window_set_functions(gtk_widget_get_window(window), GdkWMFunction(functions));
}

// Returns FALSE to let other keys, and every key pressed without Ctrl or after the view is gone,
// reach the page; TRUE stops the key. Each step is 0.1, kept between 0.2 and 5.0: at 4.95,
// Ctrl+plus gives 5.0.
gboolean AppWindow::on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto& w = *static_cast<AppWindow*>(self);
  if (!(event->state & GDK_CONTROL_MASK) || !w.webview_) return FALSE;
  const double level = webkit_web_view_get_zoom_level(w.webview_);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(w.webview_, std::min(level + 0.1, 5.0));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(w.webview_, std::max(level - 0.1, 0.2));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(w.webview_, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace shell::gtk
