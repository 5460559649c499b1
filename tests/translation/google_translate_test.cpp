#include "translation/google_translate.h"

#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/backends.h"
#include "translation/translation_error.h"

namespace chatglot::translation {
namespace {

using Kind = TranslationError::Kind;

struct AnswerCase {
  const char* name;
  std::string body;
  std::optional<std::string> translated;  // nullopt with unreadable = false: no translation in the answer
  bool unreadable = false;
};

TEST(ParseAnswer, TableOfBodies) {
  const AnswerCase cases[] = {
      {"one segment", R"([[["Bonjour","Hello",null,null,10]],null,"en",null,null,null,1,[]])", "Bonjour"},
      {"segments joined without separators",
       R"([[["Bonjour. ","Hello. ",null,null,10],["Ça va ?","How are you?",null,null,10]],null,"en"])",
       "Bonjour. Ça va ?"},
      {"null segment skipped", R"([[["Привет","Hello",null,null,3],[null,null,"Privet"]],null,"en"])", "Привет"},
      {"escapes", R"([[["\u003cb\u003e \"q\" \\ a\nb\tc","x"]],null,"en"])", "<b> \"q\" \\ a\nb\tc"},
      {"surrogate pair", R"([[["\ud83d\ude00 ok","x"]],null,"en"])", "\xF0\x9F\x98\x80 ok"},
      {"CJK and emoji as they are", R"([[["你好，世界 👋🏽","x"]],null,"en"])", "你好，世界 👋🏽"},
      {"blank translated segment", R"([[[" ","x"]],null,"en"])", " "},
      {"dj=1 object",
       R"({"sentences":[{"trans":"Bonjour. ","orig":"Hello. "},{"trans":"Ça va","orig":"How"},{"translit":"x"}],"src":"en"})",
       "Bonjour. Ça va"},
      {"answer to an empty text", R"([null,null,"en",null,null,null,null,[]])", std::nullopt},
      {"only null segments", R"([[[null,null,"Privet"]],null,"en"])", std::nullopt},
      {"only empty segments", R"([[["","Hello"],["","you"]],null,"en"])", std::nullopt},
      {"dj=1 with empty sentences", R"({"sentences":[{"trans":"","orig":"Hello"}],"src":"en"})", std::nullopt},
      {"dj=1 without sentences", R"({"src":"en","confidence":1})", std::nullopt},
      {"HTML page", "<!DOCTYPE html><html><body>Sorry...</body></html>", std::nullopt, true},
      {"empty body", "", std::nullopt, true},
      {"truncated JSON", R"([[["Bonjour","Hel)", std::nullopt, true},
      {"null at the top", "null", std::nullopt, true},
      {"empty array", "[]", std::nullopt, true},
      {"a bare string", R"("Bonjour")", std::nullopt, true},
      {"segment text not a string", R"([[[42,"x"]],null,"en"])", std::nullopt, true},
      {"segment not an array", R"([["Bonjour"],null,"en"])", std::nullopt, true},
      {"sentences not an array", R"({"sentences":"Bonjour"})", std::nullopt, true},
      {"invalid UTF-8", "[[[\"\xC3\x28\",\"x\"]]]", std::nullopt, true},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unreadable) {
      try {
        parseAnswer(c.body);
        ADD_FAILURE() << "no error";
      } catch (const TranslationError& error) {
        EXPECT_EQ(error.kind(), Kind::unreadableAnswer);
      }
    } else {
      EXPECT_EQ(parseAnswer(c.body), c.translated);
    }
  }
}

TEST(BuildRequest, SwitchesToPostAtTheAddressLimit) {
  auto transport = platform::newHttpTransport();
  const ServiceSettings settings;
  auto build = [&](const std::string& text) { return buildRequest(*transport, settings, "auto", "fr", "at", text); };
  const std::size_t bare = build("").url.size();  // ends in "q="
  ASSERT_LT(bare, longestGetAddress);

  const std::string longestGet(longestGetAddress - 1 - bare, 'a');
  auto get = build(longestGet);
  EXPECT_EQ(get.method, platform::HttpRequest::Method::get);
  EXPECT_EQ(get.url.size(), longestGetAddress - 1);
  EXPECT_TRUE(get.formBody.empty());

  auto post = build(longestGet + "a");
  EXPECT_EQ(post.method, platform::HttpRequest::Method::post);
  EXPECT_EQ(post.url.find("q="), std::string::npos);
  EXPECT_EQ(post.formBody, "q=" + longestGet + "a");

  // The limit counts encoded bytes: 300 euro signs are 2,700 of them.
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(build(euros).method, platform::HttpRequest::Method::post);
}

