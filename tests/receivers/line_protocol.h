#pragma once

// The command protocol of the receiver programs (tests/support/receivers.h):
// one command per line on standard input, one answer line on standard output,
// texts as hex of their UTF-8 bytes.

#include <chrono>
#include <cstdio>
#include <string>

namespace chatglot::test {

inline void answer(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The wall clock every process shares, for the "when" answer.
inline long long nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

inline std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// "name argument" split at its first space.
struct Command {
  explicit Command(const std::string& line)
      : name(line.substr(0, line.find(' '))), argument(line.size() > name.size() ? line.substr(name.size() + 1) : "") {}
  std::string name;
  std::string argument;
};

}  // namespace chatglot::test
