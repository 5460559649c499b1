#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace chatglot::test {

// A stand-in for the translation service on 127.0.0.1 for the Windows
// tests, on Winsock (the build machine's cpp-httplib cannot be linked here).
// Answers every request with "[<tl>] <q> — ça va 😀" in the nested-array shape, one
// connection at a time; a path under /moved-away with a redirect to another
// host, one under /moved-here with a relative redirect back to itself.
class WinsockStandIn {
 public:
  WinsockStandIn();
  ~WinsockStandIn();
  WinsockStandIn(const WinsockStandIn&) = delete;
  WinsockStandIn& operator=(const WinsockStandIn&) = delete;

  // "http://127.0.0.1:<port>"
  std::string baseAddress() const;
  int requestCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The path wine gives a path of the build machine: / is drive Z:.
std::wstring windowsPath(std::string_view unixPath);

// A file the test harness left in the wine state directory on the build
// machine (CHATGLOT_WINE_STATE), e.g. "tls/trusted.port"; nullopt when there
// is none.
std::optional<std::string> harnessFile(std::string_view relativePath);

}  // namespace chatglot::test
