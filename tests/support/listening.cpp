#include "tests/support/listening.h"

#include <chrono>
#include <thread>

namespace chatglot::test {

using namespace std::chrono_literals;

bool waitUntilListening(StandInServer& server, HardwareKeyboard& keys, LineProgram& entry,
                        std::string_view startingKey) {
  ScriptedAnswer ready;
  ready.body = R"([[["ready","",null,null]],null,"en"])";
  server.answerWith("*", ready);
  // A second of patience per tap: a tap sent while chatglot still answers the
  // last one would open a capture nobody meant.
  for (int attempt = 0; attempt < 20 && server.requests().empty(); ++attempt) {
    keys.tap(startingKey);
    for (int i = 0; i < 100 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  const bool listening = !server.requests().empty() && entry.waitForText("ready") == "ready";
  entry.setText("");
  server.answerWith("*", {});
  return listening;
}

}  // namespace chatglot::test
