#include "translation/translation_error.h"

#include <iterator>

#include <utf8.h>

namespace chatglot::translation {

namespace {

constexpr std::size_t longestShownCode = 24;  // code points

bool invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

std::string message(TranslationError::Kind kind, std::string_view target, long status) {
  using Kind = TranslationError::Kind;
  const std::string code = "\"" + printableLanguageCode(target) + "\"";
  switch (kind) {
    case Kind::noNetwork:
      return "cannot reach the translation service (no network, or its name did not resolve); check the internet "
             "connection and try again.";
    case Kind::tls:
      return "the secure connection to the translation service could not be verified; check the system clock and "
             "the CA certificates (package ca-certificates), then try again.";
    case Kind::timeout: return "the translation service did not answer in time; try again.";
    case Kind::interrupted: return "the translation was interrupted because chatglot is stopping.";
    case Kind::refused:
      return "the translation service is turning away requests from this network for now; try again later.";
    case Kind::unknownLanguage:
      return "the translation service rejected the request, most likely because it does not know the language code " +
             code + "; restart chatglot and type a code such as en, fr or pt-BR.";
    case Kind::httpStatus:
      return "the translation service answered with HTTP status " + std::to_string(status) + "; try again later.";
    case Kind::unreadableAnswer: return "the translation service sent an answer chatglot cannot read; try again.";
    case Kind::answerTooLarge:
      return "the translation service sent an answer too large to be a translation; try a shorter text.";
    case Kind::noTranslation:
      return "the translation service sent no translation; check that it knows the language code " + code +
             " (restart chatglot to change it).";
    case Kind::noAnswer:
      return "the translation service closed the connection without answering; try again.";
    case Kind::redirectedAway:
      return "the translation service sent the request on to another address, where chatglot sends no text; your "
             "message is kept, try again later.";
    case Kind::connectionLost:
      return "the connection to the translation service broke off before its answer was complete; try again.";
    case Kind::other: break;
  }
  return "the exchange with the translation service failed; try again.";
}

}  // namespace

TranslationError::TranslationError(Kind kind, std::string_view target, long status)
    : Failure(message(kind, target, status)), kind_(kind) {}

std::string printableLanguageCode(std::string_view code) {
  std::string shown;
  std::size_t count = 0;
  auto it = code.begin();
  while (it != code.end()) {
    if (count++ == longestShownCode) {
      shown += "...";
      break;
    }
    char32_t c = 0;
    try {
      c = utf8::next(it, code.end());
    } catch (const utf8::exception&) {
      ++it;  // a malformed byte; resynchronise on the next one
      shown += '?';
      continue;
    }
    if (invisible(c)) {
      shown += '?';
    } else {
      utf8::append(c, std::back_inserter(shown));
    }
  }
  return shown;
}

}  // namespace chatglot::translation
