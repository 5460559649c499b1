#include "tests/win32/stand_in.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace chatglot::test {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void parseParams(std::string_view text, std::map<std::string, std::string>& params) {
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos) params.emplace(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
}

}  // namespace

struct WinsockStandIn::State {
  SOCKET listening = INVALID_SOCKET;
  int port = 0;
  std::atomic<int> requests{0};
  std::atomic<bool> stopping{false};
  std::thread thread;

  void serve() {
    while (!stopping) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(listening, &readable);
      timeval tick = {0, 50000};
      if (select(0, &readable, nullptr, nullptr, &tick) <= 0) continue;
      SOCKET client = accept(listening, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      answer(client);
      closesocket(client);
    }
  }

  void answer(SOCKET client) {
    std::string request;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    for (;;) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
      if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
        const auto at = request.find("Content-Length:");
        if (at != std::string::npos && at < headerEnd) length = std::stoul(request.substr(at + 15));
      }
      if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + length) break;
    }
    ++requests;
    std::map<std::string, std::string> params;
    const auto lineEnd = request.find("\r\n");
    const std::string target = request.substr(0, lineEnd);
    // Paths under /moved-away and /moved-here answer with a redirect: to
    // another host, and back to this one with a relative address.
    const auto pathStart = target.find(' ') + 1;
    const std::string path = target.substr(pathStart, target.find_first_of("? ", pathStart) - pathStart);
    const bool away = path.rfind("/moved-away", 0) == 0;
    if (away || path.rfind("/moved-here", 0) == 0) {
      const std::string location =
          away ? "https://elsewhere.example/translate_a/single?q=x" : "/translate_a/single?tl=fr&q=here";
      const std::string reply =
          "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(client, reply.data(), static_cast<int>(reply.size()), 0);
      return;
    }
    if (const auto query = target.find('?'); query != std::string::npos) {
      const auto space = target.find(' ', query);
      parseParams(std::string_view(target).substr(query + 1, space - query - 1), params);
    }
    parseParams(std::string_view(request).substr(headerEnd + 4), params);
    const std::string q = params["q"];
    const std::string translated = "[" + params["tl"] + "] " + q + " \u2014 \u00e7a va \U0001F600";
    using Json = nlohmann::json;
    const std::string body =
        Json::array({Json::array({Json::array({translated, q, nullptr, nullptr, 10})}), nullptr, "en"}).dump();
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
  }
};

WinsockStandIn::WinsockStandIn() : state_(std::make_unique<State>()) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  state_->listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(state_->listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state_->listening, 8) != 0)
    throw std::runtime_error("the stand-in cannot listen on 127.0.0.1");
  int size = sizeof address;
  getsockname(state_->listening, reinterpret_cast<sockaddr*>(&address), &size);
  state_->port = ntohs(address.sin_port);
  state_->thread = std::thread([state = state_.get()] { state->serve(); });
}

WinsockStandIn::~WinsockStandIn() {
  state_->stopping = true;
  state_->thread.join();
  closesocket(state_->listening);
  WSACleanup();
}

std::string WinsockStandIn::baseAddress() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

int WinsockStandIn::requestCount() const { return state_->requests.load(); }

}  // namespace chatglot::test

namespace chatglot::test {

std::wstring windowsPath(std::string_view unixPath) {
  std::wstring path = L"Z:";
  for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

std::optional<std::string> harnessFile(std::string_view relativePath) {
  const char* state = std::getenv("CHATGLOT_WINE_STATE");
  if (state == nullptr) return std::nullopt;
  std::ifstream file(std::filesystem::path(windowsPath(std::string(state) + "/" + std::string(relativePath))),
                     std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace chatglot::test
