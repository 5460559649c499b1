#include "platform/curl/http_answer_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

namespace chatglot::platform {

namespace {

constexpr std::size_t longestHead = 64 * 1024;
constexpr std::size_t longestChunkLine = 1024;

// Where |terminator| starts in |text| if what it ends, terminator included,
// is at most |longest| bytes; npos while more bytes may still end it in time;
// nullopt once they cannot. Decided alike however the bytes were cut.
std::optional<std::size_t> endWithin(const std::string& text, std::string_view terminator, std::size_t longest) {
  const std::size_t at = text.find(terminator);
  if (at == std::string::npos) {
    if (text.size() + 1 > longest) return std::nullopt;  // the shortest it could still be
    return std::string::npos;
  }
  if (at + terminator.size() > longest) return std::nullopt;
  return at;
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return result;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::size_t> number(std::string_view text, int base) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

HttpAnswerReader::Progress HttpAnswerReader::feed(std::string_view bytes) {
  if (last_ != Progress::more) return last_;
  if (!bytes.empty()) received_ = true;
  pending_.append(bytes);
  return last_ = step();
}

HttpAnswerReader::Progress HttpAnswerReader::end() {
  if (last_ != Progress::more) return last_;
  if (phase_ == Phase::closeBody) {
    phase_ = Phase::done;
    return last_ = Progress::done;
  }
  return last_ = Progress::truncated;
}

HttpAnswerReader::Progress HttpAnswerReader::step() {
  for (;;) {
    switch (phase_) {
      case Phase::head: {
        const Progress progress = readHead();
        if (progress != Progress::done) return progress;
        break;  // the head is read: on to its body, or to the next answer after a 1xx
      }
      case Phase::lengthBody: {
        const std::size_t taken = std::min(remaining_, pending_.size());
        const Progress progress = append(std::string_view(pending_).substr(0, taken));
        if (progress != Progress::more) return progress;
        pending_.erase(0, taken);
        remaining_ -= taken;
        if (remaining_ > 0) return Progress::more;
        phase_ = Phase::done;
        return Progress::done;
      }
      case Phase::closeBody: {
        const Progress progress = append(pending_);
        pending_.clear();
        return progress;
      }
      case Phase::chunkSize:
      case Phase::chunkData:
      case Phase::trailers: return readChunks();
      case Phase::done: return Progress::done;
    }
  }
}

HttpAnswerReader::Progress HttpAnswerReader::readHead() {
  // Every head of the answer, interim ones included, shares one limit.
  const std::optional<std::size_t> found = endWithin(pending_, "\r\n\r\n", longestHead - headBytes_);
  if (!found) return Progress::malformed;
  const std::size_t endOfHead = *found;
  if (endOfHead == std::string::npos) return Progress::more;
  const std::string head = pending_.substr(0, endOfHead + 2);
  pending_.erase(0, endOfHead + 4);
  headBytes_ += endOfHead + 4;

  std::size_t lineEnd = head.find("\r\n");
  const std::string_view statusLine = std::string_view(head).substr(0, lineEnd);
  // "HTTP/1.1 200 OK"
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') return Progress::malformed;
  const auto code = number(statusLine.substr(9, 3), 10);
  if (!code || (statusLine.size() > 12 && statusLine[12] != ' ')) return Progress::malformed;
  status_ = static_cast<long>(*code);

  // The field lines, each folded line (obs-fold) joined to the one it
  // continues with a space, as RFC 9112 5.2 asks of a user agent.
  std::vector<std::string> fields;
  for (std::size_t start = lineEnd + 2; start < head.size(); start = lineEnd + 2) {
    lineEnd = head.find("\r\n", start);
    const std::string_view line = std::string_view(head).substr(start, lineEnd - start);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (fields.empty()) return Progress::malformed;  // whitespace before the first field
      fields.back() += ' ';
      fields.back() += trimmed(line);
    } else {
      fields.emplace_back(line);
    }
  }

  std::optional<std::size_t> length;
  std::optional<std::string> lastCoding;  // of Transfer-Encoding, when it is there
  contentType_.clear();
  location_.clear();
  for (const std::string& line : fields) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return Progress::malformed;
    // No whitespace between the name and its colon (RFC 9112 5.1).
    if (line[colon - 1] == ' ' || line[colon - 1] == '\t') return Progress::malformed;
    const std::string name = lowered(std::string_view(line).substr(0, colon));
    const std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
    if (name == "content-length") {
      const auto parsed = number(value, 10);
      if (!parsed || (length && *length != *parsed)) return Progress::malformed;
      length = parsed;
    } else if (name == "transfer-encoding") {
      // A list, possibly over several lines: the last coding decides.
      std::string_view codings = value;
      const std::size_t comma = codings.rfind(',');
      if (comma != std::string_view::npos) codings.remove_prefix(comma + 1);
      codings = trimmed(codings);
      if (!codings.empty() || !lastCoding) lastCoding = lowered(codings);
    } else if (name == "content-type") {
      contentType_ = value;
    } else if (name == "location") {
      location_ = value;
    }
  }

