// A chat line that takes keys the way many games do: once per frame at 30
// frames a second it reads the window's events, keeps at most 32 input
// events of the frame and drops the rest, takes text only from
// SDL_TEXTINPUT, and tracks Ctrl from the key events it kept (so a dropped
// Ctrl release leaves Ctrl held, as in a game). Ctrl+A selects the whole
// line, Backspace erases the selection or the last character.
//
// Prints "ready <window>" once it holds the focus, then answers one command
// per line on standard input, read once per frame: get, set <hex>, focus,
// when, dropped (the input events dropped so far); see
// tests/support/receivers.h.
#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/receivers/line_protocol.h"

using namespace chatglot::test;

namespace {

constexpr int kEventsPerFrame = 32;
constexpr auto kFrame = std::chrono::microseconds(1'000'000 / 30);

bool isInput(Uint32 type) {
  return type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_TEXTINPUT || type == SDL_TEXTEDITING;
}

class ChatLine {
 public:
  void take(const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      const SDL_Keycode key = event.key.keysym.sym;
      const bool down = event.type == SDL_KEYDOWN;
      if (key == SDLK_LCTRL || key == SDLK_RCTRL) ctrl_ = down;
      if (!down) return;
      if (key == SDLK_a && ctrl_) {
        selected_ = !text_.empty();
      } else if (key == SDLK_BACKSPACE) {
        if (selected_)
          change("");
        else
          change(withoutLastCodePoint());
      }
    } else if (event.type == SDL_TEXTINPUT) {
      change((selected_ ? std::string() : text_) + event.text.text);
    }
  }
  void set(const std::string& text) {
    text_ = text;
    selected_ = false;
  }
  const std::string& text() const { return text_; }
  long long changed() const { return changed_; }

 private:
  void change(const std::string& text) {
    text_ = text;
    selected_ = false;
    changed_ = nowMicros();
  }
  std::string withoutLastCodePoint() const {
    size_t end = text_.size();
    while (end > 0 && (static_cast<unsigned char>(text_[end - 1]) & 0xc0) == 0x80) --end;
    return text_.substr(0, end > 0 ? end - 1 : 0);
  }

  std::string text_;
  bool ctrl_ = false;
  bool selected_ = false;
  long long changed_ = 0;
};

// Commands waiting on standard input, without blocking the frame.
class Commands {
 public:
  bool next(std::string& line) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    while (::poll(&pfd, 1, 0) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      pending_.append(chunk, static_cast<size_t>(n));
    }
    const auto newline = pending_.find('\n');
    if (newline == std::string::npos) return false;
    line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    return true;
  }
  bool closed() const { return closed_; }

 private:
  std::string pending_;
  bool closed_ = false;
};

}  // namespace

int main() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("chatglot game-like chat", 0, 0, 640, 80, SDL_WINDOW_SHOWN);
  if (window == nullptr) {
    std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || (info.subsystem != SDL_SYSWM_X11 && info.subsystem != SDL_SYSWM_WAYLAND)) {
    std::fprintf(stderr, "neither an X11 nor a Wayland window\n");
    return 1;
  }
  // 0 for a native Wayland window (SDL_VIDEODRIVER=wayland), which shows,
  // and so can have the focus, only once it has drawn.
  const bool wayland = info.subsystem == SDL_SYSWM_WAYLAND;
  const unsigned long xid = wayland ? 0 : info.info.x11.window;
  if (wayland) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr || SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 40, 40, 40)) != 0 ||
        SDL_UpdateWindowSurface(window) != 0) {
      std::fprintf(stderr, "drawing: %s\n", SDL_GetError());
      return 1;
    }
  }
  SDL_StartTextInput();

  ChatLine line;
  Commands commands;
  long long dropped = 0;
  bool ready = false;
  std::vector<SDL_Event> events(256);
  auto frame = std::chrono::steady_clock::now();
  for (int count = 0; !commands.closed(); ++count) {
    SDL_PumpEvents();
    int taken = 0;
    for (;;) {
      const int n = SDL_PeepEvents(events.data(), static_cast<int>(events.size()), SDL_GETEVENT, SDL_FIRSTEVENT,
                                   SDL_LASTEVENT);
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        const SDL_Event& event = events[static_cast<size_t>(i)];
        if (event.type == SDL_QUIT) return 0;
        if (!isInput(event.type)) continue;
        if (taken < kEventsPerFrame) {
          line.take(event);
          ++taken;
        } else {
          ++dropped;
        }
      }
    }
    if (!ready) {
      if (SDL_GetKeyboardFocus() == window || count > 60) {
        ready = true;
        answer("ready " + std::to_string(xid));
      } else if (count % 10 == 0) {
        SDL_SetWindowInputFocus(window);
      }
    }
    std::string command;
    while (ready && commands.next(command)) {
      const auto [name, argument] = Command(command);
      if (name == "get") {
        answer(line.text().empty() ? "-" : toHex(line.text()));
      } else if (name == "set") {
        line.set(fromHex(argument));
        answer("ok");
      } else if (name == "focus") {
        SDL_SetWindowInputFocus(window);
        answer("ok");
      } else if (name == "when") {
        answer(std::to_string(line.changed()));
      } else if (name == "dropped") {
        answer(std::to_string(dropped));
      } else {
        answer("unknown command");
      }
    }
    frame += kFrame;
    const auto now = std::chrono::steady_clock::now();
    if (frame < now) frame = now;  // a late frame does not make the next ones short
    std::this_thread::sleep_until(frame);
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
