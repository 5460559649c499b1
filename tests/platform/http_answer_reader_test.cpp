#include "platform/curl/http_answer_reader.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace chatglot::platform {
namespace {

using Progress = HttpAnswerReader::Progress;

struct AnswerCase {
  const char* name;
  std::string wire;
  bool closedAfter;  // the server closes the connection after |wire|
  Progress result;
  long status = 0;
  std::string body = {};
};

// Each answer is fed in every split into two pieces, as TCP may cut it.
TEST(HttpAnswerReader, ReadsEveryFramingAndRefusesWhatIsBroken) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const AnswerCase cases[] = {
      {"content length", head + "Content-Length: 5\r\n\r\n[1,2]", false, Progress::done, 200, "[1,2]"},
      {"chunked, extension and trailer", head + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\n[1,\r\n2\r\n2]\r\n0\r\nX-T: 1\r\n\r\n",
       false, Progress::done, 200, "[1,2]"},
      {"until close", head + "\r\n[1,2]", true, Progress::done, 200, "[1,2]"},
      {"interim 100 first", "HTTP/1.1 100 Continue\r\n\r\n" + head + "Content-Length: 2\r\n\r\n[]", false,
       Progress::done, 200, "[]"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, Progress::done, 204, ""},
      {"status without reason", "HTTP/1.1 429\r\nContent-Length: 0\r\n\r\n", false, Progress::done, 429, ""},
      {"cut in the body", head + "Content-Length: 9\r\n\r\n[1,2]", true, Progress::truncated},
      {"cut in a chunk", head + "Transfer-Encoding: chunked\r\n\r\n9\r\n[1,2]", true, Progress::truncated},
      {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Le", true, Progress::truncated},
      {"too large by length", head + "Content-Length: 17\r\n\r\n", false, Progress::tooLarge},
      {"too large by chunks", head + "Transfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n123456789\r\n", false,
       Progress::tooLarge},
      {"too large until close", head + "\r\n" + std::string(17, 'x'), true, Progress::tooLarge},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, Progress::malformed},
      {"bad length", head + "Content-Length: 5x\r\n\r\n", false, Progress::malformed},
      {"bad chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, Progress::malformed},
      {"folded header line joined", "HTTP/1.1 200 OK\r\nX-A: 1\r\n \t2\r\nContent-Length: 2\r\n\r\n[]", false,
       Progress::done, 200, "[]"},
      {"folded line before any field", "HTTP/1.1 200 OK\r\n X: 1\r\nContent-Length: 2\r\n\r\n[]", false,
       Progress::malformed},
      {"space before a colon", head + "Content-Length : 2\r\n\r\n[]", false, Progress::malformed},
      {"tab before a colon", head + "X-A\t: 1\r\nContent-Length: 2\r\n\r\n[]", false, Progress::malformed},
      {"chunked last of a list", head + "Transfer-Encoding: gzip,\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\n[]\r\n0\r\n\r\n",
       false, Progress::done, 200, "[]"},
      {"coding not chunked reads until close", head + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 2\r\n\r\n[1,2]",
       true, Progress::done, 200, "[1,2]"},
      {"a coding that only ends in chunked", head + "Transfer-Encoding: xchunked\r\n\r\n2\r\n[]", true, Progress::done,
       200, "2\r\n[]"},
      {"chunk line over its limit, however cut",
       head + "Transfer-Encoding: chunked\r\n\r\n2;" + std::string(1100, 'x') + "\r\n[]\r\n0\r\n\r\n", false,
       Progress::malformed},
  };
  for (const AnswerCase& c : cases) {
    for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      HttpAnswerReader reader(16);
      Progress progress = reader.feed(std::string_view(c.wire).substr(0, cut));
      if (progress == Progress::more) progress = reader.feed(std::string_view(c.wire).substr(cut));
      if (progress == Progress::more && c.closedAfter) progress = reader.end();
      ASSERT_EQ(progress, c.result);
      if (c.result != Progress::done) continue;
      EXPECT_EQ(reader.status(), c.status);
      EXPECT_EQ(reader.body(), c.body);
    }
  }
}

// A server that keeps sending never gets a reader past its limits: the heads
// of every interim answer and the trailer section each count as one head.
TEST(HttpAnswerReader, EndlessInterimAnswersAndTrailersAreRefused) {
  const std::string final = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n";
  struct Endless {
    const char* name;
    std::string before, repeated;
  };
  const Endless cases[] = {
      {"interim answers", "", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"trailers", final, "X-Trailer: 0123456789\r\n"},
  };
  for (const Endless& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswerReader reader(1024);
    Progress progress = reader.feed(c.before);
    for (int i = 0; i < 10000 && progress == Progress::more; ++i) progress = reader.feed(c.repeated);
    EXPECT_EQ(progress, Progress::malformed);
  }
  // A few of either are read as before.
  HttpAnswerReader reader(1024);
  std::string wire;
  for (int i = 0; i < 3; ++i) wire += "HTTP/1.1 100 Continue\r\n\r\n";
  wire += final + "X-A: 1\r\nX-B: 2\r\n\r\n";
  EXPECT_EQ(reader.feed(wire), Progress::done);
  EXPECT_EQ(reader.body(), "[]");
}

TEST(HttpAnswerReader, KeepsTheHeadersTheClientReads) {
  HttpAnswerReader reader(1024);
  ASSERT_EQ(reader.feed("HTTP/1.1 302 Found\r\nlocation:  https://example.org/x \r\nCONTENT-TYPE: text/html\r\n"
                        "Content-Length: 0\r\n\r\n"),
            Progress::done);
  EXPECT_EQ(reader.location(), "https://example.org/x");
  EXPECT_EQ(reader.contentType(), "text/html");
  EXPECT_TRUE(reader.anythingReceived());

  HttpAnswerReader folded(1024);
  ASSERT_EQ(folded.feed("HTTP/1.1 200 OK\r\nContent-Type: application/json;\r\n\tcharset=UTF-8\r\n"
                        "Content-Length: 0\r\n\r\n"),
            Progress::done);
  EXPECT_EQ(folded.contentType(), "application/json; charset=UTF-8");
}

}  // namespace
}  // namespace chatglot::platform
