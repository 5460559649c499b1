#pragma once

// What of the WinHTTP transport is tested on its own.

#include <windows.h>

#include <functional>

namespace chatglot::platform::win32 {

// Sets the TLS protocols through |set| (WINHTTP_OPTION_SECURE_PROTOCOLS):
// TLS 1.2 and 1.3, or TLS 1.2 alone where the system rejects the 1.3 flag
// (WinHTTP before Windows 11). Returns the protocols set, 0 when |set|
// accepted neither.
DWORD setSecureProtocols(const std::function<bool(DWORD protocols)>& set);

}  // namespace chatglot::platform::win32
