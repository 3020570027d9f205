#include "tests/gui/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <thread>

namespace gui_test {
namespace {

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// Other programs' windows come and go while the tree is read; a vanished one is skipped, not
// fatal as under Xlib's default handler.
int ignore_error(Display*, XErrorEvent*) { return 0; }

DisplayPtr open_display() {
  XSetErrorHandler(ignore_error);
  return DisplayPtr(XOpenDisplay(nullptr));
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<unsigned long> value;
  if (data && count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

std::string utf8_property(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data)
    value.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return value;
}

std::optional<WindowFacts> find(Display* d, pid_t pid) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return {};
  std::optional<WindowFacts> found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    const Window w = children[i];
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) continue;
    if (cardinal_property(d, w, "_NET_WM_PID") != static_cast<unsigned long>(pid)) continue;
    WindowFacts facts;
    facts.id = w;
    facts.title = utf8_property(d, w, "_NET_WM_NAME");
    facts.width = attrs.width;
    facts.height = attrs.height;
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(d, w, &hints, &supplied)) {
      if (hints.flags & PMinSize) facts.min_size = {hints.min_width, hints.min_height};
      if (hints.flags & PMaxSize) facts.max_size = {hints.max_width, hints.max_height};
    }
    found = facts;
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<WindowFacts> wait_for_window(pid_t pid, std::chrono::milliseconds timeout) {
  DisplayPtr d = open_display();
  if (!d) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto facts = find(d.get(), pid)) return facts;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

bool request_close(unsigned long window) {
  DisplayPtr d = open_display();
  if (!d) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d.get(), window, False, NoEventMask, &event) != 0;
  XSync(d.get(), False);
  return sent;
}

}  // namespace gui_test
