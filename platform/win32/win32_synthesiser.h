#pragma once

// The SendInput synthesiser's seam for tests: newKeystrokeSynthesiser() makes it.

#include <windows.h>

namespace chatglot::platform::win32 {

using SendInputFunction = UINT(WINAPI*)(UINT count, LPINPUT inputs, int size);

// For tests: the synthesiser sends its input through |send| (nullptr: through
// SendInput again), to see what it does when a send fails.
void setSendInput(SendInputFunction send);

}  // namespace chatglot::platform::win32
