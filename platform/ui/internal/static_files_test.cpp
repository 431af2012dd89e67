/*
 * Tests the static files: Accept-Encoding parsing on standard and browser forms, that the runtime
 * and style sheet addresses contain their content hash and their gzip copies are smaller and
 * inflate back to the body, and that pictures are addressed by type and content and leave the
 * registry once released.
 */
#include "platform/ui/internal/static_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/ui/picture.h"

namespace tolvane::ui::internal {
namespace {

// Inflates with the same 15 + 16 window setting as Gzip; the 1 MiB buffer bounds the largest body
// it can check.
std::string Gunzip(const std::string& bytes) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(StaticFiles, AcceptsGzipReadsTheHeaderAsBrowsersSendIt) {
  // Forms from RFC 9110 section 12.5.3 and from browsers.
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {
      {"gzip, deflate, br, zstd", true},
      {"GZIP", true},
      {"deflate;q=1.0, gzip;q=0.5", true},
      {"*", true},
      {"", false},
      {"identity", false},
      {"br, deflate", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000, identity", false},
      {"x-gzip-ish", false},
  };
  // The last case shows codings are compared whole, so a name that merely contains gzip is
  // refused.
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << c.header;
}

TEST(StaticFiles, AddressesNameTheContentAndGzipRoundTrips) {
  for (const StaticFile* file : {&RuntimeFile(), &StyleSheetFile()}) {
    EXPECT_NE(file->path.find(ContentHash(file->body)), std::string::npos) << file->path;
    ASSERT_FALSE(file->gzipped.empty()) << file->path;
    EXPECT_LT(file->gzipped.size(), file->body.size());
    EXPECT_EQ(Gunzip(file->gzipped), file->body) << file->path;
  }
  EXPECT_NE(RuntimeFile().path, StyleSheetFile().path);
  // The hash is fixed across runs (FNV-1a 64 of "a", from the algorithm's published tests).
  EXPECT_EQ(ContentHash("a"), "af63dc4c8601ec8c");
  EXPECT_NE(ContentHash("runtime-a"), ContentHash("runtime-b"));
  // Empty input still yields a complete gzip stream that inflates to nothing.
  EXPECT_EQ(Gunzip(Gzip("")), "");
}

TEST(StaticFiles, APictureIsAddressedByItsContent) {
  auto a = WebPicture::FromBytes("<svg/>", "image/svg+xml");
  auto same = WebPicture::FromBytes("<svg/>", "image/svg+xml");
  auto other_type = WebPicture::FromBytes("<svg/>", "text/plain");
  EXPECT_EQ(a, same);
  EXPECT_NE(a->Url(), other_type->Url());
  // The id hashes the type, a newline and the bytes, so the same bytes under another type get
  // another address.
  EXPECT_EQ(a->Url(), "/ui/picture/" + ContentHash("image/svg+xml\n<svg/>"));
  EXPECT_EQ(WebPicture::Find(a->id()), a);
  const std::string id = other_type->id();
  // Dropping the last holder destroys the picture, whose destructor erases its expired entry, so
  // Find returns null.
  other_type.reset();
  EXPECT_EQ(WebPicture::Find(id), nullptr);
}

}  // namespace
}  // namespace tolvane::ui::internal
