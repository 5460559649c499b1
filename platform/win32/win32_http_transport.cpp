// windows.h first: winhttp.h builds on it.
#include "platform/win32/win32_shared.h"

#include <winhttp.h>

#include "platform/win32/win32_http_transport.h"

#include <algorithm>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "platform/backends.h"
#include "platform/stop_signal.h"

namespace chatglot::platform {

namespace {

struct InternetHandle {
  HINTERNET handle = nullptr;
  explicit InternetHandle(HINTERNET h = nullptr) : handle(h) {}
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

struct Address {
  bool https = false;
  bool loopback = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

std::optional<Address> crack(const std::string& url) {
  const std::wstring wide = win32::toUtf16(url);
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
  Address address;
  address.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  address.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  address.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  const std::wstring& h = address.host;
  address.loopback = h == L"127.0.0.1" || h == L"localhost" || h == L"[::1]" || h == L"::1";
  return address;
}

TransportFailure failureOf(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT: return TransportFailure::cannotConnect;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return TransportFailure::tls;
    case ERROR_WINHTTP_TIMEOUT: return TransportFailure::timeout;
    case ERROR_WINHTTP_OPERATION_CANCELLED: return TransportFailure::interrupted;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return TransportFailure::connectionLost;
    default: return TransportFailure::other;
  }
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One exchange, run on a thread of its own so that the caller can give up on
// it when the total time passes or a stop is requested: a blocked WinHTTP
// call does not always end when its handle is closed (wine's does not). The
// thread owns what it uses and ends in its own time.
struct Exchange {
  HttpRequest request;
  Address address;
  HttpResponse response;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  std::mutex mutex;
  HINTERNET handle = nullptr;  // the request, while it is open
  bool abandoned = false;

  ~Exchange() { CloseHandle(done); }

  // Closes the request once, from either side.
  void closeRequest() {
    std::lock_guard lock(mutex);
    if (handle) WinHttpCloseHandle(handle);
    handle = nullptr;
  }
  void abandon() {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
    }
    closeRequest();
  }
};

// Where |location| leads from |from|, as an absolute address; "" when it
// cannot be read.
std::string resolvedLocation(const std::string& from, const std::string& location) {
  if (crack(location)) return location;
  const std::size_t schemeEnd = from.find("://");
  if (schemeEnd == std::string::npos) return {};
  if (location.starts_with("//")) return from.substr(0, schemeEnd + 1) + location;
  const std::size_t pathStart = from.find('/', schemeEnd + 3);
  const std::string origin = from.substr(0, pathStart);
  if (location.starts_with("/")) return origin + location;
  std::string base = pathStart == std::string::npos ? "/" : from.substr(pathStart);
  base = base.substr(0, base.find_first_of("?#"));
  return origin + base.substr(0, base.rfind('/') + 1) + location;
}

class WinHttpTransport final : public HttpTransport {
 public:
  std::string originOf(std::string_view url) override {
    const auto address = crack(std::string(url));
    if (!address || address->host.empty()) return {};
    std::string host = win32::toUtf8(address->host);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return std::string(address->https ? "https" : "http") + "://" + host + ":" + std::to_string(address->port);
  }

  std::string encode(std::string_view text) override {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (unreserved(byte)) {
        encoded += c;
      } else {
        encoded += '%';
        encoded += hex[byte >> 4];
        encoded += hex[byte & 15];
      }
    }
    return encoded;
  }