// Answers each exchange with the next of its redirects, then a translation;
// reads addresses with this platform's real transport.
class RedirectingTransport final : public platform::HttpTransport {
 public:
  RedirectingTransport(std::vector<std::pair<long, std::string>> redirects, std::vector<std::string>& seen)
      : redirects_(std::move(redirects)), seen_(seen) {}
  std::string encode(std::string_view text) override { return real_->encode(text); }
  std::string originOf(std::string_view url) override { return real_->originOf(url); }
  platform::HttpResponse exchange(const platform::HttpRequest& request) override {
    seen_.push_back((request.method == platform::HttpRequest::Method::post ? "POST " : "GET ") + request.url);
    platform::HttpResponse response;
    if (next_ < redirects_.size()) {
      std::tie(response.status, response.location) = redirects_[next_++];
    } else {
      response.status = 200;
      response.body = R"([[["Bonjour","Hello"]]])";
    }
    return response;
  }

 private:
  std::unique_ptr<platform::HttpTransport> real_ = platform::newHttpTransport();
  std::vector<std::pair<long, std::string>> redirects_;
  std::size_t next_ = 0;
  std::vector<std::string>& seen_;
};

struct RedirectCase {
  const char* name;
  std::vector<std::pair<long, std::string>> redirects;
  std::size_t exchanges;
  bool followed;  // else refused with one line
};

// The text goes only to the service's own address over https, whatever the
// transport would have followed.
TEST(GoogleTranslateClient, FollowsARedirectOnlyToTheServiceOverHttps) {
  const std::string own = "https://translate.googleapis.com/translate_a/single?q=Hello";
  const RedirectCase cases[] = {
      {"own address", {{302, own}}, 2, true},
      {"own host in capitals, its port named", {{307, "https://TRANSLATE.googleapis.com:443/t?q=Hello"}}, 2, true},
      {"another host", {{302, "https://elsewhere.example/translate_a/single?q=Hello"}}, 1, false},
      {"a host that only starts like it", {{301, "https://translate.googleapis.com.elsewhere.example/x"}}, 1, false},
      {"user info before another host", {{302, "https://translate.googleapis.com@elsewhere.example/x"}}, 1, false},
      {"another port", {{308, "https://translate.googleapis.com:8443/x"}}, 1, false},
      {"down to http", {{302, "http://translate.googleapis.com/translate_a/single?q=Hello"}}, 1, false},
      {"own address, then another", {{302, own}, {302, "https://elsewhere.example/x"}}, 2, false},
      {"without end", {{302, own}, {302, own}, {302, own}, {302, own}}, 4, false},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    GoogleTranslateClient client(std::make_unique<RedirectingTransport>(c.redirects, seen), ServiceSettings{}, "auto",
                                 "fr");
    if (c.followed) {
      EXPECT_EQ(client.translate("Hello"), "Bonjour");
    } else {
      try {
        client.translate("Hello");
        ADD_FAILURE() << "followed";
      } catch (const TranslationError& error) {
        EXPECT_EQ(error.kind(), Kind::redirectedAway);
      }
    }
    ASSERT_EQ(seen.size(), c.exchanges);
    if (c.exchanges > 1) {
      EXPECT_EQ(seen[1].substr(seen[1].find(' ') + 1), c.redirects[0].second);
    }
  }
}

TEST(TranslationErrorMessage, NamesTheLanguageCodeWithoutControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"xx", "\"xx\""},
      {"pt-BR", "\"pt-BR\""},
      {"x\x1b[31my\n\r\t", "\"x?[31my???\""},
      {"a\u202Eb", "\"a?b\""},
      {"\xFF" "fr", "\"?fr\""},
      {std::string(40, 'z'), "\"" + std::string(24, 'z') + "...\""},
  };
  for (const auto& [typed, shown] : cases) {
    SCOPED_TRACE(shown);
    const std::string message = TranslationError(Kind::unknownLanguage, typed).what();
    EXPECT_NE(message.find(shown), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace chatglot::translation
