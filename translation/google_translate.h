#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_transport.h"
#include "platform/translation_client.h"

// The keyless web endpoint of Google Translate, over any HTTP transport.
namespace chatglot::translation {

struct ServiceSettings {
  std::string baseAddress = "https://translate.googleapis.com";
  std::chrono::milliseconds connectTimeout{3000};
  // For the whole translation, every identifier tried included.
  std::chrono::milliseconds totalTimeout{6000};
  std::size_t maxAnswerBytes = 1 << 20;
  std::string caFile;  // empty: the system's certificates; a stand-in's for tests
};

// Tried in this order within one translation. Since 2026-09 the service turns
// "gtx" away with HTTP 429 while the first two are served.
inline constexpr std::string_view clientIdentifiers[] = {"at", "dict-chrome-ex", "gtx"};

// Longer GET addresses are sent as a POST with the text in the body.
inline constexpr std::size_t longestGetAddress = 2000;

// The request for one identifier. Every value is encoded by |transport|.
platform::HttpRequest buildRequest(platform::HttpTransport& transport, const ServiceSettings& settings,
                                   std::string_view source, std::string_view target, std::string_view identifier,
                                   std::string_view text);

// The translated text of an answer body, in either shape the endpoint uses: a
// nested array, or the object of dj=1. nullopt when it is well formed but
// holds no translated text: no segment, or only empty ones (the answer for an
// empty text). Throws
// TranslationError (unreadableAnswer) for anything else.
std::optional<std::string> parseAnswer(std::string_view body);

// An HTML page where JSON was expected: the service's block page, a consent
// or captive portal.
bool looksLikeHtml(const platform::HttpResponse& response);

class GoogleTranslateClient final : public platform::TranslationClient {
 public:
  GoogleTranslateClient(std::unique_ptr<platform::HttpTransport> transport, ServiceSettings settings,
                        std::string_view source, std::string_view target);

  // Throws TranslationError.
  std::string translate(std::string_view text) override;

  void openConnectionEarly() noexcept override;
  void advanceConnection() noexcept override;
  platform::ConnectionWait connectionWait() noexcept override;

 private:
  std::unique_ptr<platform::HttpTransport> transport_;
  ServiceSettings settings_;
  std::string source_;
  std::string target_;
};

}  // namespace chatglot::translation