  HttpResponse exchange(const HttpRequest& request) override {
    HttpResponse response;
    if (stopRequested()) {
      response.failure = TransportFailure::interrupted;
      return response;
    }
    const auto address = crack(request.url);
    // Plain http only for a stand-in on this machine; the service itself is https.
    if (!address || (!address->https && !address->loopback)) {
      response.failure = TransportFailure::other;
      return response;
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->request = request;
    exchange->address = *address;
    std::thread([exchange] {
      exchange->response = run(*exchange);
      SetEvent(exchange->done);
    }).detach();
    HANDLE events[2] = {exchange->done, win32::stopEvent()};
    const auto limit = static_cast<DWORD>(std::max<long long>(1, request.totalTimeout.count()));
    const DWORD waited = WaitForMultipleObjects(2, events, FALSE, limit);
    if (waited == WAIT_OBJECT_0) {
      response = std::move(exchange->response);
    } else {
      exchange->abandon();
      response.failure = waited == WAIT_TIMEOUT ? TransportFailure::timeout : TransportFailure::interrupted;
    }
    if (response.failure != TransportFailure::none) {
      response.body.clear();
      response.status = 0;
    }
    return response;
  }

 private:
  static HttpResponse run(Exchange& exchange) {
    const HttpRequest& request = exchange.request;
    const Address& address = exchange.address;
    HttpResponse response;
    const std::wstring agent = win32::toUtf16(request.userAgent);
    // A proxy could not reach this machine's loopback.
    InternetHandle session(WinHttpOpen(agent.c_str(),
                                       address.loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                        : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.handle) return fail(response, GetLastError());
    const DWORD protocols = win32::setSecureProtocols([&](DWORD chosen) {
      return WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &chosen, sizeof chosen) != FALSE;
    });
    if (protocols == 0) return fail(response, GetLastError());
    const int connectMs = static_cast<int>(std::max<long long>(1, request.connectTimeout.count()));
    const int totalMs = static_cast<int>(std::max<long long>(1, request.totalTimeout.count()));
    WinHttpSetTimeouts(session.handle, connectMs, connectMs, totalMs, totalMs);

    InternetHandle connection(WinHttpConnect(session.handle, address.host.c_str(), address.port, 0));
    if (!connection.handle) return fail(response, GetLastError());
    const bool post = request.method == HttpRequest::Method::post;
    HINTERNET handle = WinHttpOpenRequest(connection.handle, post ? L"POST" : L"GET", address.pathAndQuery.c_str(),
                                          nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          address.https ? WINHTTP_FLAG_SECURE : 0);
    if (!handle) return fail(response, GetLastError());
    {
      std::lock_guard lock(exchange.mutex);
      exchange.handle = handle;
      if (exchange.abandoned) {
        WinHttpCloseHandle(handle);
        exchange.handle = nullptr;
        response.failure = TransportFailure::interrupted;
        return response;
      }
    }
    auto closeRequest = [&] { exchange.closeRequest(); };
    auto failed = [&]() -> HttpResponse& {
      const DWORD error = GetLastError();
      closeRequest();
      return fail(response, error);
    };

    // Redirects are handed back: the service protocol decides where the text
    // may go (google_translate.cpp).
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) return failed();

    const wchar_t* headers = post ? L"Content-Type: application/x-www-form-urlencoded;charset=UTF-8" : nullptr;
    void* body = post ? const_cast<char*>(request.formBody.data()) : nullptr;
    const auto bodySize = static_cast<DWORD>(post ? request.formBody.size() : 0);
    if (!WinHttpSendRequest(handle, headers, headers ? DWORD(-1) : 0, body, bodySize, bodySize, 0))
      return failed();
    if (!WinHttpReceiveResponse(handle, nullptr)) return failed();

    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<long>(status);
    wchar_t type[256];
    size = sizeof type;
    if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, type, &size,
                            WINHTTP_NO_HEADER_INDEX))
      response.contentType = win32::toUtf8(std::wstring_view(type, size / sizeof(wchar_t)));
    DWORD expected = 0;
    size = sizeof expected;
    const bool hasLength = WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                               WINHTTP_HEADER_NAME_BY_INDEX, &expected, &size, WINHTTP_NO_HEADER_INDEX);
    wchar_t location[2048];
    size = sizeof location;
    if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      response.location =
          resolvedLocation(request.url, win32::toUtf8(std::wstring_view(location, size / sizeof(wchar_t))));
    }

    for (;;) {
      char buffer[16384];
      DWORD read = 0;
      if (!WinHttpReadData(handle, buffer, sizeof buffer, &read)) return failed();
      if (read == 0) break;
      if (response.body.size() + read > request.maxAnswerBytes) {
        closeRequest();
        response.failure = TransportFailure::answerTooLarge;
        return response;
      }
      response.body.append(buffer, read);
    }
    closeRequest();
    if (hasLength && response.body.size() < expected) {
      response.failure = TransportFailure::connectionLost;
    }
    return response;
  }

  static HttpResponse& fail(HttpResponse& response, DWORD error) {
    response.failure = failureOf(error);
    return response;
  }
};

}  // namespace

DWORD win32::setSecureProtocols(const std::function<bool(DWORD protocols)>& set) {
  for (const DWORD protocols : {DWORD{WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3},
                                DWORD{WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2}})
    if (set(protocols)) return protocols;
  return 0;
}

std::unique_ptr<HttpTransport> newHttpTransport() { return std::make_unique<WinHttpTransport>(); }

}  // namespace chatglot::platform
