// From the closing press to the answer, with the stand-in service (its TLS)
// behind a link that delays each direction by 40 ms: the connection opened at
// the opening press beside the one opened at the closing press, in one run.
// Then how long a press holds the listener while that connection's handshake
// runs: the system's certificates found in their hashed directory, as the
// transport does, beside the whole bundle loaded at each handshake, as it did.
// Last, a player who pauses 3.5 s after the opening press, past the 3 s
// connect limit: the connection moved on only at presses, as before, beside
// the listener's wait that also wakes for it (platform/posix/listener_poll).
// Usage: chatglot_bench_early_connection [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

#include "app/state.h"
#include "tests/support/loopback_link.h"
#include "platform/backends.h"
#include "platform/connection_wait.h"
#include "platform/posix/listener_poll.h"
#include "tests/support/stand_in_server.h"
#include "translation/google_translate.h"
#include "translation/translate.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace chatglot;

// The stand-in's certificate is trusted beside the system's, so that a press
// pays what finding the system's costs, as it does against the service.
void useThroughLink(const test::StandInServer& server, const test::LoopbackLink& link, const std::string& caFile) {
  translation::ServiceSettings settings;
  settings.baseAddress = link.address("https");
  settings.caFile = caFile;
  translationClientFactory = [settings](std::string_view source, std::string_view target) {
    return std::make_unique<translation::GoogleTranslateClient>(platform::newHttpTransport(), settings, source,
                                                                target);
  };
  (void)server;
}

double ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Capture {
  double answerMs;
  double longestPressMs;  // the longest the listener was held by a press
};

// One capture of |length|, a press every |pace| (100 ms: as a player types).
Capture capture(Clock::duration length, bool early, Clock::duration pace = 100ms) {
  phrase.clear();
  double longest = 0;
  const auto opening = Clock::now();
  if (early) {
    const auto start = Clock::now();
    openTheTranslationConnection();
    longest = ms(Clock::now() - start);
  }
  for (auto next = opening + pace; next < opening + length; next += pace) {
    std::this_thread::sleep_until(next);
    phrase += "g";
    const auto start = Clock::now();
    advanceTheTranslationConnection();
    longest = std::max(longest, ms(Clock::now() - start));
  }
  std::this_thread::sleep_until(opening + length);
  phrase = "good game, well played";
  const auto closing = Clock::now();
  const std::string answer = translateThePhrase();
  const auto answered = Clock::now();
  if (answer != test::StandInServer::translationOf("good game, well played", "fr")) {
    std::fprintf(stderr, "wrong answer\n");
    std::exit(1);
  }
  return {ms(answered - closing), longest};
}

