// chatglot.exe itself under wine, its console on pipes.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/win32/chat_window.h"
#include "tests/win32/input.h"
#include "tests/win32/stand_in.h"

namespace chatglot {
namespace {

using namespace std::chrono_literals;

// A port of 127.0.0.1 where nothing listens.
INTERNET_PORT closedPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(s);
  WSACleanup();
  return ntohs(address.sin_port);
}

// The prefix's WinHTTP proxy points to a closed port while it lives, so
// every request of chatglot.exe to the service ends at once in the
// "cannot reach" line, with or without a network.
class ServiceUnreachable {
 public:
  ServiceUnreachable() {
    std::wstring proxy = L"127.0.0.1:" + std::to_wstring(closedPort());
    WINHTTP_PROXY_INFO info = {WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.data(), nullptr};
    set_ = WinHttpSetDefaultProxyConfiguration(&info) != FALSE;
  }
  ~ServiceUnreachable() {
    WINHTTP_PROXY_INFO none = {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    WinHttpSetDefaultProxyConfiguration(&none);
  }
  bool set() const { return set_; }

 private:
  bool set_ = false;
};

// chatglot.exe with its console on pipes.
class Program {
 public:
  Program() {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE inRead, outWrite;
    CreatePipe(&inRead, &in_, &inherit, 0);
    CreatePipe(&out_, &outWrite, &inherit, 0);
    SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    std::wstring command = L"\"" + test::windowsPath(CHATGLOT_EXE) + L"\"";
    started_ =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
    CloseHandle(inRead);
    CloseHandle(outWrite);
  }
  ~Program() {
    if (started_) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(in_);
    CloseHandle(out_);
  }

  bool started() const { return started_; }
  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  void write(std::string_view text) {
    DWORD written = 0;
    WriteFile(in_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  // Reads until |done| holds for what was read so far, or |timeout| passes.
  bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(transcript_)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      DWORD available = 0;
      if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      char buffer[1024];
      DWORD read = 0;
      if (!ReadFile(out_, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) return false;
      transcript_.append(buffer, read);
    }
    return true;
  }
  const std::string& transcript() const { return transcript_; }

 private:
  HANDLE in_ = nullptr, out_ = nullptr;
  PROCESS_INFORMATION process_ = {};
  bool started_ = false;
  std::string transcript_;
};

size_t count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(Win32Program, DialogueOverPipesThenListens) {
  ServiceUnreachable unreachable;
  ASSERT_TRUE(unreachable.set());
  test::ChatWindow chat;
  ASSERT_TRUE(chat.exists());
  Program chatglot;
  ASSERT_TRUE(chatglot.started());

  // An answer in another script, a key name, and one empty line for the default.
  chatglot.write("\xd0\xb6\r\nKey.f9\r\n\n");
  const std::string closing = "Now, open your game and enjoy !\n";
  ASSERT_TRUE(chatglot.readUntil([&](const std::string& t) { return t.ends_with(closing); }, 20s))
      << chatglot.transcript();
  EXPECT_EQ(chatglot.transcript(),
            "Read the documentation : file:///C:/chatglot/index.html\n"
            "\nNote : [...] are the default values\n"
            "\nWhat language should you translate your messages into [en] : "
            "\nChoose your starting key. You can find all the keys in the documentation [Key.alt_r] : "
            "\nChoose your key combination to select your entire message in the chat [ctrl+a] : \n" +
                closing);

  // Past the dialogue it listens: an empty capture, tried until its request
  // fails (the keyboard hook comes up just after the last line), then a phrase
  // typed into the chat line. The failure keeps the chat line as it was.
  const std::string line =
      "chatglot: cannot reach the translation service (no network, or its name did not resolve); check the "
      "internet connection and try again.";
  const test::HardwareKey f9{VK_F9, 0x43}, keyH{'H', 0x23}, keyI{'I', 0x17};
  bool listening = false;
  for (int tries = 0; tries < 20 && !listening; ++tries) {
    test::tapKey(f9);
    test::tapKey(f9);
    listening = chatglot.readUntil([&](const std::string& t) { return count(t, line) > 0; }, 1s);
  }
  ASSERT_TRUE(listening) << chatglot.transcript();
  chatglot.readUntil([](const std::string&) { return false; }, 1s);  // a late second line of the tries
  const size_t failures = count(chatglot.transcript(), line);
  for (const auto& key : {f9, keyH, keyI, f9}) test::tapKey(key);
  EXPECT_TRUE(chatglot.readUntil([&](const std::string& t) { return count(t, line) == failures + 1; }, 10s))
      << chatglot.transcript();
  EXPECT_EQ(chat.text(), L"hi");
  EXPECT_TRUE(chatglot.running());
}

}  // namespace
}  // namespace chatglot
