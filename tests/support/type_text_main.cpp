// Types its first argument into the focused window through the real
// synthesiser and the chat functions, as the program does, then exits; with a
// second argument, erases the chat line with that chord first. Prints "typing"
// once the synthesiser is ready, and "stopped" when a stop signal cut typing
// short, before it winds up; then exits 3.
#include <cstdio>

#include "app/state.h"
#include "chat/chat_line.h"
#include "platform/backends.h"
#include "platform/failure.h"
#include "platform/stop_signal.h"

int main(int argc, char** argv) {
  using namespace chatglot;
  if (argc < 2) return 2;
  try {
    keyboard = platform::newKeystrokeSynthesiser();
  } catch (const Failure& failure) {
    std::fprintf(stderr, "chatglot: %s\n", failure.what());
    return 1;
  }
  platform::installStopSignals();
  std::puts("typing");
  std::fflush(stdout);
  int status = 0;
  try {
    if (argc > 2) {
      usersKeyboardKeys.select_all_the_written_message = argv[2];
      deleteAllTextInTchat();
    }
    enterTheEnglishTranslationOnTchat(argv[1]);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "chatglot: %s\n", failure.what());
    status = 3;
    if (platform::stopRequested()) {
      std::puts("stopped");
      std::fflush(stdout);
    }
  }
  keyboard.reset();
  return status;
}
