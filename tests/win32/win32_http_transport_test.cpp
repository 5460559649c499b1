// The WinHTTP transport against sockets on 127.0.0.1 and https stand-ins.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/stop_signal.h"
#include "platform/win32/win32_http_transport.h"
#include "translation/google_translate.h"
#include "translation/translation_error.h"
#include "tests/win32/stand_in.h"

namespace chatglot::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free port that accepts and never answers, or,
// once closed, a port where nothing listens.
class SilentPort {
 public:
  SilentPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_, 4);
    int size = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() {
    close();
    WSACleanup();
  }
  void close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

HttpRequest requestTo(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.connectTimeout = 500ms;
  request.totalTimeout = 500ms;
  return request;
}

TEST(Win32HttpTransport, AnswerOfTheStandIn) {
  clearStopRequest();
  test::WinsockStandIn service;
  auto transport = newHttpTransport();
  for (auto method : {HttpRequest::Method::get, HttpRequest::Method::post}) {
    HttpRequest request = requestTo(service.baseAddress() + "/translate_a/single?tl=fr");
    request.method = method;
    if (method == HttpRequest::Method::post) request.formBody = "q=" + transport->encode("ça");
    else request.url += "&q=" + transport->encode("ça");
    const HttpResponse response = transport->exchange(request);
    EXPECT_EQ(response.failure, TransportFailure::none);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "application/json; charset=UTF-8");
    EXPECT_NE(response.body.find("[fr] ça"), std::string::npos) << response.body;
  }
}

TEST(Win32HttpTransport, FailuresAreTyped) {
  clearStopRequest();
  auto transport = newHttpTransport();
  SilentPort silent;
  EXPECT_EQ(transport->exchange(requestTo(silent.address())).failure, TransportFailure::timeout);
  silent.close();
  EXPECT_EQ(transport->exchange(requestTo(silent.address())).failure, TransportFailure::cannotConnect);
  // Plain http leaves this machine for nobody.
  EXPECT_EQ(transport->exchange(requestTo("http://192.0.2.1/x")).failure, TransportFailure::other);

  test::WinsockStandIn service;
  HttpRequest small = requestTo(service.baseAddress() + "/translate_a/single?q=hello");
  small.maxAnswerBytes = 10;
  EXPECT_EQ(transport->exchange(small).failure, TransportFailure::answerTooLarge);

  requestStop(2);
  EXPECT_EQ(transport->exchange(requestTo(service.baseAddress() + "/x")).failure, TransportFailure::interrupted);
  clearStopRequest();
}

// Redirects are handed back, never followed: the service protocol judges
// where the text may go, and refuses another host with one line.
TEST(Win32HttpTransport, HandsRedirectsBack) {
  clearStopRequest();
  test::WinsockStandIn service;
  auto transport = newHttpTransport();
  const HttpResponse away = transport->exchange(requestTo(service.baseAddress() + "/moved-away"));
  EXPECT_EQ(away.failure, TransportFailure::none);
  EXPECT_EQ(away.status, 302);
  EXPECT_EQ(away.location, "https://elsewhere.example/translate_a/single?q=x");
  const HttpResponse here = transport->exchange(requestTo(service.baseAddress() + "/moved-here/x"));
  EXPECT_EQ(here.location, service.baseAddress() + "/translate_a/single?tl=fr&q=here");
  EXPECT_EQ(transport->originOf(here.location), transport->originOf(service.baseAddress()));
  EXPECT_EQ(service.requestCount(), 2);

  translation::ServiceSettings settings;
  settings.baseAddress = service.baseAddress() + "/moved-away";
  settings.totalTimeout = 2000ms;
  try {
    translation::GoogleTranslateClient(newHttpTransport(), settings, "auto", "fr").translate("hello");
    ADD_FAILURE() << "followed";
  } catch (const translation::TranslationError& error) {
    EXPECT_EQ(error.kind(), translation::TranslationError::Kind::redirectedAway) << error.what();
  }
  EXPECT_EQ(service.requestCount(), 3);
}

// Over real TLS, against the harness's https stand-ins on the build machine
// (cmake/wine-tls-stand-ins.sh): the certificate chain is checked against the
// prefix's Root store, the one a Windows machine keeps its trusted CAs in.
// The "trusted" stand-in's CA is added to that store by a test of its own,
// in a process of its own before, as a user would have installed it, and
// removed after.
std::optional<std::string> standInAddress(std::string_view name) {
  auto port = test::harnessFile("tls/" + std::string(name) + ".port");
  if (!port) return std::nullopt;
  return "https://localhost:" + port->substr(0, port->find('\n'));
}

