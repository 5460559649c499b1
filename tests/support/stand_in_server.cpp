#include "tests/support/stand_in_server.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/state.h"
#include "platform/backends.h"
#include "translation/google_translate.h"

namespace chatglot::test {

std::string SeenRequest::param(const std::string& name) const {
  auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

struct StandInServer::State {
  std::unique_ptr<httplib::Server> server;
  std::string caFile;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;
  std::vector<SeenRequest> log;
  std::map<std::string, ScriptedAnswer> answers;

  void handle(const httplib::Request& request, httplib::Response& response);
  ScriptedAnswer answerFor(const std::string& identifier);
};

namespace {

// Splits at a code point boundary near the middle, so both halves stay UTF-8.
std::size_t middle(std::string_view text) {
  std::size_t at = text.size() / 2;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) --at;
  return at;
}

std::string defaultBody(const SeenRequest& request) {
  using Json = nlohmann::json;
  const std::string text = request.param("q");
  const std::string translated = StandInServer::translationOf(text, request.param("tl"));
  const std::size_t prefix = translated.size() - text.size();
  const std::size_t split = prefix + middle(text);
  const std::string first = translated.substr(0, split), second = translated.substr(split);
  const std::string original1 = text.substr(0, split - prefix), original2 = text.substr(split - prefix);
  if (request.param("dj") == "1") {
    Json answer = {{"src", "en"}, {"confidence", 1.0}};
    if (!text.empty()) {
      answer["sentences"] = Json::array({{{"trans", first}, {"orig", original1}, {"backend", 10}},
                                         {{"trans", second}, {"orig", original2}, {"backend", 10}}});
    }
    return answer.dump();
  }
  if (text.empty()) return R"([null,null,"en",null,null,null,null,[]])";
  Json segments = Json::array({Json::array({first, original1, nullptr, nullptr, 10}),
                               Json::array({second, original2, nullptr, nullptr, 10})});
  return Json::array({segments, nullptr, "en", nullptr, nullptr, nullptr, 1.0, Json::array()}).dump();
}

// A self-signed certificate for 127.0.0.1, made once and removed at exit.
struct Certificate {
  std::filesystem::path directory;
  std::string key, certificate;

  Certificate() {
    char pattern[] = "/tmp/chatglot-stand-in-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no directory for the stand-in's certificate");
    directory = pattern;
    key = (directory / "key.pem").string();
    certificate = (directory / "cert.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key +
                                " -out " + certificate + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  }
  ~Certificate() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

const Certificate& certificate() {
  static const Certificate made;
  return made;
}

}  // namespace

ScriptedAnswer StandInServer::State::answerFor(const std::string& identifier) {
  std::lock_guard lock(mutex);
  if (auto found = answers.find(identifier); found != answers.end()) return found->second;
  if (auto found = answers.find("*"); found != answers.end()) return found->second;
  return {};
}

void StandInServer::State::handle(const httplib::Request& request, httplib::Response& response) {
  SeenRequest seen;
  seen.method = request.method;
  seen.path = request.path;
  if (auto mark = request.target.find('?'); mark != std::string::npos) seen.rawQuery = request.target.substr(mark + 1);
  seen.rawBody = request.body;
  seen.contentType = request.get_header_value("Content-Type");
  httplib::detail::parse_query_text(seen.rawQuery, seen.params);
  if (seen.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
    httplib::detail::parse_query_text(seen.rawBody, seen.params);
  }
  const ScriptedAnswer answer = answerFor(seen.param("client"));
  const std::string body = answer.body ? *answer.body : defaultBody(seen);
  {
    std::unique_lock lock(mutex);
    log.push_back(seen);
    if (answer.delay.count() > 0) stopping.wait_for(lock, answer.delay, [this] { return stopped; });
  }
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (answer.dropConnection) {
    const std::size_t half = body.size() / 2;
    response.set_content_provider(body.size(), answer.contentType,
                                  [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset < half) sink.write(body.data(), half);
                                    return offset == 0;  // false closes the connection mid-answer
                                  });
    return;
  }
  response.set_content(body, answer.contentType);
}

StandInServer::StandInServer(Scheme scheme, std::chrono::seconds idleLimit) : state_(std::make_unique<State>()) {
  State& state = *state_;
  if (scheme == Scheme::https) {
    state.server = std::make_unique<httplib::SSLServer>(certificate().certificate.c_str(), certificate().key.c_str());
    state.caFile = certificate().certificate;
  } else {
    state.server = std::make_unique<httplib::Server>();
  }
  auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
    state.handle(request, response);
  };
  state.server->Get(".*", handler);
  state.server->Post(".*", handler);
  state.server->set_keep_alive_timeout(static_cast<time_t>(idleLimit.count()));
  state.port = state.server->bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("the stand-in server could not bind 127.0.0.1");
  state.thread = std::thread([&state] { state.server->listen_after_bind(); });
  // stop() before the loop runs would be lost, and the destructor would hang.
  while (!state.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandInServer::~StandInServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->stopping.notify_all();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string StandInServer::baseAddress() const {
  return (state_->caFile.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(state_->port);
}

int StandInServer::port() const { return state_->port; }

std::string StandInServer::caFile() const { return state_->caFile; }

void StandInServer::answerWith(const std::string& identifier, ScriptedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[identifier] = std::move(answer);
}

std::vector<SeenRequest> StandInServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

ScriptedAnswer StandInServer::blockPage() {
  ScriptedAnswer answer;
  answer.status = 429;
  answer.contentType = "text/html; charset=UTF-8";
  answer.body =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><head><title>Sorry...</title></head>"
      "<body><div>Our systems have detected unusual traffic from your computer network. Please try your request "
      "again later.</div></body></html>";
  return answer;
}

std::string StandInServer::translationOf(std::string_view text, std::string_view target) {
  if (text.empty()) return {};
  return "[" + std::string(target) + "] " + std::string(text);
}

void useStandIn(const StandInServer& server, std::chrono::milliseconds totalTimeout) {
  useStandIn(server, server.baseAddress(), totalTimeout);
}

void useStandIn(const StandInServer& server, const std::string& baseAddress, std::chrono::milliseconds totalTimeout) {
  translation::ServiceSettings settings;
  settings.baseAddress = baseAddress;
  settings.caFile = server.caFile();
  settings.connectTimeout = std::min(totalTimeout, std::chrono::milliseconds(1000));
  settings.totalTimeout = totalTimeout;
  translationClientFactory = [settings](std::string_view source, std::string_view target) {
    return std::make_unique<translation::GoogleTranslateClient>(platform::newHttpTransport(), settings, source,
                                                                target);
  };
}

}  // namespace chatglot::test
