#include "tests/support/wine_edit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "tests/receivers/line_protocol.h"
#include "tests/support/hardware_keys.h"

namespace chatglot::test {

namespace {

const std::string kWine = CHATGLOT_WINE;
const std::string kWineserver = CHATGLOT_WINESERVER;
const std::string kProgram = CHATGLOT_WIN32_EDIT;
const std::filesystem::path kState = CHATGLOT_WINE_X11_STATE;

bool exitedWell(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

std::optional<std::string> WineEdit::unavailable() {
  if (kWine.empty() || kWineserver.empty()) return "wine is not installed (bash scripts/setup.sh --test)";
  if (kProgram.empty()) return "mingw-w64 is not installed, so the Win32 chat line was not built";
  return std::nullopt;
}

std::map<std::string, std::string> WineEdit::environment() const {
  return {{"WINEPREFIX", (kState / "prefix").string()},
          {"WINEDEBUG", "-all"},
          // No Mono or Gecko installer dialogue while the prefix is made.
          {"WINEDLLOVERRIDES", "mscoree,mshtml="},
          {"DISPLAY", display_},
          {"LC_ALL", "C.UTF-8"}};
}

WineEdit::WineEdit(const std::string& display) : display_(display) {
  if (auto why = unavailable()) throw std::runtime_error(*why);
  std::filesystem::create_directories(kState);
  lock_ = ::open((kState / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the wine prefix");
  try {
    if (!std::filesystem::exists(kState / "prefix" / "system.reg")) {
      // Made once per build tree; about half a minute.
      Child boot({kWine, "wineboot", "--init"}, environment());
      if (!exitedWell(boot.waitForExit(std::chrono::minutes(3))))
        throw std::runtime_error("wineboot could not make the prefix in " + (kState / "prefix").string());
    }
    child_.emplace(std::vector<std::string>{kWine, kProgram}, environment());
    const std::string ready = child_->readLine(std::chrono::seconds(60));
    if (ready.rfind("ready ", 0) != 0) throw std::runtime_error("the Win32 chat line did not start: " + ready);
    window_ = std::stoul(ready.substr(6));
    if (window_ == 0) throw std::runtime_error("wine showed the Win32 chat line in no X window");
    focus();
    HardwareKeyboard player(display_);
    player.type("x");
    if (waitForText("x", std::chrono::seconds(20)) != "x") throw std::runtime_error("the Win32 chat line takes no keys");
    setText("");
  } catch (...) {
    child_.reset();
    Child({kWineserver, "-k"}, environment()).waitForExit(std::chrono::seconds(20));
    ::close(lock_);
    throw;
  }
}

WineEdit::~WineEdit() {
  child_.reset();
  // Ends the prefix's services too, so that nothing of wine outlives the test.
  Child({kWineserver, "-k"}, environment()).waitForExit(std::chrono::seconds(20));
  ::close(lock_);
}

std::string WineEdit::command(const std::string& line) {
  child_->writeLine(line);
  return child_->readLine();
}

std::string WineEdit::text() {
  const std::string hex = command("get");
  return hex == "-" ? std::string() : fromHex(hex);
}

void WineEdit::setText(const std::string& text) { command("set " + toHex(text)); }

void WineEdit::focus() {
  focusWindow(display_, window_);
  command("focus");
}

}  // namespace chatglot::test
