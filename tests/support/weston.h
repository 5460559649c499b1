#pragma once

#include <string>
#include <sys/types.h>

namespace chatglot::test {

// A Wayland desktop for one test: Weston in a window of an outer X server
// (an Xvfb), with Xwayland for X clients and a runtime directory of its own.
// Its seat is the outer server's keyboard and pointer: keys pressed there
// while Weston's window has the focus reach Weston as a person's would, and
// Weston hands them to the focused window, native or through Xwayland.
// Stopped by its PID; Weston ends its Xwayland and its shell clients.
class NestedWeston {
 public:
  // |outerDisplay| is ":N" of the outer server.
  explicit NestedWeston(const std::string& outerDisplay);
  ~NestedWeston();
  NestedWeston(const NestedWeston&) = delete;
  NestedWeston& operator=(const NestedWeston&) = delete;

  // ":N" of Xwayland, for an X client's DISPLAY. Xwayland starts with the
  // first client.
  const std::string& xwaylandDisplay() const { return xwaylandDisplay_; }
  // The socket name, for a Wayland client's WAYLAND_DISPLAY.
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  // The private XDG_RUNTIME_DIR the socket is in; removed at the end.
  const std::string& runtimeDirectory() const { return runtimeDirectory_; }

  void stop();

 private:
  std::string log() const;

  pid_t pid_ = -1;
  std::string runtimeDirectory_;
  std::string waylandDisplay_ = "wayland-chatglot";
  std::string xwaylandDisplay_;
};

// weston-terminal, a native Wayland window, running cat into a file instead
// of a shell: every code point it receives, and nothing run. It takes the
// focus when it appears.
class WaylandTerminal {
 public:
  explicit WaylandTerminal(const NestedWeston& weston);
  ~WaylandTerminal();
  WaylandTerminal(const WaylandTerminal&) = delete;
  WaylandTerminal& operator=(const WaylandTerminal&) = delete;

  std::string text() const;

 private:
  std::string directory_;
  pid_t pid_ = -1;
};

// sway on wlroots' headless backend, for one test: no outer server, no
// input device and no Xwayland. It offers the virtual keyboard protocol.
// sway refuses to run as root: a test run as root runs it as nobody, in a
// runtime directory of nobody's, which root's clients can still reach.
class HeadlessSway {
 public:
  // |xwayland|: with Xwayland for X clients (xwaylandDisplay()).
  explicit HeadlessSway(bool xwayland = false);
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // Whether sway is installed.
  static bool available();

  const std::string& waylandDisplay() const { return waylandDisplay_; }
  const std::string& runtimeDirectory() const { return runtimeDirectory_; }
  // ":N", for an X client's DISPLAY; Xwayland starts with the first client.
  const std::string& xwaylandDisplay() const { return xwaylandDisplay_; }

  void stop();

 private:
  pid_t pid_ = -1;
  std::string runtimeDirectory_;
  std::string waylandDisplay_;
  std::string xwaylandDisplay_;
};

}  // namespace chatglot::test
