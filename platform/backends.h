#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/http_transport.h"
#include "platform/key_listener.h"
#include "platform/keystroke_synthesiser.h"
#include "platform/translation_client.h"

// The real backends of this build. Each throws chatglot::Failure with a line
// for the user when it cannot be made.
namespace chatglot::platform {

std::unique_ptr<Console> newConsole();

// Opens the display; fails when there is none or it lacks what typing needs.
std::unique_ptr<KeystrokeSynthesiser> newKeystrokeSynthesiser();

// Reports every press except those of the synthesiser made above.
std::unique_ptr<KeyListener> newKeyListener();

// What the user should know about this desktop session before switching to
// the game, as one line; empty when there is nothing to say.
std::string sessionNotice();

// What the synthesiser made by newKeystrokeSynthesiser found the user should
// know about typing on this desktop (KDE Plasma: why KWin does not let
// chatglot type by keysym), as one line; empty when there is nothing to say.
std::string typingNotice();

// The HTTP transport under the translation client.
std::unique_ptr<HttpTransport> newHttpTransport();

// A client of the Google Translate service for one request.
std::unique_ptr<TranslationClient> newTranslationClient(std::string_view source,
                                                        std::string_view target);

}  // namespace chatglot::platform