  if (status_ < 200 && status_ != 101) {
    phase_ = Phase::head;  // an interim answer; the real one follows
    return pending_.empty() ? Progress::more : Progress::done;
  }
  if (status_ == 204 || status_ == 304) {
    phase_ = Phase::done;
  } else if (lastCoding) {
    // Transfer-Encoding overrides any Content-Length; a coding list that does
    // not end in chunked ends with the connection (RFC 9112 6.3).
    phase_ = *lastCoding == "chunked" ? Phase::chunkSize : Phase::closeBody;
  } else if (length) {
    if (*length > maxBodyBytes_) return Progress::tooLarge;
    remaining_ = *length;
    phase_ = remaining_ == 0 ? Phase::done : Phase::lengthBody;
  } else {
    phase_ = Phase::closeBody;
  }
  return Progress::done;
}

HttpAnswerReader::Progress HttpAnswerReader::readChunks() {
  for (;;) {
    if (phase_ == Phase::chunkSize) {
      const std::optional<std::size_t> found = endWithin(pending_, "\r\n", longestChunkLine);
      if (!found) return Progress::malformed;
      const std::size_t lineEnd = *found;
      if (lineEnd == std::string::npos) return Progress::more;
      std::string_view size = std::string_view(pending_).substr(0, lineEnd);
      size = trimmed(size.substr(0, size.find(';')));
      const auto parsed = number(size, 16);
      if (!parsed) return Progress::malformed;
      pending_.erase(0, lineEnd + 2);
      if (*parsed > maxBodyBytes_ - std::min(maxBodyBytes_, body_.size())) return Progress::tooLarge;
      remaining_ = *parsed;
      phase_ = remaining_ == 0 ? Phase::trailers : Phase::chunkData;
    } else if (phase_ == Phase::chunkData) {
      if (pending_.size() < remaining_ + 2) return Progress::more;
      if (pending_.compare(remaining_, 2, "\r\n") != 0) return Progress::malformed;
      const Progress progress = append(std::string_view(pending_).substr(0, remaining_));
      if (progress != Progress::more) return progress;
      pending_.erase(0, remaining_ + 2);
      phase_ = Phase::chunkSize;
    } else {  // trailers: header lines up to an empty one, all within one limit
      const std::optional<std::size_t> found = endWithin(pending_, "\r\n", longestHead - trailerBytes_);
      if (!found) return Progress::malformed;
      const std::size_t lineEnd = *found;
      if (lineEnd == std::string::npos) return Progress::more;
      pending_.erase(0, lineEnd + 2);
      trailerBytes_ += lineEnd + 2;
      if (lineEnd == 0) {
        phase_ = Phase::done;
        return Progress::done;
      }
    }
  }
}

HttpAnswerReader::Progress HttpAnswerReader::append(std::string_view bytes) {
  if (body_.size() + bytes.size() > maxBodyBytes_) return Progress::tooLarge;
  body_.append(bytes);
  return Progress::more;
}

}  // namespace chatglot::platform
