#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chatglot::platform {

// Reads one HTTP/1.x answer as it arrives, for the exchange chatglot writes
// itself on a connection opened ahead of it: status, the headers the
// translation client needs, and the body, whether framed by Content-Length,
// chunked, or by the end of the connection. Interim 1xx answers are skipped;
// together with the final head they stay within the head's limit, as does
// the trailer section as a whole.
class HttpAnswerReader {
 public:
  enum class Progress { more, done, tooLarge, malformed, truncated };

  explicit HttpAnswerReader(std::size_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

  Progress feed(std::string_view bytes);
  // The other end closed the connection.
  Progress end();

  bool anythingReceived() const noexcept { return received_; }
  long status() const noexcept { return status_; }
  const std::string& contentType() const noexcept { return contentType_; }
  const std::string& location() const noexcept { return location_; }
  const std::string& body() const noexcept { return body_; }

 private:
  enum class Framing { length, chunked, untilClose };
  enum class Phase { head, chunkSize, chunkData, trailers, lengthBody, closeBody, done };

  Progress step();
  Progress readHead();
  Progress readChunks();
  Progress append(std::string_view bytes);

  std::size_t maxBodyBytes_;
  bool received_ = false;
  std::string pending_;  // bytes not yet read into the head or the body
  Phase phase_ = Phase::head;
  std::size_t remaining_ = 0;  // of the body or of the chunk
  std::size_t headBytes_ = 0;     // of every head so far, interim ones included
  std::size_t trailerBytes_ = 0;  // of the trailer section so far
  long status_ = 0;
  std::string contentType_;
  std::string location_;
  std::string body_;
  Progress last_ = Progress::more;
};

}  // namespace chatglot::platform