// The listener's wait for |length| with no key pressed: with |hooked|, the
// wait chatglot's listener makes; without, a plain sleep.
void pause(Clock::duration length, bool hooked) {
  if (!hooked) {
    std::this_thread::sleep_for(length);
    return;
  }
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  itimerspec when{};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(length).count();
  when.it_value.tv_sec = ns / 1000000000;
  when.it_value.tv_nsec = ns % 1000000000;
  timerfd_settime(timer, 0, &when, nullptr);
  platform::setListenerConnectionHook(translationConnectionWait, advanceTheTranslationConnection);
  pollfd fds[1] = {{timer, POLLIN, 0}};
  while (fds[0].revents == 0) platform::pollWithConnection(fds, 1);
  platform::setListenerConnectionHook({}, {});
  close(timer);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  usersTranslationDest = "fr";
  test::StandInServer server(test::StandInServer::Scheme::https, 30s);
  char caFile[] = "/tmp/chatglot-bench-ca-XXXXXX";
  const int made = mkstemp(caFile);
  if (made < 0) return 1;
  close(made);
  // What the transport loaded at each handshake before: the system's bundle.
  const std::string combine = "cat /etc/ssl/certs/ca-certificates.crt " + server.caFile() + " > " + caFile;
  if (std::system(combine.c_str()) != 0) return 1;

  // The stand-in's own time, and the client's: a 1 s capture with the
  // connection opened early and no delay on the link.
  std::vector<double> own;
  {
    test::LoopbackLink direct(server.port());
    useThroughLink(server, direct, server.caFile());
    for (int i = 0; i < rounds; ++i) own.push_back(capture(1s, true).answerMs);
  }

  test::LoopbackLink delayed(server.port(), 40ms);
  useThroughLink(server, delayed, server.caFile());
  std::printf("stand-in's own time (no delay, early connection): median %.1f ms\n", median(own));
  std::printf("link: 40 ms each way (one round trip 80 ms); %d captures a cell, before and after interleaved\n\n",
              rounds);
  std::printf("| capture | connect at the closing press (before) | opened at the opening press (after) | goal | "
              "longest press, after |\n|---|---|---|---|---|\n");
  for (const auto length : {200ms, 1000ms, 5000ms}) {
    std::vector<double> before, after, press;
    for (int i = 0; i < rounds; ++i) {
      before.push_back(capture(length, false).answerMs);
      const Capture early = capture(length, true);
      after.push_back(early.answerMs);
      press.push_back(early.longestPressMs);
    }
    std::printf("| %.1f s | %.1f ms (%.1f–%.1f) | %.1f ms (%.1f–%.1f) | %s%.1f ms | %.2f ms |\n",
                std::chrono::duration<double>(length).count(), median(before),
                *std::min_element(before.begin(), before.end()), *std::max_element(before.begin(), before.end()),
                median(after), *std::min_element(after.begin(), after.end()),
                *std::max_element(after.begin(), after.end()), length >= 1000ms ? "≤ " : "(none) ",
                80 + median(own) + 10, *std::max_element(press.begin(), press.end()));
  }

  // A press every 2 ms through a 0.4 s capture, so that one of them carries
  // each step of the handshake, on the delayed link and on a direct one.
  std::printf("\n| trust | link | opening press, median (max) | longest later press, median (max) |\n"
              "|---|---|---|---|\n");
  test::LoopbackLink direct(server.port());
  for (const test::LoopbackLink* link : {&direct, &delayed}) {
    for (const bool bundle : {true, false}) {
      useThroughLink(server, *link, bundle ? std::string(caFile) : server.caFile());
      std::vector<double> opening, later;
      for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        phrase.clear();
        openTheTranslationConnection();
        opening.push_back(ms(Clock::now() - start));
        double longest = 0;
        for (auto next = start + 2ms; next < start + 400ms; next += 2ms) {
          std::this_thread::sleep_until(next);
          const auto pressed = Clock::now();
          advanceTheTranslationConnection();
          longest = std::max(longest, ms(Clock::now() - pressed));
        }
        later.push_back(longest);
        phrase = "gg";
        (void)translateThePhrase();  // uses the connection and closes it
      }
      std::printf("| %s | %s | %.2f ms (%.2f) | %.2f ms (%.2f) |\n",
                  bundle ? "whole bundle at the handshake (before)" : "hashed directory (now)",
                  link == &direct ? "direct" : "40 ms each way", median(opening),
                  *std::max_element(opening.begin(), opening.end()), median(later),
                  *std::max_element(later.begin(), later.end()));
    }
  }

  // The default connect limit, 3 s, and a pause past it.
  std::printf("\n| pause after the opening press, 40 ms each way | moved on at presses only (before) | "
              "and in the listener's wait (after) |\n|---|---|---|\n");
  {
    translation::ServiceSettings settings;
    settings.baseAddress = delayed.address("https");
    settings.caFile = server.caFile();
    translationClientFactory = [settings](std::string_view source, std::string_view target) {
      return std::make_unique<translation::GoogleTranslateClient>(platform::newHttpTransport(), settings, source,
                                                                  target);
    };
    std::vector<double> before, after;
    for (int i = 0; i < rounds; ++i) {
      for (const bool hooked : {false, true}) {
        openTheTranslationConnection();
        pause(3500ms, hooked);
        phrase = "good game, well played";
        const auto closing = Clock::now();
        (void)translateThePhrase();
        (hooked ? after : before).push_back(ms(Clock::now() - closing));
      }
    }
    std::printf("| 3.5 s | %.1f ms (%.1f–%.1f) | %.1f ms (%.1f–%.1f) |\n", median(before),
                *std::min_element(before.begin(), before.end()), *std::max_element(before.begin(), before.end()),
                median(after), *std::min_element(after.begin(), after.end()),
                *std::max_element(after.begin(), after.end()));
  }
  unlink(caFile);
  return 0;
}
