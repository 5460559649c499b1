#include "platform/x11/x11_window_lookup.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace chatglot::platform::x11 {

namespace {

std::vector<xcb_atom_t> atomsOf(Display* display, xcb_window_t window, xcb_atom_t property) {
  auto reply = own(xcb_get_property_reply(
      xcb(display), xcb_get_property(xcb(display), 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
  if (!reply || reply->format != 32) return {};
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  return {atoms, atoms + xcb_get_property_value_length(reply.get()) / 4};
}

}  // namespace

xcb_connection_t* xcb(Display* display) { return XGetXCBConnection(display); }

std::optional<std::string> stringProperty(Display* display, unsigned long window, xcb_atom_t property,
                                          std::uint32_t length) {
  auto reply = own(xcb_get_property_reply(
      xcb(display),
      xcb_get_property(xcb(display), 0, static_cast<xcb_window_t>(window), property, XCB_ATOM_STRING, 0, length),
      nullptr));
  if (!reply || reply->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

WindowLookup::WindowLookup(Display* display, Atom wmProtocols, Atom ping)
    : display_(display), root_(DefaultRootWindow(display)), wmProtocols_(wmProtocols), ping_(ping) {}

bool WindowLookup::answersPing(unsigned long window) {
  const auto protocols = atomsOf(display_, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(wmProtocols_));
  return std::find(protocols.begin(), protocols.end(), static_cast<xcb_atom_t>(ping_)) != protocols.end();
}

// The first window from |window| down |depth| levels (a window manager's
// frame and its children) for which |is| holds.
unsigned long WindowLookup::findBelow(unsigned long window, int depth, const std::function<bool(unsigned long)>& is) {
  if (is(window)) return window;
  if (depth == 0) return 0;
  auto tree = own(xcb_query_tree_reply(xcb(display_), xcb_query_tree(xcb(display_), static_cast<xcb_window_t>(window)), nullptr));
  if (!tree) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
    if (const unsigned long found = findBelow(children[i], depth - 1, is)) return found;
  return 0;
}

// Wine names its windows after the program (WM_CLASS "name.exe").
bool WindowLookup::wineClass(unsigned long window) {
  const auto names = stringProperty(display_, window, XCB_ATOM_WM_CLASS, 256);
  if (!names) return false;
  for (size_t start = 0; start < names->size();) {
    const size_t end = std::min(names->find('\0', start), names->size());
    std::string name = names->substr(start, end - start);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool WindowLookup::hasProperty(unsigned long window, Atom property) {
  auto reply = own(xcb_get_property_reply(
      xcb(display_), xcb_get_property(xcb(display_), 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(property),
                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
      nullptr));
  return reply && reply->type != XCB_NONE;
}

// The first of |window| and its ancestors below the root for which |is|
// holds (0: none), and the top-level on the way; nullopt when a window
// vanished meanwhile.
std::optional<unsigned long> WindowLookup::findAbove(unsigned long window, const std::function<bool(unsigned long)>& is,
                                                     unsigned long& topLevel) {
  topLevel = window;
  for (unsigned long w = window; w != 0 && w != root_;) {
    if (is(w)) return w;
    topLevel = w;
    auto tree = own(xcb_query_tree_reply(xcb(display_), xcb_query_tree(xcb(display_), static_cast<xcb_window_t>(w)), nullptr));
    if (!tree) return std::nullopt;
    w = tree->parent;
  }
  return 0;
}

unsigned long WindowLookup::clientWindow(unsigned long focus) {
  const auto hasClass = [this](unsigned long w) { return hasProperty(w, XA_WM_CLASS); };
  unsigned long topLevel = 0;
  const auto found = findAbove(focus, hasClass, topLevel);
  if (!found) return 0;
  return *found != 0 ? *found : findBelow(topLevel, 2, hasClass);
}

unsigned long WindowLookup::clientOrTopLevel(unsigned long focus) {
  if (focus == 0) return 0;
  if (const unsigned long client = clientWindow(focus)) return client;
  unsigned long topLevel = 0;
  return findAbove(focus, [](unsigned long) { return false; }, topLevel) ? topLevel : 0;
}

std::optional<unsigned long> WindowLookup::pingWindow(unsigned long focus) {
  const auto pings = [this](unsigned long w) { return answersPing(w); };
  unsigned long topLevel = 0;
  const auto pinged = findAbove(focus, pings, topLevel);
  if (!pinged) return std::nullopt;
  return *pinged != 0 ? *pinged : findBelow(topLevel, 2, pings);
}

unsigned long WindowLookup::focus() {
  auto focus = own(xcb_get_input_focus_reply(xcb(display_), xcb_get_input_focus(xcb(display_)), nullptr));
  if (!focus) return 0;
  xcb_window_t window = focus->focus;
  if (window == XCB_NONE) return 0;
  if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) {
    auto pointer = own(xcb_query_pointer_reply(xcb(display_), xcb_query_pointer(xcb(display_), static_cast<xcb_window_t>(root_)), nullptr));
    if (!pointer || pointer->child == XCB_NONE) return 0;
    window = pointer->child;
  }
  return window;
}

}  // namespace chatglot::platform::x11
