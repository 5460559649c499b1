#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace chatglot::test {

// A TCP relay on 127.0.0.1 in front of a server on 127.0.0.1: it counts the
// connections made to it and records when each byte from the client arrived,
// can close every connection it holds, and can delay every burst of bytes by
// a fixed time in each direction, as a long network link would.
class LoopbackLink {
 public:
  using Clock = std::chrono::steady_clock;

  struct ClientBytes {
    Clock::time_point arrived;
    std::string bytes;
  };
  struct Connection {
    Clock::time_point accepted;
    std::vector<ClientBytes> fromClient;
    bool closedByServer = false;  // and passed on to the client
  };

  explicit LoopbackLink(int serverPort, std::chrono::milliseconds delayEachWay = std::chrono::milliseconds(0));
  ~LoopbackLink();
  LoopbackLink(const LoopbackLink&) = delete;
  LoopbackLink& operator=(const LoopbackLink&) = delete;

  int port() const;
  // "<scheme>://127.0.0.1:<port>".
  std::string address(const std::string& scheme) const;

  std::vector<Connection> connections() const;
  // Waits up to |timeout| for |count| connections to have been accepted.
  bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;

  // Closes both ends of every connection held now.
  void closeAll();
  // The next bytes a client sends on a connection held now close it unsent.
  void closeAtNextClientBytes();
  // Every connection held now passes no more bytes either way and stays
  // open, as one whose NAT entry expired: no FIN, no RST.
  void silenceAll();
  // Waits up to |timeout| until the server has closed connection |index| and
  // the link has passed that on to the client.
  bool waitForServerClose(std::size_t index, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace chatglot::test
