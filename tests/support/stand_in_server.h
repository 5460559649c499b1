#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chatglot::test {

// One request as the stand-in server saw it.
struct SeenRequest {
  std::string method;       // "GET" or "POST"
  std::string path;
  std::string rawQuery;     // still encoded
  std::string rawBody;
  std::string contentType;
  std::multimap<std::string, std::string> params;  // decoded, query and form body together

  // The first value of |name|, or "" when absent.
  std::string param(const std::string& name) const;
};

// How to answer the requests of one client identifier.
struct ScriptedAnswer {
  int status = 200;
  std::optional<std::string> body;  // nullopt: the default translation
  std::string contentType = "application/json; charset=UTF-8";
  std::multimap<std::string, std::string> headers;  // e.g. a Location
  std::chrono::milliseconds delay{0};
  bool dropConnection = false;  // sends the headers and half the body, then closes
};

// A stand-in for the translation service on 127.0.0.1, on a port of its own,
// serving from a thread of its own. By default it answers every identifier
// with translationOf(q, tl), in the nested-array shape (the dj=1 object when
// asked for), split into two segments. cpp-httplib refuses form bodies over
// 8 KiB with 413, so texts sent as a POST must stay under that encoded.
class StandInServer {
 public:
  // https: with a certificate for 127.0.0.1 made once per process, to be
  // trusted through caFile().
  enum class Scheme { http, https };

  // |idleLimit|: how long it keeps a connection that carries no request, the
  // first one included, before closing it.
  explicit StandInServer(Scheme scheme = Scheme::http, std::chrono::seconds idleLimit = std::chrono::seconds(1));
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  // "http://127.0.0.1:<port>" (or https), for ServiceSettings::baseAddress.
  std::string baseAddress() const;
  int port() const;
  // The certificate to trust for https; "" for http.
  std::string caFile() const;

  // From now on answers requests with client=<identifier> so; "*" for every
  // identifier without an answer of its own.
  void answerWith(const std::string& identifier, ScriptedAnswer answer);

  std::vector<SeenRequest> requests() const;

  // The 429 "unusual traffic" HTML page the service blocks identifiers with.
  static ScriptedAnswer blockPage();

  // The default translation: "[<target>] " + text, and "" for "".
  static std::string translationOf(std::string_view text, std::string_view target);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Points chatglot::translationClientFactory at |server|: the real client over
// the real transport, with short timeouts.
void useStandIn(const StandInServer& server,
                std::chrono::milliseconds totalTimeout = std::chrono::milliseconds(2000));
// The same, reaching it at |baseAddress| (through a link in front of it).
void useStandIn(const StandInServer& server, const std::string& baseAddress,
                std::chrono::milliseconds totalTimeout = std::chrono::milliseconds(2000));

}  // namespace chatglot::test
