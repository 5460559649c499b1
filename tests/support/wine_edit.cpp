#include "tests/support/wine_edit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/support/hardware_keys.h"

namespace chatglot::test {

namespace {

const std::string kWine = CHATGLOT_WINE;
const std::string kWineserver = CHATGLOT_WINESERVER;
const std::string kProgram = CHATGLOT_WIN32_EDIT;
const std::string kFrameGame = CHATGLOT_WIN32_FRAME_GAME;
// CHATGLOT_TEST_WINE_STATE moves the prefix elsewhere, for another release
// of wine than the build tree's prefix was made with (scripts/ci-xwayland-ei.sh).
std::filesystem::path stateDirectory() {
  const char* moved = std::getenv("CHATGLOT_TEST_WINE_STATE");
  return moved != nullptr && *moved != '\0' ? moved : CHATGLOT_WINE_X11_STATE;
}
const std::filesystem::path kState = stateDirectory();

// CHATGLOT_TEST_WINEDEBUG: wine's debug channels for the programs under test
// (their standard error is the test's), to trace how wine takes the keys.
std::string wineDebug() {
  const char* channels = std::getenv("CHATGLOT_TEST_WINEDEBUG");
  return channels != nullptr && *channels != '\0' ? channels : "-all";
}

// CHATGLOT_TEST_GAME_TRACE: the game prints every key message it takes.
std::vector<std::string> frameGameCommand(int fps) {
  std::vector<std::string> command{kWine, kFrameGame, std::to_string(fps)};
  if (const char* trace = std::getenv("CHATGLOT_TEST_GAME_TRACE"); trace != nullptr && *trace != '\0')
    command.push_back("--trace");
  return command;
}

void endWineserver(const std::map<std::string, std::string>& environment) {
  Child({kWineserver, "-k"}, environment).waitForExit(std::chrono::seconds(20));
}

}  // namespace

std::optional<std::string> WinePrefix::unavailable() {
  if (kWine.empty() || kWineserver.empty()) return "wine is not installed (bash scripts/setup.sh --test)";
  return std::nullopt;
}

WinePrefix::WinePrefix(const std::string& display, const std::string& name)
    : environment_{{"WINEPREFIX", (kState / name).string()},
                   {"WINEDEBUG", wineDebug()},
                   // No Mono or Gecko installer dialogue while the prefix is made.
                   {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                   {"DISPLAY", display},
                   {"LC_ALL", "C.UTF-8"}} {
  if (auto why = unavailable()) throw std::runtime_error(*why);
  std::filesystem::create_directories(kState);
  lock_ = ::open((kState / (name == "prefix" ? std::string("lock") : name + ".lock")).c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the wine prefix");
  if (std::filesystem::exists(kState / name / "system.reg")) return;
  Child boot({kWine, "wineboot", "--init"}, environment_);
  const int status = boot.waitForExit(std::chrono::minutes(3));
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    endWineserver(environment_);
    ::close(lock_);
    throw std::runtime_error("wineboot could not make the prefix in " + (kState / name).string());
  }
}

WinePrefix::~WinePrefix() {
  // The prefix's services too: nothing of wine outlives the test.
  endWineserver(environment_);
  ::close(lock_);
}

std::optional<std::string> WineEdit::unavailable() {
  if (auto why = WinePrefix::unavailable()) return why;
  if (kProgram.empty()) return "mingw-w64 is not installed, so the Win32 chat line was not built";
  return std::nullopt;
}

WineEdit::WineEdit(const std::string& display)
    : WinePrefix(display), LineProgram("Win32 chat line", {kWine, kProgram}, environment()), display_(display) {
  if (window() == 0) throw std::runtime_error("wine showed the Win32 chat line in no X window");
  focus();
  HardwareKeyboard player(display_);
  player.type("x");
  if (waitForText("x", std::chrono::seconds(20)) != "x") throw std::runtime_error("the Win32 chat line takes no keys");
  setText("");
}

void WineEdit::focus() {
  focusWindow(display_, window());
  LineProgram::focus();
}

std::optional<std::string> WineFrameGame::unavailable() {
  if (auto why = WinePrefix::unavailable()) return why;
  if (kFrameGame.empty()) return "mingw-w64 is not installed, so the Win32 frame-loop game was not built";
  return std::nullopt;
}

WineFrameGame::WineFrameGame(const std::string& display, int fps)
    : WinePrefix(display, "game-" + std::to_string(fps)),
      LineProgram("Win32 game at " + std::to_string(fps) + " fps", frameGameCommand(fps), environment()),
      display_(display) {
  if (window() == 0) throw std::runtime_error("wine showed the Win32 game in no X window");
  focus();
  HardwareKeyboard player(display_);
  player.type("x");
  if (waitForText("x", std::chrono::seconds(20)) != "x") throw std::runtime_error("the Win32 game takes no keys");
  setText("");
}

void WineFrameGame::focus() {
  focusWindow(display_, window());
  LineProgram::focus();
}

long long WineFrameGame::frames() { return std::stoll(command("frames")); }

std::vector<ReceiverKind> wineReceiverKinds() {
  std::vector<ReceiverKind> kinds;
  if (WineEdit::unavailable()) return kinds;
  kinds.push_back({"WineEdit", "ctrl+a", [](const std::string& display) -> std::unique_ptr<Receiver> {
                     return std::make_unique<WineEdit>(display);
                   }});
  if (WineFrameGame::unavailable()) return kinds;
  for (const int fps : {30, 60, 144, 240})
    kinds.push_back({"WineGame" + std::to_string(fps), "ctrl+a",
                     [fps](const std::string& display) -> std::unique_ptr<Receiver> {
                       return std::make_unique<WineFrameGame>(display, fps);
                     }});
  return kinds;
}

}  // namespace chatglot::test
