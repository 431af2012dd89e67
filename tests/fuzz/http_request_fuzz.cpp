// The web host's request reader on any bytes a client may send: heads, chunked bodies with
// extensions and trailers, several requests one after another. Each input is read at once, a
// byte at a time and in two pieces split where its second byte says; the three must agree on
// every request they read whole (head, body and trailer), as a connection's reads may split a
// request anywhere. How the input's last request ends may differ: the parser looks for a faulty
// field only once the head's end has come, unless the field arrived with what came before it, so
// one way may refuse what another still waits for, or refuse it with 431 where another had 400.
// The first byte picks the head and body limits, so that the limits are met at small sizes and a
// field larger than the parser can hold is reachable too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/http/internal/request_reader.h"

namespace {

using tolvane::http::internal::HeadRefusal;
using tolvane::http::internal::RequestReader;
using Step = RequestReader::Step;
namespace beast = boost::beast;

constexpr std::array<size_t, 4> kHeadLimits = {64, 512, 4096, 70000};
constexpr std::array<uint64_t, 4> kBodyLimits = {0, 16, 4096, 1 << 20};
constexpr size_t kMaxUrlLength = 256;
// Requests read from one input at most: enough for pipelining, bounded for speed.
constexpr int kMaxRequests = 16;

// Feeds `input` into a read buffer `piece` bytes at a time (all of it for 0), with one read
// ending at `split`.
class Reads {
 public:
  Reads(std::string_view input, size_t piece, size_t split)
      : input_(input), piece_(piece), split_(split) {}

  // Appends the next read to `buffer`; false when the input is used up.
  bool Next(beast::flat_buffer& buffer) {
    if (fed_ == input_.size()) return false;
    size_t n = piece_ == 0 ? input_.size() - fed_ : std::min(piece_, input_.size() - fed_);
    if (fed_ < split_ && fed_ + n > split_) n = split_ - fed_;
    auto room = buffer.prepare(n);
    std::memcpy(room.data(), input_.data() + fed_, n);
    buffer.commit(n);
    fed_ += n;
    return true;
  }

 private:
  std::string_view input_;
  size_t piece_;
  size_t split_;
  size_t fed_ = 0;
};

// The request line and fields of `head`, one a line.
template <typename Head>
std::string Text(const Head& head) {
  std::string text = std::string(head.method_string()) + " " + std::string(head.target()) + " " +
                     std::to_string(head.version()) + "\n";
  for (const auto& field : head)
    text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
  return text;
}

// What reading `input` gives: each request read whole, head, body and trailer, and a head that
// was whole but refused.
std::string Outcome(size_t max_header, uint64_t max_body, Reads reads) {
  beast::flat_buffer buffer;
  RequestReader reader(max_header);
  std::string outcome;
  for (int request = 0; request < kMaxRequests; ++request) {
    RequestReader::Parser parser;
    reader.Begin(parser);
    for (Step step; (step = reader.ReadHead(parser, buffer)) != Step::kDone;) {
      if (step == Step::kRefused || !reads.Next(buffer)) return outcome;
    }
    if (const int refusal = HeadRefusal(parser.get(), kMaxUrlLength))
      return outcome + Text(parser.get()) + "refused " + std::to_string(refusal) + "\n";
    parser.body_limit(max_body);
    std::string body;
    std::array<char, 100> room;
    while (!parser.is_done()) {
      auto& into = parser.get().body();
      into.data = room.data();
      into.size = room.size();
      into.more = true;
      size_t used = 0;
      const Step step = reader.ReadBody(parser, buffer, used);
      if (step == Step::kRefused) return outcome;
      body.append(room.data(), room.size() - parser.get().body().size);
      if (step == Step::kMore && !reads.Next(buffer)) return outcome;
    }
    // A trailer's fields have joined the head's.
    outcome += Text(parser.get()) + "body " + body + "\n";
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t max_header = kHeadLimits[data[0] & 3];
  const uint64_t max_body = kBodyLimits[(data[0] >> 2) & 3];
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t split = input.empty() ? 0 : data[1] * input.size() / 256;
  const std::string whole = Outcome(max_header, max_body, Reads(input, 0, input.size()));
  if (Outcome(max_header, max_body, Reads(input, 1, 0)) != whole ||
      Outcome(max_header, max_body, Reads(input, 0, split)) != whole)
    std::abort();
  return 0;
}
