#include "tests/e2e/e2e_fixture.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/listening.h"

// Last: Xlib's macros clash with GoogleTest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace chatglot::test {

using namespace std::chrono_literals;

ScriptedAnswer answerWithBody(std::string body) {
  ScriptedAnswer answer;
  answer.body = std::move(body);
  return answer;
}

ScriptedAnswer answerTranslatingTo(const std::string& translated) {
  return answerWithBody("[[[\"" + translated + "\",\"x\",null,null]],null,\"en\"]");
}

std::string longTranslation() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "Съешь же ещё этих мягких булок ";
  return text;
}

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void RunningChatglot::startChatglot(const Settings& settings, const std::string& layout, unsigned group) {
  if (layout != "us") setLayout(xvfb.display(), layout);
  if (group != 0) lockGroup(group);
  keymapBefore = coreKeymap(xvfb.display());
  entry = newChatLine ? newChatLine(xvfb.display()) : std::make_unique<GtkEntry>(xvfb.display());
  keys = std::make_unique<HardwareKeyboard>(xvfb.display());
  chatglot = std::make_unique<PtyProcess>(std::vector<std::string>{CHATGLOT_E2E_APP, server.baseAddress()},
                                          std::map<std::string, std::string>{
                                              {"DISPLAY", xvfb.display()}, {"LC_ALL", "C.UTF-8"},
                                              // An X11 session, also when the tests run on a Wayland desktop.
                                              {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}});
  const std::pair<const char*, const std::string*> dialogue[] = {
      {"[en] : ", &settings.language}, {"[Key.alt_r] : ", &settings.startingKey}, {"[ctrl+a] : ", &settings.chord}};
  for (const auto& [prompt, answer] : dialogue) {
    ASSERT_TRUE(chatglot->waitForOutput(prompt)) << chatglot->output() << chatglot->error();
    chatglot->type(*answer + "\n");
  }
  ASSERT_TRUE(chatglot->waitForOutput("enjoy !\r\n")) << chatglot->output() << chatglot->error();
  startingKey = settings.startingKey.empty() ? "Key.alt_r" : settings.startingKey;
  ASSERT_TRUE(waitUntilListening(server, *keys, *entry, startingKey)) << "chatglot never listened: " << chatglot->error();
  baseline = server.requests().size();
}

void RunningChatglot::lockGroup(unsigned group) {
  Display* x = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(x, nullptr);
  XkbLockGroup(x, XkbUseCoreKbd, group);
  XSync(x, False);
  XCloseDisplay(x);
}

void RunningChatglot::perform(const std::vector<std::string>& actions) {
  for (const auto& action : actions) {
    if (action.starts_with("Key."))
      keys->tap(action);
    else
      keys->type(action);
  }
}

void RunningChatglot::capture(const std::string& text) {
  keys->tap(startingKey);
  keys->type(text);
  keys->tap(startingKey);
}

std::vector<std::string> RunningChatglot::phrasesSent() const {
  std::vector<std::string> phrases;
  const auto seen = server.requests();
  for (std::size_t i = baseline; i < seen.size(); ++i) phrases.push_back(seen[i].param("q"));
  return phrases;
}

void RunningChatglot::waitForRequests(std::size_t count) {
  for (int i = 0; i < 500 && phrasesSent().size() < count; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(phrasesSent().size(), count) << "the closing press reached no service";
}

void RunningChatglot::waitForTypingToBegin(const std::string& typedBefore) {
  for (int i = 0; i < 2000; ++i) {
    const std::string now = entry->text();
    if (now.size() > 10 && now != typedBefore) return;
    std::this_thread::sleep_for(2ms);
  }
  FAIL() << "typing never began";
}

void RunningChatglot::expectKeyboardAsBefore() {
  EXPECT_EQ(coreKeymap(xvfb.display()), keymapBefore);
  EXPECT_TRUE(allKeysUp(xvfb.display()));
}

}  // namespace chatglot::test
