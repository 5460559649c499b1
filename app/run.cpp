#include "app/run.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "app/dialogue.h"
#include "app/state.h"
#include "capture/starting_key_tap.h"
#include "translation/translate.h"
#include "platform/backends.h"
#include "platform/connection_wait.h"
#include "platform/failure.h"
#include "platform/stop_signal.h"

namespace chatglot {

namespace {

void report(std::string_view message) { std::cerr << "chatglot: " << message << std::endl; }

// Keeps listening after a failed translation or typing; the line never holds
// the captured text, which no message of ours contains.
template <typename Take>
void handleKey(Take take, std::string_view keyText) {
  try {
    take(keyText);
  } catch (const Failure& failure) {
    if (!platform::stopRequested()) report(failure.what());
  } catch (const std::exception&) {
    report("an internal error stopped this translation; the next one will be tried as usual.");
  }
}

void handlePress(std::string_view keyText) { handleKey(takeKeyPress, keyText); }
void handleRelease(std::string_view keyText) { handleKey(takeKeyRelease, keyText); }

}  // namespace

int listenToTheKeyboard(const KeyListenerFactory& newListener) {
  platform::installStopSignals();
  platform::setListenerConnectionHook(translationConnectionWait, advanceTheTranslationConnection);
  int status = 0;
  try {
    auto listener = newListener();
    listener->start(handlePress, handleRelease);
    try {
      listener->wait();
    } catch (...) {
      listener->stop();
      throw;
    }
    listener->stop();
  } catch (const Failure& failure) {
    report(failure.what());
    status = 1;
  }
  keyboard.reset();  // gives back every key binding it made
  return status;
}

int runChatglot() {
  try {
    keyboard = platform::newKeystrokeSynthesiser();
  } catch (const Failure& failure) {
    report(failure.what());
    return 1;
  }
  auto console = platform::newConsole();
  askForTheUserSettings(*console);
  if (const std::string notice = platform::sessionNotice(); !notice.empty()) report(notice);
  if (const std::string notice = platform::typingNotice(); !notice.empty()) report(notice);
  const int status = listenToTheKeyboard(platform::newKeyListener);
  if (const int signal = platform::stopSignal()) {
    // Die of the signal, as the shell that sent it expects.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}

}  // namespace chatglot
