// The real client over the real transport, against the stand-in server.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include <gtest/gtest.h>

#include "app/state.h"
#include "platform/backends.h"
#include "platform/stop_signal.h"
#include "tests/support/stand_in_server.h"
#include "translation/google_translate.h"
#include "translation/translate.h"
#include "translation/translation_error.h"

namespace chatglot::translation {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using test::StandInServer;
using Kind = TranslationError::Kind;

ServiceSettings standInSettings(const StandInServer& server) {
  ServiceSettings settings;
  settings.baseAddress = server.baseAddress();
  settings.connectTimeout = 1000ms;
  settings.totalTimeout = 3000ms;
  return settings;
}

GoogleTranslateClient clientOf(const StandInServer& server, std::string_view target = "fr") {
  return GoogleTranslateClient(platform::newHttpTransport(), standInSettings(server), "auto", target);
}

GoogleTranslateClient clientWith(const ServiceSettings& settings, std::string_view target = "fr") {
  return GoogleTranslateClient(platform::newHttpTransport(), settings, "auto", target);
}

std::vector<std::string> identifiersSeen(const StandInServer& server) {
  std::vector<std::string> identifiers;
  for (const auto& request : server.requests()) identifiers.push_back(request.param("client"));
  return identifiers;
}

ScriptedAnswer answer(int status, std::string body, std::string contentType = "application/json; charset=UTF-8") {
  ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  scripted.contentType = std::move(contentType);
  return scripted;
}

TEST(TranslationClient, SendsEveryParameterAndTheTextExactly) {
  const std::string texts[] = {
      "a & b + c # d % e = f ? g / h",
      "  two  spaces\nand a line feed ",
      "你好，世界",
      "emoji \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD and Key.f1",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    StandInServer server;
    EXPECT_EQ(clientOf(server, "pt-BR").translate(text), StandInServer::translationOf(text, "pt-BR"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/translate_a/single");
    EXPECT_EQ(request.param("client"), "at");
    EXPECT_EQ(request.param("sl"), "auto");
    EXPECT_EQ(request.param("tl"), "pt-BR");
    EXPECT_EQ(request.param("dt"), "t");
    EXPECT_EQ(request.param("ie"), "UTF-8");
    EXPECT_EQ(request.param("oe"), "UTF-8");
    EXPECT_EQ(request.params.count("q"), 1u);
    EXPECT_EQ(request.param("q"), text);
    // Nothing in the text may end or split the query.
    EXPECT_EQ(request.rawQuery.find_first_of(" #+\n"), std::string::npos) << request.rawQuery;
    EXPECT_EQ(request.params.size(), 7u);
  }
}

TEST(TranslationClient, EncodesTheTargetAsTyped) {
  for (const std::string target : {"zh-CN", "x&q=injected", "fr#x", "en us"}) {
    SCOPED_TRACE(target);
    StandInServer server;
    clientOf(server, target).translate("hello");
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.param("tl"), target);
    EXPECT_EQ(request.param("q"), "hello");
    EXPECT_EQ(request.params.size(), 7u);
  }
}

TEST(TranslationClient, LongTextGoesAsPostFormBody) {
  std::string text;
  while (text.size() < 1200) text += "Ünïcödé & + % # 😀 ";  // about 3,000 bytes encoded
  StandInServer server;
  EXPECT_EQ(clientOf(server).translate(text), StandInServer::translationOf(text, "fr"));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.contentType.rfind("application/x-www-form-urlencoded", 0), 0u);
  EXPECT_EQ(request.rawQuery.find("q="), std::string::npos);
  EXPECT_EQ(request.param("q"), text);
  EXPECT_EQ(request.param("tl"), "fr");
  EXPECT_EQ(request.param("client"), "at");
}

TEST(TranslationClient, ReadsTheDjObjectShape) {
  StandInServer server;
  server.answerWith("*", answer(200, R"({"sentences":[{"trans":"Salut ","orig":"Hi "},{"trans":"toi","orig":"you"}],"src":"en"})"));
  EXPECT_EQ(clientOf(server).translate("Hi you"), "Salut toi");
}

struct FallbackCase {
  const char* name;
  std::map<std::string, ScriptedAnswer> answers;
  std::vector<std::string> tried;
  std::optional<Kind> error;  // nullopt: the default translation came back
};

TEST(TranslationClient, FallsBackAcrossIdentifiersOnlyWhenTurnedAway) {
  const ScriptedAnswer blocked = StandInServer::blockPage();
  const FallbackCase cases[] = {
      {"first served", {}, {"at"}, std::nullopt},
      {"429 page moves on", {{"at", blocked}}, {"at", "dict-chrome-ex"}, std::nullopt},
      {"403 and a 200 HTML page move on",
       {{"at", answer(403, "")}, {"dict-chrome-ex", answer(200, "<html>consent</html>", "text/html")}},
       {"at", "dict-chrome-ex", "gtx"},
       std::nullopt},
      {"JSON labelled text/html is read", {{"at", answer(200, R"([[["[fr] hello","hello"]]])", "text/html")}},
       {"at"},
       std::nullopt},
      {"all turned away", {{"*", blocked}}, {"at", "dict-chrome-ex", "gtx"}, Kind::refused},
      {"500 ends the request", {{"at", answer(500, "")}}, {"at"}, Kind::httpStatus},
      {"400 HTML page ends the request", {{"at", answer(400, "<html>400</html>", "text/html")}}, {"at"},
       Kind::unknownLanguage},
      {"unreadable JSON ends the request", {{"at", answer(200, "[[[\"Bon")}}, {"at"}, Kind::unreadableAnswer},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    StandInServer server;
    for (const auto& [identifier, scripted] : c.answers) server.answerWith(identifier, scripted);
    auto client = clientOf(server);
    if (c.error) {
      try {
        client.translate("hello");
        ADD_FAILURE() << "no error";
      } catch (const TranslationError& error) {
        EXPECT_EQ(error.kind(), *c.error) << error.what();
      }
    } else {
      EXPECT_EQ(client.translate("hello"), "[fr] hello");
    }
    EXPECT_EQ(identifiersSeen(server), c.tried);
  }
}

struct FaultCase {
  const char* name;
  ScriptedAnswer answer;
  Kind kind;
  const char* inMessage;
};

TEST(TranslationClient, EveryFaultHasItsOwnOneLineMessage) {
  ScriptedAnswer dropped;
  dropped.dropConnection = true;
  ScriptedAnswer huge = answer(200, "[[[\"" + std::string(5000, 'x') + "\",\"x\"]]]");
  const FaultCase cases[] = {
      {"400", answer(400, "<html>Error 400 (Bad Request)</html>", "text/html"), Kind::unknownLanguage, "\"xx\""},
      {"503", answer(503, "{}"), Kind::httpStatus, "503"},
      {"blocked", StandInServer::blockPage(), Kind::refused, "try again later"},
      {"truncated", answer(200, R"([[["Bonjour","Hel)"), Kind::unreadableAnswer, "cannot read"},
      {"no translation", answer(200, R"([null,null,"en"])"), Kind::noTranslation, "\"xx\""},
      {"empty segments", answer(200, R"([[["","secret phrase 42"]],null,"en"])"), Kind::noTranslation, "\"xx\""},
      {"blank segments", answer(200, R"([[[" ","secret "],["\n","phrase 42"]],null,"en"])"), Kind::noTranslation,
       "\"xx\""},
      {"dj=1 empty sentences", answer(200, R"({"sentences":[{"trans":"","orig":"secret"}]})"), Kind::noTranslation,
       "\"xx\""},
      {"dropped", dropped, Kind::connectionLost, "broke off"},
      {"too large", huge, Kind::answerTooLarge, "too large"},
  };
  const std::string phrase = "secret phrase 42";
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    StandInServer server;
    server.answerWith("*", c.answer);
    ServiceSettings settings = standInSettings(server);
    settings.maxAnswerBytes = 4096;
    try {
      clientWith(settings, "xx").translate(phrase);
      ADD_FAILURE() << "no error";
    } catch (const TranslationError& error) {
      const std::string message = error.what();
      EXPECT_EQ(error.kind(), c.kind) << message;
      EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos);
      for (const std::string& secret : {phrase, std::string("secret"), server.baseAddress(), std::string("translate_a")}) {
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
      }
    }
  }
}

