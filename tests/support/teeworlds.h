#pragma once

// A real game's chat line: Teeworlds (Debian's teeworlds, SDL2) connected to
// its own server on 127.0.0.1. The game reads its input once a frame into a
// fixed buffer, as game engines do; a message counts as typed when the
// server has logged it.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

#include "tests/support/receivers.h"

namespace chatglot::test {

class TeeworldsChat final : public Receiver {
 public:
  // Starts the server (no master server, 127.0.0.1 only) and the client, both
  // with a private home, and waits until the player has entered the game.
  explicit TeeworldsChat(const std::string& display);
  ~TeeworldsChat() override;
  TeeworldsChat(const TeeworldsChat&) = delete;
  TeeworldsChat& operator=(const TeeworldsChat&) = delete;

  // Why it cannot run on this machine (the game or its server missing), or nullopt.
  static std::optional<std::string> unavailable();

  // The last chat message the server logged from the player, "" before any.
  std::string text() override;
  void focus() override;
  pid_t pid() const override { return client_; }

  // Opens the chat line with the game's key (T), as the player does, and
  // pauses as a player would before typing.
  void openChat();
  // Sends the chat line with Enter, as the player does, and waits until the
  // server has logged a new message; returns it (the last text, if none came).
  // Leaves more than a second since the last message: the game holds a
  // message sent within a second of the one before and later sends it with
  // no chat mode, which its server drops (0.7.5, CChat::OnInput).
  std::string send(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::string serverLog() const;
  size_t messagesLogged() const;

  std::string display_;
  std::string directory_;
  pid_t server_ = -1;
  pid_t client_ = -1;
  unsigned long window_ = 0;
  std::chrono::steady_clock::time_point lastMessage_{};
};

}  // namespace chatglot::test