PCCERT_CONTEXT findStandInCa(HCERTSTORE root, const std::string& ca) {
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(ca.data()),
                                                       static_cast<DWORD>(ca.size()));
  if (wanted == nullptr) return nullptr;
  PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
  CertFreeCertificateContext(wanted);
  return found;
}

TEST(Win32TlsStandIns, TrustTheirCa) {
  const auto ca = test::harnessFile("tls/trusted-ca.der");
  ASSERT_TRUE(ca) << "the https stand-ins did not start";
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(ca->data()),
                                               static_cast<DWORD>(ca->size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr));
  CertCloseStore(root, 0);
}

TEST(Win32TlsStandIns, ForgetTheirCa) {
  const auto ca = test::harnessFile("tls/trusted-ca.der");
  ASSERT_TRUE(ca);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  ASSERT_NE(root, nullptr);
  if (PCCERT_CONTEXT found = findStandInCa(root, *ca)) CertDeleteCertificateFromStore(found);  // frees it too
  EXPECT_EQ(findStandInCa(root, *ca), nullptr);
  CertCloseStore(root, 0);
}

TEST(Win32HttpTransport, HttpsTrustsOnlyCasOfTheRootStore) {
  clearStopRequest();
  const auto trusted = standInAddress("trusted"), untrusted = standInAddress("untrusted");
  ASSERT_TRUE(trusted && untrusted) << "the https stand-ins did not start";

  auto transport = newHttpTransport();
  HttpRequest request = requestTo(*trusted + "/translate_a/single?tl=fr&q=" + transport->encode("ça"));
  request.totalTimeout = request.connectTimeout = 5s;
  const HttpResponse answer = transport->exchange(request);
  EXPECT_EQ(answer.failure, TransportFailure::none);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("[fr] ça"), std::string::npos) << answer.body;
  request.url = *untrusted + "/translate_a/single?tl=fr&q=x";
  EXPECT_EQ(transport->exchange(request).failure, TransportFailure::tls);

  // The whole translation over each, and what the user reads for the untrusted one.
  using translation::TranslationError;
  translation::ServiceSettings settings;
  settings.baseAddress = *trusted;
  EXPECT_EQ(translation::GoogleTranslateClient(newHttpTransport(), settings, "auto", "fr").translate("hello"),
            "[fr] hello");
  settings.baseAddress = *untrusted;
  try {
    translation::GoogleTranslateClient(newHttpTransport(), settings, "auto", "fr").translate("hello");
    ADD_FAILURE() << "an untrusted CA was accepted";
  } catch (const TranslationError& error) {
    EXPECT_EQ(error.kind(), TranslationError::Kind::tls);
    EXPECT_STREQ(error.what(), TranslationError(TranslationError::Kind::tls).what());
  }
}

// TLS 1.3 where the system has it, TLS 1.2 alone where WinHTTP rejects the
// 1.3 flag, and no exchange where it takes neither.
TEST(Win32HttpTransport, TlsProtocolsFallBackToTls12Alone) {
  constexpr DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, both = tls12 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  const struct {
    const char* system;
    std::vector<DWORD> accepted;
    DWORD set;
    std::vector<DWORD> asked;
  } cases[] = {
      {"has TLS 1.3", {both, tls12}, both, {both}},
      {"rejects the 1.3 flag", {tls12}, tls12, {both, tls12}},
      {"takes neither", {}, 0, {both, tls12}},
  };
  for (const auto& c : cases) {
    std::vector<DWORD> asked;
    const DWORD set = win32::setSecureProtocols([&](DWORD protocols) {
      asked.push_back(protocols);
      return std::find(c.accepted.begin(), c.accepted.end(), protocols) != c.accepted.end();
    });
    EXPECT_EQ(set, c.set) << c.system;
    EXPECT_EQ(asked, c.asked) << c.system;
  }

  // This system's WinHTTP takes one of them.
  HINTERNET session = WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_NE(win32::setSecureProtocols([&](DWORD protocols) {
              return WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) != FALSE;
            }),
            0u);
  WinHttpCloseHandle(session);
}

TEST(Win32HttpTransport, EncodesEveryByteButTheUnreservedOnes) {
  auto transport = newHttpTransport();
  EXPECT_EQ(transport->encode("aZ09-._~ &=+/?%\n"), "aZ09-._~%20%26%3D%2B%2F%3F%25%0A");
  EXPECT_EQ(transport->encode("é😀"), "%C3%A9%F0%9F%98%80");
  EXPECT_EQ(transport->encode(std::string("\0x", 2)), "%00x");
}

}  // namespace
}  // namespace chatglot::platform
