#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/connection_wait.h"

namespace chatglot::platform {

struct HttpRequest {
  enum class Method { get, post };
  Method method = Method::get;
  std::string url;       // absolute, with its query already encoded
  std::string formBody;  // application/x-www-form-urlencoded, sent with a POST
  std::string userAgent;
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds totalTimeout{6000};
  std::size_t maxAnswerBytes = 1 << 20;
  std::string caFile;  // certificates to trust beside the system's (a stand-in's); empty: the system's only
};

// Why no HTTP answer came back. Carries no address and no text.
enum class TransportFailure {
  none,
  cannotConnect,   // no network, name not resolved, connection refused
  tls,             // certificate or handshake not accepted
  timeout,
  interrupted,     // a stop signal arrived
  answerTooLarge,  // over maxAnswerBytes
  noAnswer,        // closed without a byte of an answer
  connectionLost,  // closed before the answer was complete
  other,
};

struct HttpResponse {
  TransportFailure failure = TransportFailure::none;
  long status = 0;
  std::string contentType;
  std::string body;
  // Where a redirect leads, as an absolute address; "" when the answer names
  // none. The transport never follows one itself.
  std::string location;
};

// Moves one HTTP exchange: https only, certificates verified; plain http is
// accepted for a loopback address alone. Redirects are handed back, not
// followed.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Percent-encodes every byte of |text| but the unreserved ones, for a query
  // value or a form value.
  virtual std::string encode(std::string_view text) = 0;

  // "scheme://host:port" of an absolute |url|, in lower case and with the
  // scheme's port when it names none; "" when it cannot be read (and then it
  // matches nothing).
  virtual std::string originOf(std::string_view url) { (void)url; return {}; }

  // Sends |request| and waits for its answer, whatever its status. Gives up
  // when a timeout passes or a stop is requested. Never throws for a failed
  // exchange; the failure is in the response.
  virtual HttpResponse exchange(const HttpRequest& request) = 0;

  // Starts opening the connection the next exchange with the origin of
  // |request| (scheme, host and port) will use, and returns at once: nothing
  // is sent before that exchange, and the connection serves it alone. A
  // failure here is not reported: the exchange then connects as usual.
  virtual void openConnectionEarly(const HttpRequest& request) { (void)request; }

  // Moves that connection on as far as it goes without waiting.
  virtual void advanceConnection() {}

  // What that connection waits for while it opens; empty otherwise.
  virtual ConnectionWait connectionWait() { return {}; }
};

}  // namespace chatglot::platform
