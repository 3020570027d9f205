// Preloaded (LD_PRELOAD) into the program under measurement: writes "REPORT loaded" to standard
// output each time a web view has finished loading a page, and changes nothing else. The same
// probe goes into both programs the start-up benchmark compares, so both are timed alike.

#include <dlfcn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static constexpr char line[] = "REPORT loaded\n";
  (void)!write(STDOUT_FILENO, line, sizeof line - 1);
}

// WebKit's own processes inherit the environment: the probe stays in this one.
__attribute__((constructor)) void stay_in_this_process() { unsetenv("LD_PRELOAD"); }

}  // namespace

// Every page load of either program starts here.
extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using Load = void (*)(WebKitWebView*, const gchar*);
  static const auto load = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  load(view, uri);
}
