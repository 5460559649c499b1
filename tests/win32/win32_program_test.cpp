// chatglot.exe itself under wine, its console on pipes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/win32/stand_in.h"

namespace chatglot {
namespace {



TEST(Win32Program, DialogueOverPipesThenListens) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  ASSERT_TRUE(CreatePipe(&inRead, &inWrite, &inherit, 0));
  ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = outWrite;
  PROCESS_INFORMATION process = {};
  std::wstring command = L"\"" + test::windowsPath(CHATGLOT_EXE) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
  CloseHandle(inRead);
  CloseHandle(outWrite);

  // Answers in other scripts, and one empty line for the default.
  const std::string answers = "ja\r\nж\r\n\n";
  DWORD written = 0;
  WriteFile(inWrite, answers.data(), static_cast<DWORD>(answers.size()), &written, nullptr);

  const std::string closing = "Now, open your game and enjoy !\n";
  std::string transcript;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!transcript.ends_with(closing) && std::chrono::steady_clock::now() < deadline) {
    DWORD available = 0;
    if (!PeekNamedPipe(outRead, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    char buffer[1024];
    DWORD read = 0;
    if (!ReadFile(outRead, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) break;
    transcript.append(buffer, read);
  }
  // Past the dialogue, it listens until it is ended.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 300), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, 5000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(inWrite);
  CloseHandle(outRead);

  EXPECT_EQ(transcript,
            "Read the documentation : file:///C:/chatglot/index.html\n"
            "\nNote : [...] are the default values\n"
            "\nWhat language should you translate your messages into [en] : "
            "\nChoose your starting key. You can find all the keys in the documentation [Key.alt_r] : "
            "\nChoose your key combination to select your entire message in the chat [ctrl+a] : "
            "\nNow, open your game and enjoy !\n");
}

}  // namespace
}  // namespace chatglot
