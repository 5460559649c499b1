#include "tests/support/loopback_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace chatglot::test {

namespace {

int listenOnLoopback(int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the loopback link could not listen");
  }
  port = ntohs(address.sin_port);
  return listener;
}

int connectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

struct LoopbackLink::State {
  int serverPort = 0;
  std::chrono::milliseconds delay{0};
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};  // ends the accepting thread

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<Connection> log;
  struct Pair {
    int client, server;
    bool closeAtClientBytes = false;
    bool silenced = false;
    bool closedByLink = false;
  };
  std::vector<std::shared_ptr<Pair>> pairs;
  std::vector<std::thread> threads;
  std::thread accepting;

  void accept();
  // Moves bytes one way: a reader queues each burst with its arrival time and
  // a writer sends it once the delay has passed.
  void relay(std::shared_ptr<Pair> pair, bool fromClient, std::size_t index);
};

void LoopbackLink::State::accept() {
  for (;;) {
    pollfd watched[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents) return;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int server = connectToLoopback(serverPort);
    if (server < 0) {
      close(client);
      continue;
    }
    auto pair = std::make_shared<Pair>(Pair{client, server});
    std::lock_guard lock(mutex);
    log.push_back({Clock::now(), {}});
    pairs.push_back(pair);
    const std::size_t index = log.size() - 1;
    threads.emplace_back([this, pair, index] { relay(pair, true, index); });
    threads.emplace_back([this, pair, index] { relay(pair, false, index); });
    changed.notify_all();
  }
}

void LoopbackLink::State::relay(std::shared_ptr<Pair> pair, bool fromClient, std::size_t index) {
  const int from = fromClient ? pair->client : pair->server, to = fromClient ? pair->server : pair->client;
  std::mutex queueMutex;
  std::condition_variable queued;
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  bool ended = false;
  std::thread writer([&] {
    std::unique_lock lock(queueMutex);
    for (;;) {
      queued.wait(lock, [&] { return ended || !queue.empty(); });
      if (queue.empty()) break;
      auto [arrived, bytes] = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(arrived + delay);
      for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t count = send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<std::size_t>(count);
      }
      lock.lock();
    }
    {
      std::lock_guard stateLock(mutex);
      if (pair->silenced) return;  // no FIN either
    }
    shutdown(to, SHUT_WR);
    if (!fromClient) {
      std::lock_guard stateLock(mutex);
      if (!pair->closedByLink) log[index].closedByServer = true;
      changed.notify_all();
    }
  });
  char buffer[16384];
  for (;;) {
    const ssize_t count = recv(from, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    const auto arrived = Clock::now();
    {
      std::lock_guard lock(mutex);
      if (pair->silenced) continue;
    }
    if (fromClient) {
      std::lock_guard lock(mutex);
      if (pair->closeAtClientBytes) {
        pair->closedByLink = true;
        shutdown(pair->client, SHUT_RDWR);
        shutdown(pair->server, SHUT_RDWR);
        break;
      }
      log[index].fromClient.push_back({arrived, std::string(buffer, static_cast<std::size_t>(count))});
    }
    std::lock_guard lock(queueMutex);
    queue.emplace_back(arrived, std::string(buffer, static_cast<std::size_t>(count)));
    queued.notify_one();
  }
  {
    std::lock_guard lock(queueMutex);
    ended = true;
    queued.notify_one();
  }
  writer.join();
}

LoopbackLink::LoopbackLink(int serverPort, std::chrono::milliseconds delayEachWay) : state_(std::make_shared<State>()) {
  state_->serverPort = serverPort;
  state_->delay = delayEachWay;
  state_->listener = listenOnLoopback(state_->port);
  if (pipe2(state_->wake, O_CLOEXEC) != 0) throw std::runtime_error("the loopback link could not start");
  state_->accepting = std::thread([state = state_.get()] { state->accept(); });
}

LoopbackLink::~LoopbackLink() {
  (void)!write(state_->wake[1], "x", 1);
  state_->accepting.join();
  closeAll();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    threads.swap(state_->threads);
  }
  for (std::thread& thread : threads) thread.join();
  std::lock_guard lock(state_->mutex);
  for (const auto& pair : state_->pairs) {
    close(pair->client);
    close(pair->server);
  }
  close(state_->listener);
  close(state_->wake[0]);
  close(state_->wake[1]);
}

int LoopbackLink::port() const { return state_->port; }

std::string LoopbackLink::address(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<LoopbackLink::Connection> LoopbackLink::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

bool LoopbackLink::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

void LoopbackLink::closeAll() {
  std::lock_guard lock(state_->mutex);
  for (const auto& pair : state_->pairs) {
    pair->closedByLink = true;
    shutdown(pair->client, SHUT_RDWR);
    shutdown(pair->server, SHUT_RDWR);
  }
}

void LoopbackLink::silenceAll() {
  std::lock_guard lock(state_->mutex);
  for (const auto& pair : state_->pairs) pair->silenced = true;
}

bool LoopbackLink::waitForServerClose(std::size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return index < state_->log.size() && state_->log[index].closedByServer; });
}

void LoopbackLink::closeAtNextClientBytes() {
  std::lock_guard lock(state_->mutex);
  for (const auto& pair : state_->pairs) pair->closeAtClientBytes = true;
}

}  // namespace chatglot::test
