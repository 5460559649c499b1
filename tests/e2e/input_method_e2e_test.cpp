// An input method in direct mode, as GNOME and KDE run GTK and Qt programs:
// IBus on a session bus of its own, a Qt line edit talking to it. Capture and
// typing stay exact through it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;

class InputMethod : public test::RunningChatglot {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/ibus-daemon") || !std::filesystem::exists("/usr/bin/dbus-daemon"))
      GTEST_SKIP() << "needs ibus and dbus-daemon (scripts/setup.sh --test installs them)";
    home_ = std::filesystem::temp_directory_path() / ("chatglot-ibus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    bus_ = std::make_unique<test::Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, environment());
    address_ = bus_->readLine();
    ibus_ = std::make_unique<test::Child>(
        std::vector<std::string>{"/usr/bin/ibus-daemon", "--single", "--panel=disable", "--emoji-extension=disable",
                                 "--config=disable"},
        environment());
  }
  void TearDown() override {
    if (ibus_) ibusIfUp("exit");
    ibus_.reset();
    bus_.reset();
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  std::map<std::string, std::string> environment() const {
    return {{"DISPLAY", xvfb.display()},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_CACHE_HOME", (home_ / "cache").string()},
            {"DBUS_SESSION_BUS_ADDRESS", address_}};
  }

  // An ibus command against this test's daemon; its output.
  std::string ibus(const std::string& arguments) {
    std::vector<std::string> command = {"/usr/bin/env"};
    for (const auto& [name, value] : environment()) command.push_back(name + "=" + value);
    command.insert(command.end(), {"/bin/sh", "-c", "ibus " + arguments + " 2>&1"});
    return test::runCommand(command, xvfb.display());
  }

  // The same while the daemon may not be up (or already gone): "" then.
  std::string ibusIfUp(const std::string& arguments) {
    try {
      return ibus(arguments);
    } catch (const std::runtime_error&) {
      return "";
    }
  }

  // The input context IBus has focused: a client is talking to it.
  std::string focusedContext() {
    return ibus(
        "address | xargs -I@ gdbus call --address @ --dest org.freedesktop.IBus --object-path /org/freedesktop/IBus "
        "--method org.freedesktop.DBus.Properties.Get org.freedesktop.IBus CurrentInputContext");
  }

  std::filesystem::path home_;
  std::string address_;
  std::unique_ptr<test::Child> bus_, ibus_;
};

TEST_F(InputMethod, DirectModeKeepsCaptureAndTypingExact) {
  // The daemon is up once it answers.
  std::string engine;
  for (int i = 0; i < 100 && engine.find("xkb:de::deu") == std::string::npos; ++i) {
    ibusIfUp("engine xkb:de::deu");
    engine = ibusIfUp("engine");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(engine.find("xkb:de::deu"), std::string::npos) << "IBus did not start: " << engine << ibus("address");
  const std::string contextBefore = focusedContext();
  newChatLine = [this](const std::string& display) {
    auto environment = this->environment();
    environment.insert({{"DISPLAY", display},
                        {"LC_ALL", "C.UTF-8"},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"QT_IM_MODULE", "ibus"},
                        {"QT_ACCESSIBILITY", "0"}});
    return std::make_unique<test::LineProgram>("Qt line edit with IBus",
                                               std::vector<std::string>{CHATGLOT_QT_LINE_EDIT}, environment);
  };
  startChatglot({"fr", "", "ctrl+a"}, "de");
  const std::string context = focusedContext();
  ASSERT_NE(context.find("InputContext_"), std::string::npos) << context;
  EXPECT_NE(context, contextBefore) << "the line edit is not talking to IBus";

  const std::string translation = "Grüße, ça va? Съешь – 你好 😀";
  server.answerWith("*", test::answerTranslatingTo(translation));
  keys->tap(startingKey);
  // A key at a time, each once the line shows it, as a person types: IBus
  // forwards keys asynchronously, and a burst on a loaded machine can come
  // out of it reordered ("schrieb"), which no program behind it could mend.
  const std::string typed = "schreib an a@b.de bitte, äöü ß";
  for (std::size_t at = 0; at < typed.size();) {
    std::size_t next = at + 1;
    while (next < typed.size() && (static_cast<unsigned char>(typed[next]) & 0xC0) == 0x80) ++next;
    keys->type(typed.substr(at, next - at));
    ASSERT_EQ(entry->waitForText(typed.substr(0, next)), typed.substr(0, next));
    at = next;
  }
  keys->tap(startingKey);
  waitForRequests(1);
  EXPECT_EQ(phrasesSent(), std::vector<std::string>{"schreib an a@b.de bitte, äöü ß"});
  EXPECT_EQ(entry->settledText(translation), translation);
  capture("ok");
  waitForRequests(2);
  EXPECT_EQ(phrasesSent().back(), "ok");
  EXPECT_EQ(chatglot->error(), "");
}

}  // namespace
}  // namespace chatglot
