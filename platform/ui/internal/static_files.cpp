/*
 * Builds the runtime and style sheet once, each addressed under /ui/ by a 64-bit FNV-1a hash of
 * its bytes and kept with a gzip copy when that is smaller, and answers them with long-lived cache
 * headers. MakeFile ties ContentHash and Gzip together. AcceptsGzip reads the request's
 * Accept-Encoding so AnswerStaticFile picks the compressed or plain body, and Vary tells caches
 * the answer depends on that header.
 */
#include "platform/ui/internal/static_files.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>

#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/ui/internal/assets.h"

namespace tolvane::ui::internal {
namespace {

StaticFile MakeFile(std::string_view stem, std::string_view extension, std::string type,
                    std::string body) {
  StaticFile file;
  // Stem "runtime" and extension "js" give "/ui/runtime.<16 hex digits>.js", so changed content
  // gets a new address.
  file.path = "/ui/" + std::string(stem) + "." + ContentHash(body) + "." + std::string(extension);
  file.type = std::move(type);
  file.gzipped = Gzip(body);
  // An empty gzipped string means the plain body is served; AnswerStaticFile tests for exactly
  // that.
  if (file.gzipped.size() >= body.size()) file.gzipped.clear();
  file.body = std::move(body);
  return file;
}

}  // namespace

std::string ContentHash(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    // Each byte is XORed in before multiplying by the prime, the FNV-1a order; the constant above
    // seeds the hash.
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string Gzip(std::string_view bytes) {
  z_stream stream{};
  // 15 window bits plus 16 asks for the gzip wrapper.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw InvalidArgumentError("zlib did not start");
  // deflateBound gives the worst-case output size, so one deflate call with Z_FINISH can complete;
  // the string is then cut to total_out.
  std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // The stream is ended before the result is checked, so zlib's state is freed on failure too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw InvalidArgumentError("zlib did not compress");
  return out;
}

bool AcceptsGzip(std::string_view accept_encoding) {
  std::string_view rest = accept_encoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    // Each comma-separated item is trimmed; "gzip;q=0.5" splits into the coding "gzip" and the
    // parameter "q=0.5".
    const std::string item = text::Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t semicolon = item.find(';');
    const std::string coding = text::Trim(std::string_view(item).substr(0, semicolon));
    if (!text::EqualsIgnoreCase(coding, "gzip") && coding != "*") continue;
    if (semicolon == std::string_view::npos) return true;
    const std::string parameter = text::Trim(std::string_view(item).substr(semicolon + 1));
    // A parameter that is not a q value leaves gzip accepted.
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=')
      return true;
    // q=0, q=0.0, q=0.000: refused.
    std::string_view q = std::string_view(parameter).substr(2);
    // Only '0' and '.' count as zero: "0.5" holds a '5' and accepts, "0.000" refuses and the scan
    // moves to the next item.
    if (q.find_first_not_of("0.") != std::string_view::npos) return true;
  }
  // Reached when no gzip or "*" item has a nonzero q, as for an empty header or "identity".
  return false;
}

const StaticFile& RuntimeFile() {
  // Made on the first call and never freed, so the reference stays valid during static
  // destruction; the language runs this initialization once even with concurrent callers.
  static const StaticFile* file =
      new StaticFile(MakeFile("runtime", "js", "text/javascript; charset=utf-8", kRuntimeJs));
  return *file;
}

const StaticFile& StyleSheetFile() {
  static const StaticFile* file =
      new StaticFile(MakeFile("ui", "css", "text/css; charset=utf-8", kUiCss));
  return *file;
}

void AnswerStaticFile(const http::Request& request, http::Response& response,
                      const std::string& type, const std::string& body,
                      const std::string& gzipped) {
  response.status = 200;
  response.SetHeader("Content-Type", type);
  // The address changes with the content, so browsers may keep the file for a year without asking
  // again.
  response.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
  response.SetHeader("Vary", "Accept-Encoding");
  if (!gzipped.empty() && AcceptsGzip(request.Header("Accept-Encoding"))) {
    response.SetHeader("Content-Encoding", "gzip");
    response.body = gzipped;
  } else {
    response.body = body;
  }
}

}  // namespace tolvane::ui::internal
