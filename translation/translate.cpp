#include "translation/translate.h"

#include <memory>
#include <utility>

#include "app/state.h"

namespace chatglot {

std::string translateThePhrase() {
  std::unique_ptr<platform::TranslationClient> client = std::exchange(translationClient, nullptr);
  if (!client) client = translationClientFactory("auto", usersTranslationDest);
  std::string translated = client->translate(phrase);
  phrase.clear();
  return translated;
}

void openTheTranslationConnection() noexcept {
  try {
    translationClient = translationClientFactory("auto", usersTranslationDest);
  } catch (...) {
    translationClient.reset();
    return;
  }
  if (translationClient) translationClient->openConnectionEarly();
}

void advanceTheTranslationConnection() noexcept {
  if (translationClient) translationClient->advanceConnection();
}

platform::ConnectionWait translationConnectionWait() noexcept {
  return translationClient ? translationClient->connectionWait() : platform::ConnectionWait{};
}

}  // namespace chatglot
