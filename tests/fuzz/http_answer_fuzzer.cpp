// The answer read on the connection opened ahead comes from the network:
// however its bytes are cut into pieces, the reader ends in the same state,
// never holds more body than its limit, and finishes only on a final status
// (a body cut short by its limit may differ: it is thrown away).
// The first two bytes choose the limit and the cuts; the rest is the wire.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/curl/http_answer_reader.h"

namespace {

using chatglot::platform::HttpAnswerReader;
using Progress = HttpAnswerReader::Progress;

void check(bool holds) {
  if (!holds) std::abort();
}

// Feeds |wire| in pieces of at most |longest| bytes (0: all at once), then
// the end of the connection if the answer is not over.
Progress read(HttpAnswerReader& reader, std::string_view wire, std::size_t longest, std::uint32_t seed) {
  Progress progress = Progress::more;
  while (progress == Progress::more && !wire.empty()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t size = longest == 0 ? wire.size() : std::min(wire.size(), 1 + (seed >> 16) % longest);
    progress = reader.feed(wire.substr(0, size));
    wire.remove_prefix(size);
  }
  return progress == Progress::more ? reader.end() : progress;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = data[0] & 0x80 ? std::size_t{1} << 20 : std::size_t{data[0]} * 4;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 2, size - 2);

  HttpAnswerReader whole(limit), cut(limit);
  const Progress once = read(whole, wire, 0, 0);
  const Progress pieces = read(cut, wire, 1 + data[1] % 32, data[1]);

  check(once == pieces);
  check(whole.status() == cut.status());
  if (once == Progress::done) check(whole.body() == cut.body());
  check(whole.contentType() == cut.contentType() && whole.location() == cut.location());
  check(whole.body().size() <= limit);
  if (once == Progress::done) check(whole.status() >= 200 || whole.status() == 101);
  check(once != Progress::more);
  // Once over, it stays over.
  check(whole.feed("HTTP/1.1 200 OK\r\n\r\n") == once && whole.end() == once);
  return 0;
}
