#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"

namespace chatglot::translation {

// Why a translation did not come back. Messages never hold the text or the
// request address.
class TranslationError : public Failure {
 public:
  enum class Kind {
    noNetwork,
    tls,
    timeout,
    interrupted,      // a stop was asked for; not worth telling the user
    refused,          // every client identifier turned away
    unknownLanguage,  // HTTP 400
    httpStatus,
    unreadableAnswer,
    answerTooLarge,
    noTranslation,    // an answer without any translated text
    noAnswer,         // the connection closed without a byte of an answer
    connectionLost,
    redirectedAway,   // a redirect off the service's own address, over https
    other,
  };

  // |target| is the language code the user typed, named by some messages;
  // |status| the HTTP status, for httpStatus.
  TranslationError(Kind kind, std::string_view target = {}, long status = 0);

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// |code| fit to print: control characters and other invisible or malformed
// bytes become '?', and it is cut to a sensible length.
std::string printableLanguageCode(std::string_view code);

}  // namespace chatglot::translation
