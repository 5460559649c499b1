// The translation's deadline holds whatever the other end does: a server that
// keeps sending without ever finishing its answer, and a name lookup that
// hangs. The real client and transport, on the connection opened ahead and on
// a fresh one.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/backends.h"
#include "platform/stop_signal.h"
#include "translation/google_translate.h"
#include "translation/translation_error.h"

namespace {

// A name whose lookup hangs until the test lets it go, as getaddrinfo does
// behind a resolver that never answers.
constexpr const char* hangingName = "lookup-hangs.invalid";

std::mutex lookupMutex;
std::condition_variable lookupReleased;
bool lookupsMayEnd = false;
std::atomic<int> lookupsStarted = 0;

}  // namespace

// Found before the C library's by every lookup in this process, libcurl's
// resolver thread included; every other name is looked up as usual.
extern "C" int getaddrinfo(const char* name, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (name && std::strcmp(name, hangingName) == 0) {
    ++lookupsStarted;
    std::unique_lock lock(lookupMutex);
    lookupReleased.wait_for(lock, std::chrono::seconds(8), [] { return lookupsMayEnd; });
    return EAI_NONAME;
  }
  return real(name, service, hints, result);
}

namespace chatglot::translation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = TranslationError::Kind;

// A server on 127.0.0.1 that reads each request's head, then sends |start|
// and |repeated| over and over as fast as the client takes it, never ending
// its answer, until the client leaves, 10 s have passed or the server is
// destroyed. With nothing to send it closes the connection at once.
class EndlessServer {
 public:
  EndlessServer(std::string start, std::string repeated) : start_(std::move(start)), repeated_(std::move(repeated)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the endless server could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }

  std::string baseAddress() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, 20) <= 0) continue;
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      std::string more;
      while (!repeated_.empty() && more.size() < 16384) more += repeated_;
      const auto until = std::chrono::steady_clock::now() + 10s;
      bool open = !more.empty() && send(client, start_.data(), start_.size(), MSG_NOSIGNAL) >= 0;
      while (open && !stopping_ && std::chrono::steady_clock::now() < until) {
        open = send(client, more.data(), more.size(), MSG_NOSIGNAL) >= 0;
      }
      close(client);
    }
  }

  std::string start_, repeated_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

Kind failureKind(GoogleTranslateClient& client) {
  try {
    client.translate("gg");
  } catch (const TranslationError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "translated";
  return Kind::other;
}

TEST(TranslationDeadline, HoldsWhileTheServerKeepsSending) {
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n";
  struct Case {
    const char* name;
    std::string start, repeated;
  };
  const Case cases[] = {
      {"interim answers without end", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"trailer lines without end", chunkedHead, "X-Trailer: 1\r\n"},
  };
  for (const Case& c : cases) {
    for (const bool early : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (early ? ", connection opened ahead" : ", fresh connection"));
      EndlessServer server(c.start, c.repeated);
      ServiceSettings settings;
      settings.baseAddress = server.baseAddress();
      settings.totalTimeout = 1000ms;
      GoogleTranslateClient client(platform::newHttpTransport(), settings, "auto", "fr");
      if (early) client.openConnectionEarly();
      const auto started = Clock::now();
      // Past a limit or at the deadline, but never as long as the server goes on (10 s).
      failureKind(client);
      EXPECT_LT(Clock::now() - started, 3s);
    }
  }
}

// Not "broke off before its answer was complete": nothing came back at all,
// also after the request went again on a fresh connection.
TEST(TranslationClientLines, AConnectionClosedWithoutAnAnswerIsSaidSo) {
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "connection opened ahead" : "fresh connection");
    EndlessServer server("", "");
    ServiceSettings settings;
    settings.baseAddress = server.baseAddress();
    settings.totalTimeout = 2000ms;
    GoogleTranslateClient client(platform::newHttpTransport(), settings, "auto", "fr");
    if (early) client.openConnectionEarly();
    try {
      client.translate("gg");
      ADD_FAILURE() << "translated";
    } catch (const TranslationError& error) {
      EXPECT_EQ(error.kind(), Kind::noAnswer);
      EXPECT_NE(std::string(error.what()).find("without answering"), std::string::npos) << error.what();
    }
  }
}

class HangingLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clearStopRequest();
    std::lock_guard lock(lookupMutex);
    lookupsMayEnd = false;
  }
  void TearDown() override {
    platform::clearStopRequest();
    {
      std::lock_guard lock(lookupMutex);
      lookupsMayEnd = true;
    }
    lookupReleased.notify_all();
  }

  static ServiceSettings settings() {
    ServiceSettings hanging;
    hanging.baseAddress = std::string("https://") + hangingName;
    hanging.totalTimeout = 1000ms;
    return hanging;
  }
};

// curl would join its resolver thread when the handle is let go: 8 s here.
TEST_F(HangingLookup, EndsAtTheDeadline) {
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "connection opened ahead" : "fresh connection");
    GoogleTranslateClient client(platform::newHttpTransport(), settings(), "auto", "fr");
    if (early) client.openConnectionEarly();
    const auto started = Clock::now();
    const Kind kind = failureKind(client);
    EXPECT_TRUE(kind == Kind::timeout || kind == Kind::noNetwork) << static_cast<int>(kind);
    EXPECT_LT(Clock::now() - started, 4s);
  }
}

TEST_F(HangingLookup, EndsAtAStop) {
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "connection opened ahead" : "fresh connection");
    platform::clearStopRequest();
    ServiceSettings longer = settings();
    longer.totalTimeout = 6000ms;
    const int before = lookupsStarted;
    GoogleTranslateClient client(platform::newHttpTransport(), longer, "auto", "fr");
    if (early) client.openConnectionEarly();
    std::thread stopper([before] {
      while (lookupsStarted == before) std::this_thread::sleep_for(1ms);  // Ctrl+C during the lookup
      platform::requestStop(SIGINT);
    });
    const auto started = Clock::now();
    EXPECT_EQ(failureKind(client), Kind::interrupted);
    stopper.join();
    EXPECT_LT(Clock::now() - started, 4s);
  }
}

}  // namespace
}  // namespace chatglot::translation
