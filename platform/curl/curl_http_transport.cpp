#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "platform/backends.h"
#include "platform/curl/http_answer_reader.h"
#include "platform/failure.h"
#include "platform/stop_signal.h"

namespace chatglot::platform {

namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) throw Failure("the network library could not start; try again or restart chatglot.");
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

Url parsedUrl(const std::string& url) {
  Url parsed(curl_url(), curl_url_cleanup);
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) parsed.reset();
  return parsed;
}

std::string partOf(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* value = nullptr;
  std::string text;
  if (curl_url_get(url, which, &value, flags) == CURLUE_OK && value) text = value;
  curl_free(value);
  return text;
}

// Plain http only for a stand-in on this machine; the service itself is https.
bool isLoopbackHttp(const std::string& url) {
  Url parsed = parsedUrl(url);
  if (!parsed) return false;
  const std::string host = partOf(parsed.get(), CURLUPART_HOST);
  return partOf(parsed.get(), CURLUPART_SCHEME) == "http" &&
         (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

// "scheme://host:port", lower case: what a connection opened ahead must
// match, and where a redirect may lead.
std::string originOfUrl(const std::string& url) {
  Url parsed = parsedUrl(url);
  if (!parsed) return {};
  std::string origin = partOf(parsed.get(), CURLUPART_SCHEME) + "://" + partOf(parsed.get(), CURLUPART_HOST) + ":" +
                       partOf(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return origin;
}

// The request as it goes on the wire, for a connection of our own. It asks
// the server to close the connection after the answer, which is never kept.
std::optional<std::string> requestText(const HttpRequest& request) {
  Url parsed = parsedUrl(request.url);
  if (!parsed) return std::nullopt;
  const std::string host = partOf(parsed.get(), CURLUPART_HOST), port = partOf(parsed.get(), CURLUPART_PORT);
  const std::string query = partOf(parsed.get(), CURLUPART_QUERY);
  std::string path = partOf(parsed.get(), CURLUPART_PATH);
  if (path.empty()) path = "/";
  const bool post = request.method == HttpRequest::Method::post;
  std::string text = std::string(post ? "POST " : "GET ") + path + (query.empty() ? "" : "?" + query) +
                     " HTTP/1.1\r\nHost: " + host + (port.empty() ? "" : ":" + port) + "\r\n";
  if (!request.userAgent.empty()) text += "User-Agent: " + request.userAgent + "\r\n";
  text += "Accept: */*\r\nAccept-Encoding: identity\r\nConnection: close\r\n";
  if (post) {
    text += "Content-Type: application/x-www-form-urlencoded;charset=UTF-8\r\nContent-Length: " +
            std::to_string(request.formBody.size()) + "\r\n";
  }
  text += "\r\n";
  if (post) text += request.formBody;
  return text;
}

// Where a redirect leads, as an absolute address.
std::string redirectTarget(const std::string& from, const std::string& location) {
  Url parsed = parsedUrl(from);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return {};
  return partOf(parsed.get(), CURLUPART_URL);
}

TransportFailure failureOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return TransportFailure::cannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return TransportFailure::tls;
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::timeout;
    case CURLE_ABORTED_BY_CALLBACK: return TransportFailure::interrupted;
    case CURLE_FILESIZE_EXCEEDED: return TransportFailure::answerTooLarge;
    case CURLE_GOT_NOTHING: return TransportFailure::noAnswer;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return TransportFailure::connectionLost;
    default: return TransportFailure::other;
  }
}

// Sets what every connection to the service needs: https only (plain http to
// loopback), verified certificates, TLS 1.2 or later, the connect timeout.
CURLcode setSecurityOptions(CURL* easy, const HttpRequest& request, bool loopback) {
  CURLcode result = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The system's certificates: OpenSSL reads the whole bundle named by
  // CAINFO when the handshake starts, tens of milliseconds on the listener's
  // thread at the opening press, but looks an issuer up in the hashed CAPATH
  // directory (the same set) only when it verifies, one file. Where libcurl
  // knows no such directory the bundle stays.
  char* directory = nullptr;
  if (result == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_CAPATH, &directory) == CURLE_OK && directory &&
      *directory) {
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  }
  if (!request.caFile.empty()) {
    // A stand-in's certificates, trusted beside the system's.
    std::ifstream file(request.caFile, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
  }
  if (loopback) set(CURLOPT_NOPROXY, "*");  // a proxy could not reach this machine's loopback
  set(CURLOPT_NOSIGNAL, 1L);
  // A name lookup that hangs in getaddrinfo would otherwise be joined when
  // the handle is let go, past the deadline and past a stop: curl leaves its
  // resolver thread behind instead.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  return result;
}

HttpResponse failed(TransportFailure failure) {
  HttpResponse response;
  response.failure = failure;
  return response;
}

class CurlHttpTransport final : public HttpTransport {
 public:
  CurlHttpTransport() {
    initialiseCurlOnce();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      cleanUp();
      throw Failure("the network library could not start; try again or restart chatglot.");
    }
  }
  ~CurlHttpTransport() override { cleanUp(); }
  CurlHttpTransport(const CurlHttpTransport&) = delete;
  CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

  std::string originOf(std::string_view url) override { return originOfUrl(std::string(url)); }

  std::string encode(std::string_view text) override {
    if (text.size() > INT_MAX) throw Failure("the text is too long to be translated; try a shorter one.");
    char* escaped = curl_easy_escape(easy_, text.data(), static_cast<int>(text.size()));
    if (!escaped) throw Failure("out of memory while preparing a translation; try again.");
    std::string result(escaped);
    curl_free(escaped);
    return result;
  }

  // A connect-only handle on a multi handle of its own: curl resolves (on its
  // resolver thread), connects and verifies the TLS handshake, and then hands
  // the connection over for curl_easy_send and curl_easy_recv. curl never
  // reuses such a connection for a transfer of its own, so the one exchange
  // on it is written and read here.
  void openConnectionEarly(const HttpRequest& request) override {
    dropEarlyConnection();
    if (stopRequested()) return;
    const bool loopback = isLoopbackHttp(request.url);
    const std::string origin = originOfUrl(request.url);
    if (origin.empty()) return;
    earlyMulti_ = curl_multi_init();
    early_ = curl_easy_init();
    if (!earlyMulti_ || !early_ || setSecurityOptions(early_, request, loopback) != CURLE_OK ||
        curl_easy_setopt(early_, CURLOPT_CONNECT_ONLY, 1L) != CURLE_OK ||
        // ALPN offers HTTP/1.1 alone: that is what is spoken on it.
        curl_easy_setopt(early_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) != CURLE_OK ||
        curl_multi_add_handle(earlyMulti_, early_) != CURLM_OK) {
      dropEarlyConnection();
      return;
    }
    earlyOrigin_ = origin;
    earlyState_ = Early::connecting;
    advanceConnection();
  }

  void advanceConnection() override {
    if (earlyState_ != Early::connecting) return;
    int running = 0;
    if (curl_multi_perform(earlyMulti_, &running) != CURLM_OK) {
      dropEarlyConnection();
      return;
    }
    if (running > 0) return;
    CURLcode result = CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(earlyMulti_, &queued)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    if (result == CURLE_OK) {
      earlyState_ = Early::ready;
    } else {
      dropEarlyConnection();  // the exchange connects on its own
    }
  }

  ConnectionWait connectionWait() override {
    ConnectionWait wait;
    if (earlyState_ != Early::connecting) return wait;
    fd_set read, write, error;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&error);
    int highest = -1;
    long timeout = -1;
    if (curl_multi_fdset(earlyMulti_, &read, &write, &error, &highest) != CURLM_OK ||
        curl_multi_timeout(earlyMulti_, &timeout) != CURLM_OK) {
      return wait;
    }
    for (int fd = 0; fd <= highest; ++fd) {
      const bool readable = FD_ISSET(fd, &read), writable = FD_ISSET(fd, &write);
      if (readable || writable) wait.sockets.push_back({fd, readable, writable});
    }
    // Without a socket to watch (a resolver that cannot signal), curl asks to
    // be called again soon.
    if (wait.sockets.empty() && timeout < 0) timeout = 100;
    wait.timeoutMs = static_cast<int>(std::min<long>(timeout, INT_MAX));
    return wait;
  }

  HttpResponse exchange(const HttpRequest& request) override {
    if (stopRequested()) return failed(TransportFailure::interrupted);
    const Clock::time_point deadline = Clock::now() + request.totalTimeout;
    if (earlyState_ != Early::none) {
      std::optional<HttpResponse> response = exchangeOnEarlyConnection(request, deadline);
      dropEarlyConnection();
      if (response) return *response;
      // The connection opened ahead is gone and nothing was answered on it:
      // the request goes once more, on a fresh connection.
    }
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining <= milliseconds::zero()) return failed(TransportFailure::timeout);
    HttpRequest fresh = request;
    fresh.totalTimeout = remaining;
    fresh.connectTimeout = std::min(request.connectTimeout, remaining);
    return exchangeOnFreshConnection(fresh);
  }

 private:
  enum class Early { none, connecting, ready };

  // How long a request on the connection opened ahead waits for the first
  // byte of its answer before it goes again on a fresh one: while the peer
  // has not even acknowledged the request, which on a dead link it never
  // does; and once it has, but still says nothing, which a slow answer
  // (seconds, not the fraction of one the service takes) does not reach.
  static constexpr milliseconds unacknowledgedWait{1500};
  static constexpr milliseconds silentWait{3000};

  struct Answer {
    std::string* body;
    std::size_t limit;
    bool tooLarge;
  };

  // nullopt when the connection opened ahead could not carry the request and
  // no byte of an answer came back on it.
  std::optional<HttpResponse> exchangeOnEarlyConnection(const HttpRequest& request, Clock::time_point deadline) {
    if (originOfUrl(request.url) != earlyOrigin_) return std::nullopt;
    while (earlyState_ == Early::connecting) {
      const int wait = millisecondsUntil(deadline);
      if (wait == 0) return failed(TransportFailure::timeout);
      curl_waitfd stop = {stopFd(), CURL_WAIT_POLLIN, 0};
      if (curl_multi_poll(earlyMulti_, &stop, stop.fd >= 0 ? 1u : 0u, std::min(wait, 1000), nullptr) != CURLM_OK) {
        return std::nullopt;
      }
      if (stopRequested()) return failed(TransportFailure::interrupted);
      advanceConnection();
    }
    if (earlyState_ != Early::ready) return std::nullopt;

    // A server that closed the idle connection while the player typed has
    // left its end of it readable.
    char probe = 0;
    std::size_t count = 0;
    if (curl_easy_recv(early_, &probe, 1, &count) != CURLE_AGAIN) return std::nullopt;

    const std::optional<std::string> text = requestText(request);
    if (!text) return std::nullopt;
    for (std::size_t sent = 0; sent < text->size();) {
      if (millisecondsUntil(deadline) == 0) return failed(TransportFailure::timeout);
      const CURLcode result = curl_easy_send(early_, text->data() + sent, text->size() - sent, &count);
      if (result == CURLE_AGAIN) {
        if (auto waited = waitForSocket(POLLOUT, deadline)) return failed(*waited);
        continue;
      }
      if (result != CURLE_OK) return std::nullopt;
      sent += count;
    }

    // A connection that died without a word (an expired NAT entry, a network
    // change) would be waited on until the deadline: without a first byte in
    // time the request goes once more, on a fresh connection.
    const Clock::time_point sent = Clock::now();
    Clock::time_point firstByteBy = std::min(deadline, sent + unacknowledgedWait);
    bool acknowledged = false;
    HttpAnswerReader reader(request.maxAnswerBytes);
    HttpAnswerReader::Progress progress = HttpAnswerReader::Progress::more;
    char buffer[16384];
    while (progress == HttpAnswerReader::Progress::more) {
      // Checked on every pass: a server that keeps sending must not hold the
      // closing press past the deadline.
      if (millisecondsUntil(deadline) == 0) return failed(TransportFailure::timeout);
      if (stopRequested()) return failed(TransportFailure::interrupted);
      const CURLcode result = curl_easy_recv(early_, buffer, sizeof buffer, &count);
      if (result == CURLE_AGAIN) {
        const bool waitingForFirstByte = !reader.anythingReceived();
        if (waitingForFirstByte && firstByteBy < deadline && millisecondsUntil(firstByteBy) == 0) {
          if (acknowledged || !requestAcknowledged()) return std::nullopt;
          acknowledged = true;
          firstByteBy = std::min(deadline, sent + silentWait);
          continue;
        }
        if (auto waited = waitForSocket(POLLIN, waitingForFirstByte ? firstByteBy : deadline)) {
          if (*waited != TransportFailure::timeout || !waitingForFirstByte || firstByteBy == deadline) {
            return failed(*waited);
          }
        }
        continue;
      }
      if (result != CURLE_OK || count == 0) {
        // Closed before any answer: it had closed as the request went out.
        if (!reader.anythingReceived()) return std::nullopt;
        progress = result == CURLE_OK ? reader.end() : HttpAnswerReader::Progress::truncated;
        break;
      }
      progress = reader.feed(std::string_view(buffer, count));
    }

    switch (progress) {
      case HttpAnswerReader::Progress::done: break;
      case HttpAnswerReader::Progress::tooLarge: return failed(TransportFailure::answerTooLarge);
      case HttpAnswerReader::Progress::truncated: return failed(TransportFailure::connectionLost);
      case HttpAnswerReader::Progress::malformed:
      case HttpAnswerReader::Progress::more: return failed(TransportFailure::other);
    }
    HttpResponse response;
    response.status = reader.status();
    response.contentType = reader.contentType();
    response.body = reader.body();
    if (!reader.location().empty()) response.location = redirectTarget(request.url, reader.location());
    return response;
  }

  // Whether the peer acknowledged every byte sent on the connection opened
  // ahead (Linux: nothing left in the socket's send queue).
  bool requestAcknowledged() {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(early_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
      return false;
    }
    int unacknowledged = 0;
    return ioctl(socket, TIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
  }

  // nullopt once the socket is ready; otherwise why it never became so.
  std::optional<TransportFailure> waitForSocket(short events, Clock::time_point deadline) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(early_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
      return TransportFailure::connectionLost;
    }
    pollfd watched[2] = {{socket, events, 0}, {stopFd(), POLLIN, 0}};
    const int wait = millisecondsUntil(deadline);
    if (wait == 0) return TransportFailure::timeout;
    if (poll(watched, watched[1].fd >= 0 ? 2 : 1, wait) < 0 && errno != EINTR) return TransportFailure::other;
    if (stopRequested()) return TransportFailure::interrupted;
    return std::nullopt;
  }

  static int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
  }

  // Redirects are not followed here: the service protocol decides where the
  // text may go (google_translate.cpp).
  HttpResponse exchangeOnFreshConnection(const HttpRequest& request) {
    HttpResponse response;
    Answer answer{&response.body, request.maxAnswerBytes, false};
    const bool loopback = isLoopbackHttp(request.url);
    // Keeps the connection of an earlier identifier; clears every option.
    curl_easy_reset(easy_);
    if (setSecurityOptions(easy_, request, loopback) != CURLE_OK) lacksAFeature();
    setopt(CURLOPT_FOLLOWLOCATION, 0L);
    setopt(CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
    setopt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswerBytes));
    setopt(CURLOPT_ACCEPT_ENCODING, "");
    setopt(CURLOPT_WRITEFUNCTION, &CurlHttpTransport::collect);
    setopt(CURLOPT_WRITEDATA, &answer);
    if (!request.userAgent.empty()) setopt(CURLOPT_USERAGENT, request.userAgent.c_str());

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    if (request.method == HttpRequest::Method::post) {
      headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded;charset=UTF-8"));
      setopt(CURLOPT_HTTPHEADER, headers.get());
      setopt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.formBody.size()));
      setopt(CURLOPT_POSTFIELDS, request.formBody.c_str());
    }

    const CURLcode result = perform();
    if (answer.tooLarge) {
      response.failure = TransportFailure::answerTooLarge;
    } else if (result != CURLE_OK) {
      response.failure = failureOf(result);
    }
    if (response.failure != TransportFailure::none) {
      response.body.clear();
      return response;
    }
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response.status);
    char* type = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.contentType = type;
    char* location = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      response.location = location;
    }
    return response;
  }

  static size_t collect(char* data, size_t size, size_t count, void* userdata) {
    auto* answer = static_cast<Answer*>(userdata);
    const size_t bytes = size * count;
    if (answer->body->size() + bytes > answer->limit) {
      answer->tooLarge = true;
      return 0;  // makes curl give up
    }
    answer->body->append(data, bytes);
    return bytes;
  }

  [[noreturn]] static void lacksAFeature() {
    throw Failure("the network library lacks a feature chatglot needs; install Debian's libcurl4 package.");
  }

  template <typename Value>
  void setopt(CURLoption option, Value value) {
    if (curl_easy_setopt(easy_, option, value) != CURLE_OK) lacksAFeature();
  }

  // Drives the transfer on the multi interface so that a stop signal, seen
  // through its descriptor, ends it at once rather than at curl's next check.
  CURLcode perform() {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    for (;;) {
      if (stopRequested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        break;
      }
      curl_waitfd stop = {stopFd(), CURL_WAIT_POLLIN, 0};
      if (curl_multi_poll(multi_, &stop, stop.fd >= 0 ? 1u : 0u, 1000, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi_, easy_);
    return result;
  }

  // Closes the connection opened ahead: it served its one exchange, or none.
  void dropEarlyConnection() noexcept {
    if (earlyMulti_ && early_) curl_multi_remove_handle(earlyMulti_, early_);
    if (early_) curl_easy_cleanup(early_);
    if (earlyMulti_) curl_multi_cleanup(earlyMulti_);
    early_ = nullptr;
    earlyMulti_ = nullptr;
    earlyState_ = Early::none;
    earlyOrigin_.clear();
  }

  void cleanUp() noexcept {
    dropEarlyConnection();
    if (multi_) curl_multi_cleanup(multi_);
    if (easy_) curl_easy_cleanup(easy_);
    multi_ = nullptr;
    easy_ = nullptr;
  }

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  CURL* early_ = nullptr;
  CURLM* earlyMulti_ = nullptr;
  Early earlyState_ = Early::none;
  std::string earlyOrigin_;
};

}  // namespace

std::unique_ptr<HttpTransport> newHttpTransport() { return std::make_unique<CurlHttpTransport>(); }

}  // namespace chatglot::platform
