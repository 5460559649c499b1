#include "translation/google_translate.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "translation/translation_error.h"

namespace chatglot::translation {

namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using platform::TransportFailure;
using Kind = TranslationError::Kind;
using Json = nlohmann::json;

constexpr std::string_view userAgent = "Mozilla/5.0 (X11; Linux x86_64) chatglot/0.1";

[[noreturn]] void unreadable() { throw TranslationError(Kind::unreadableAnswer); }

// Appends the text of every segment, skipping those whose text is null.
void appendSegments(const Json& segments, std::string& out, bool nested) {
  if (!segments.is_array()) unreadable();
  for (const Json& segment : segments) {
    const Json* text = nullptr;
    if (nested) {
      if (!segment.is_array() || segment.empty()) unreadable();
      text = &segment[0];
    } else {
      if (!segment.is_object()) unreadable();
      auto found = segment.find("trans");
      if (found == segment.end()) continue;  // a transliteration entry
      text = &*found;
    }
    if (text->is_null()) continue;
    if (!text->is_string()) unreadable();
    out += text->get_ref<const std::string&>();
  }
}

Kind kindOf(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::cannotConnect: return Kind::noNetwork;
    case TransportFailure::tls: return Kind::tls;
    case TransportFailure::timeout: return Kind::timeout;
    case TransportFailure::interrupted: return Kind::interrupted;
    case TransportFailure::answerTooLarge: return Kind::answerTooLarge;
    case TransportFailure::noAnswer: return Kind::noAnswer;
    case TransportFailure::connectionLost: return Kind::connectionLost;
    case TransportFailure::none:
    case TransportFailure::other: break;
  }
  return Kind::other;
}

bool isRedirect(const HttpResponse& response) {
  const long s = response.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !response.location.empty();
}

// Redirects within one request, as curl follows by default at most 50; the
// service needs none.
constexpr int mostRedirects = 3;

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

HttpRequest buildRequest(platform::HttpTransport& transport, const ServiceSettings& settings, std::string_view source,
                         std::string_view target, std::string_view identifier, std::string_view text) {
  std::string base = settings.baseAddress;
  if (!base.empty() && base.back() == '/') base.pop_back();
  const std::string address = base + "/translate_a/single?client=" + transport.encode(identifier) +
                              "&sl=" + transport.encode(source) + "&tl=" + transport.encode(target) +
                              "&dt=t&ie=UTF-8&oe=UTF-8";
  const std::string textField = "q=" + transport.encode(text);

  HttpRequest request;
  if (address.size() + 1 + textField.size() < longestGetAddress) {
    request.url = address + "&" + textField;
  } else {
    request.method = HttpRequest::Method::post;
    request.url = address;
    request.formBody = textField;
  }
  request.userAgent = userAgent;
  request.connectTimeout = settings.connectTimeout;
  request.totalTimeout = settings.totalTimeout;
  request.maxAnswerBytes = settings.maxAnswerBytes;
  request.caFile = settings.caFile;
  return request;
}

std::optional<std::string> parseAnswer(std::string_view body) {
  const Json answer = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  std::string translated;
  if (answer.is_array()) {
    // [[["<translated>","<original>",...],...],null,"<detected>",...]
    if (answer.empty()) unreadable();
    if (!answer[0].is_null()) appendSegments(answer[0], translated, true);
  } else if (answer.is_object()) {
    // {"sentences":[{"trans":"<translated>","orig":"<original>"},...],"src":"<detected>"}
    auto sentences = answer.find("sentences");
    if (sentences != answer.end() && !sentences->is_null()) appendSegments(*sentences, translated, false);
  } else {
    unreadable();  // also a body that is not JSON, which parses as discarded
  }
  if (translated.empty()) return std::nullopt;
  return translated;
}

bool looksLikeHtml(const HttpResponse& response) {
  auto first = std::find_if_not(response.body.begin(), response.body.end(),
                                [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (first != response.body.end() && *first == '<') return true;
  // The body decides over the label: JSON labelled text/html is still JSON.
  if (first != response.body.end() && (*first == '[' || *first == '{')) return false;
  std::string type = response.contentType.substr(0, 9);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return type == "text/html";
}

GoogleTranslateClient::GoogleTranslateClient(std::unique_ptr<platform::HttpTransport> transport,
                                             ServiceSettings settings, std::string_view source,
                                             std::string_view target)
    : transport_(std::move(transport)), settings_(std::move(settings)), source_(source), target_(target) {}

void GoogleTranslateClient::openConnectionEarly() noexcept {
  try {
    HttpRequest origin;
    origin.url = settings_.baseAddress;
    origin.connectTimeout = settings_.connectTimeout;
    origin.totalTimeout = settings_.totalTimeout;
    origin.caFile = settings_.caFile;
    transport_->openConnectionEarly(origin);
  } catch (...) {
    // The translation connects on its own then.
  }
}

void GoogleTranslateClient::advanceConnection() noexcept {
  try {
    transport_->advanceConnection();
  } catch (...) {
  }
}

platform::ConnectionWait GoogleTranslateClient::connectionWait() noexcept {
  try {
    return transport_->connectionWait();
  } catch (...) {
    return {};
  }
}

std::string GoogleTranslateClient::translate(std::string_view text) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + settings_.totalTimeout;
  for (std::string_view identifier : clientIdentifiers) {
    const auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (remaining <= milliseconds::zero()) throw TranslationError(Kind::timeout);

    HttpRequest request = buildRequest(*transport_, settings_, source_, target_, identifier, text);
    request.totalTimeout = remaining;
    request.connectTimeout = std::min(settings_.connectTimeout, remaining);
    HttpResponse response = transport_->exchange(request);
    // The text goes only to the service: a redirect is followed to its own
    // address (scheme, host and port) over https, and nowhere else.
    for (int redirects = 0; response.failure == TransportFailure::none && isRedirect(response); ++redirects) {
      const std::string own = transport_->originOf(settings_.baseAddress);
      const std::string target = transport_->originOf(response.location);
      if (redirects == mostRedirects || own.empty() || target != own || !target.starts_with("https://")) {
        throw TranslationError(Kind::redirectedAway);
      }
      request.url = response.location;
      // As browsers and curl do: 303, and 301 or 302 after a POST, become a GET.
      if (response.status != 307 && response.status != 308) {
        request.method = HttpRequest::Method::get;
        request.formBody.clear();
      }
      const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
      if (left <= milliseconds::zero()) throw TranslationError(Kind::timeout);
      request.totalTimeout = left;
      request.connectTimeout = std::min(settings_.connectTimeout, left);
      response = transport_->exchange(request);
    }

    if (response.failure != TransportFailure::none) throw TranslationError(kindOf(response.failure));
    // The service's 400 page is HTML too; it still means this request is wrong.
    if (response.status == 400) throw TranslationError(Kind::unknownLanguage, target_);
    if (response.status == 429 || response.status == 403 || looksLikeHtml(response)) continue;
    if (response.status < 200 || response.status > 299) {
      throw TranslationError(Kind::httpStatus, target_, response.status);
    }
    const auto translated = parseAnswer(response.body);
    // Nothing to translate comes back as nothing. A message that comes back
    // as nothing would have its chat line erased and be lost.
    if (blank(text)) return translated.value_or("");
    if (!translated || blank(*translated)) throw TranslationError(Kind::noTranslation, target_);
    return *translated;
  }
  throw TranslationError(Kind::refused);
}

}  // namespace chatglot::translation
