#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/hardware_keys.h"
#include "tests/support/pty_process.h"
#include "tests/support/receivers.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/xvfb.h"

namespace chatglot::test {

// The three answers of the dialogue; "" takes chatglot's default.
struct Settings {
  std::string language = "fr";
  std::string startingKey;
  std::string chord;
};

ScriptedAnswer answerWithBody(std::string body);

// An answer with one segment, |translated|.
ScriptedAnswer answerTranslatingTo(const std::string& translated);

// A translation long enough to be still typing when a test acts.
std::string longTranslation();

std::size_t lines(const std::string& text);

// chatglot as a player runs it: on a pseudo-terminal under its own X server,
// a GTK entry as the game's chat line, key presses that come from the
// keyboard device as a person's would, and the stand-in service.
class RunningChatglot : public ::testing::Test {
 protected:
  // Answers the dialogue and returns once chatglot listens and is idle.
  void startChatglot(const Settings& settings = {}, const std::string& layout = "us", unsigned group = 0);

  // Taps "Key." names, types anything else.
  void perform(const std::vector<std::string>& actions);

  // Opens a capture, types |text| into the chat line, closes it.
  void capture(const std::string& text);

  // The texts of the requests made since chatglot started listening.
  std::vector<std::string> phrasesSent() const;

  // Waits until |count| requests have come since chatglot started listening.
  void waitForRequests(std::size_t count);

  // Waits until typing has replaced |typedBefore| in the chat line with part
  // of the translation.
  void waitForTypingToBegin(const std::string& typedBefore);

  // The keymap as it was before chatglot started, and no key down.
  void expectKeyboardAsBefore();

  Xvfb xvfb;
  StandInServer server;
  // The game's chat line; a GTK entry unless a test chose another before
  // startChatglot().
  std::function<std::unique_ptr<LineProgram>(const std::string& display)> newChatLine;
  std::unique_ptr<LineProgram> entry;
  std::unique_ptr<HardwareKeyboard> keys;
  std::unique_ptr<PtyProcess> chatglot;
  std::string startingKey;
  std::string keymapBefore;
  std::size_t baseline = 0;

 private:
  void lockGroup(unsigned group);
};

}  // namespace chatglot::test