// Nothing to translate may come back as nothing, in any form, without an error.
TEST(TranslationClient, BlankTextMayComeBackEmpty) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"([null,null,"en",null,null,null,null,[]])"},
      {"  ", R"([[["","  "]],null,"en"])"},
      {"\n", R"({"sentences":[{"trans":"","orig":"\n"}],"src":"en"})"},
  };
  for (const auto& [text, body] : cases) {
    SCOPED_TRACE(body);
    StandInServer server;
    server.answerWith("*", answer(200, body));
    EXPECT_EQ(clientOf(server).translate(text), "");
  }
}

Kind kindOfFailure(GoogleTranslateClient client, std::string_view text = "hello") {
  try {
    client.translate(text);
  } catch (const TranslationError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no error";
  return Kind::other;
}

TEST(TranslationClient, RefusesAnInsecureAddress) {
  ServiceSettings plainRemote;
  plainRemote.baseAddress = "http://192.0.2.1:9";  // never contacted: plain http is for loopback only
  plainRemote.totalTimeout = 2000ms;
  EXPECT_EQ(kindOfFailure(clientWith(plainRemote)), Kind::other);
}

// On a connection opened ahead and on a fresh one: a redirect elsewhere is
// refused with the phrase kept and nothing sent there; one to the service's
// own address over https is followed.
TEST(TranslationClient, FollowsARedirectOnlyToTheServiceItself) {
  StandInServer elsewhere(StandInServer::Scheme::https), plainElsewhere;
  struct Case {
    const char* name;
    std::string location;
    bool followed;
  };
  const Case cases[] = {
      {"another https host", elsewhere.baseAddress() + "/translate_a/single?client=at&tl=fr&q=secret", false},
      {"plain http", plainElsewhere.baseAddress() + "/translate_a/single?client=at&tl=fr&q=secret", false},
      {"its own address", "/translate_a/single?client=dict-chrome-ex&tl=fr&q=secret", true},
  };
  for (const Case& c : cases) {
    for (const bool early : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (early ? ", connection opened ahead" : ", fresh connection"));
      resetState();
      StandInServer service(StandInServer::Scheme::https);
      ScriptedAnswer moved = answer(302, "");
      moved.headers = {{"Location", c.location}};
      service.answerWith("at", moved);
      test::useStandIn(service);
      usersTranslationDest = "fr";
      phrase = "secret";
      if (early) openTheTranslationConnection();
      if (c.followed) {
        EXPECT_EQ(translateThePhrase(), "[fr] secret");
        EXPECT_EQ(identifiersSeen(service), (std::vector<std::string>{"at", "dict-chrome-ex"}));
      } else {
        try {
          translateThePhrase();
          ADD_FAILURE() << "followed";
        } catch (const TranslationError& error) {
          EXPECT_EQ(error.kind(), Kind::redirectedAway) << error.what();
        }
        EXPECT_EQ(phrase, "secret");
        EXPECT_EQ(identifiersSeen(service).size(), 1u);
      }
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(plainElsewhere.requests().empty());
  resetState();
}

TEST(TranslationClient, RefusesACertificateItCannotVerify) {
  char pattern[] = "/tmp/chatglot-tls-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path directory = pattern;
  const std::string key = (directory / "key.pem").string(), certificate = (directory / "cert.pem").string();
  const std::string makeCertificate = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                      " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " +
                                      certificate + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(makeCertificate.c_str()), 0);

  httplib::SSLServer server(certificate.c_str(), key.c_str());
  bool served = false;
  server.Get(".*", [&served](const httplib::Request&, httplib::Response& response) {
    served = true;
    response.set_content(R"([[["Bonjour","Hello"]]])", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  ServiceSettings settings;
  settings.baseAddress = "https://127.0.0.1:" + std::to_string(port);
  settings.totalTimeout = 3000ms;
  EXPECT_EQ(kindOfFailure(clientWith(settings)), Kind::tls);
  server.stop();
  serving.join();
  EXPECT_FALSE(served);
  std::filesystem::remove_all(directory);
}

TEST(TranslationClient, NoServerMeansNoNetwork) {
  std::string address;
  {
    StandInServer gone;
    address = gone.baseAddress();
  }
  ServiceSettings settings;
  settings.baseAddress = address;
  EXPECT_EQ(kindOfFailure(clientWith(settings)), Kind::noNetwork);
}

TEST(TranslationClient, TimeoutFires) {
  StandInServer server;
  ScriptedAnswer slow;
  slow.delay = 3s;
  server.answerWith("*", slow);
  ServiceSettings settings = standInSettings(server);
  settings.totalTimeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kindOfFailure(clientWith(settings)), Kind::timeout);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 150ms);
  EXPECT_EQ(identifiersSeen(server).size(), 1u);  // the deadline covers every identifier
}

TEST(TranslationClient, StopSignalEndsTheRequestAtOnce) {
  StandInServer server;
  ScriptedAnswer slow;
  slow.delay = 3s;
  server.answerWith("*", slow);
  platform::clearStopRequest();
  std::chrono::steady_clock::time_point stopped;
  std::thread stopper([&] {
    // Once the request is in flight.
    while (server.requests().empty()) std::this_thread::sleep_for(1ms);
    stopped = std::chrono::steady_clock::now();
    platform::requestStop(SIGTERM);
  });
  const Kind kind = kindOfFailure(clientOf(server));
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  platform::clearStopRequest();
  EXPECT_EQ(kind, Kind::interrupted);
  // Well before the answer's 3 s.
  EXPECT_LT(ended - stopped, 2s);
}

class TranslateThePhraseThroughTheService : public ::testing::Test {
 protected:
  void SetUp() override { resetState(); }
  void TearDown() override { resetState(); }
};

TEST_F(TranslateThePhraseThroughTheService, EmptiesThePhraseOnlyOnSuccess) {
  StandInServer server;
  test::useStandIn(server);
  usersTranslationDest = "de";
  phrase = "good game";
  EXPECT_EQ(translateThePhrase(), "[de] good game");
  EXPECT_TRUE(phrase.empty());

  server.answerWith("*", answer(400, "<html></html>", "text/html"));
  phrase = "well played";
  EXPECT_THROW(translateThePhrase(), TranslationError);
  EXPECT_EQ(phrase, "well played");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace chatglot::translation
