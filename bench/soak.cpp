// Soak: thousands of key presses as a keyboard device makes them, into the
// whole program under Xvfb with the stand-in service. Each round types some
// keys while idle, then a phrase (with Backspace corrections) between two
// presses of the starting key; the service must receive exactly the phrase
// and the chat line must end as exactly its translation (or, for a phrase
// corrected away to nothing, as the idle keys left it). Prints resident
// memory after the first round and at the end. Exit status 1 on any wrong
// round or if memory grew by more than 4 MiB.
// Usage: chatglot_soak [presses=3000] [seed=1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "tests/support/hardware_keys.h"
#include "tests/support/listening.h"
#include "tests/support/pty_process.h"
#include "tests/support/receivers.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using namespace chatglot;

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// What a US keyboard types without dead keys, Shift levels included.
const std::string kCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

}  // namespace

int main(int argc, char** argv) {
  const long presses = argc > 1 ? std::atol(argv[1]) : 3000;
  std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u);
  auto below = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

  test::Xvfb xvfb;
  test::StandInServer server;
  test::GtkEntry entry(xvfb.display());
  test::HardwareKeyboard keys(xvfb.display());
  test::PtyProcess chatglot({CHATGLOT_E2E_APP, server.baseAddress()}, {{"DISPLAY", xvfb.display()}, {"LC_ALL", "C.UTF-8"}});
  for (const char* prompt : {"[en] : ", "[Key.alt_r] : ", "[ctrl+a] : "}) {
    if (!chatglot.waitForOutput(prompt)) return std::fprintf(stderr, "no prompt\n"), 1;
    chatglot.type("\n");
  }
  if (!chatglot.waitForOutput("enjoy !\r\n")) return std::fprintf(stderr, "no dialogue end\n"), 1;
  if (!test::waitUntilListening(server, keys, entry)) return std::fprintf(stderr, "never listened\n"), 1;

  long pressed = 0, rounds = 0, wrong = 0, firstRss = -1;
  const auto began = std::chrono::steady_clock::now();
  while (pressed < presses) {
    // Idle keys reach the chat line, never the service; the select-all erases them.
    std::string idle;
    for (std::size_t i = below(6); i > 0; --i, ++pressed) {
      idle += kCharacters[below(kCharacters.size())];
      keys.type(idle.substr(idle.size() - 1));
    }
    keys.tap("Key.alt_r");
    std::string phrase;
    for (std::size_t i = 1 + below(30); i > 0; --i, ++pressed) {
      if (!phrase.empty() && below(8) == 0) {
        keys.tap("Key.backspace");
        phrase.pop_back();
      } else {
        const char c = kCharacters[below(kCharacters.size())];
        keys.type(std::string(1, c));
        phrase += c;
      }
    }
    const std::size_t before = server.requests().size();
    keys.tap("Key.alt_r");
    pressed += 2;
    ++rounds;
    // A phrase corrected away to nothing, with nothing back: the chat line is
    // left as it was, with what was typed before the capture.
    const std::string translation = test::StandInServer::translationOf(phrase, "en");
    const std::string expected = phrase.empty() && translation.empty() ? idle : translation;
    // The request first: a chat line left as it was is right before it.
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         server.requests().size() == before && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);
    const std::string got = entry.waitForText(expected, 5s, 1ms);
    const auto seen = server.requests();
    const bool exact = got == expected && seen.size() == before + 1 && seen.back().param("q") == phrase;
    if (!exact) {
      ++wrong;
      std::fprintf(stderr, "round %ld wrong: %zu requests, chat line %s\n", rounds, seen.size() - before,
                   got == expected ? "right" : "wrong");
      if (got != expected) std::fprintf(stderr, "  expected: %s\n  got:      %s\n", expected.c_str(), got.c_str());
    }
    entry.setText("");
    if (firstRss < 0) firstRss = residentKiB(chatglot.pid());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const long lastRss = residentKiB(chatglot.pid());
  std::printf("soak: %ld key presses in %ld rounds, %.1f s; wrong rounds %ld\n", pressed, rounds, seconds, wrong);
  std::printf("resident memory: %.1f MiB after the first round, %.1f MiB at the end (%+ld KiB)\n",
              static_cast<double>(firstRss) / 1024.0, static_cast<double>(lastRss) / 1024.0, lastRss - firstRss);
  if (!chatglot.error().empty()) std::fprintf(stderr, "chatglot said: %s", chatglot.error().c_str());
  const bool flat = lastRss - firstRss <= 4096;
  return wrong == 0 && flat && chatglot.error().empty() ? 0 : 1;
}
