/*
 * Tests the crypto functions, Base64 and Blowfish against published or independently computed
 * answers, and checks properties as well. These cover UUID format and uniqueness across threads
 * and a fork, Base64 line breaking and piecewise encoding for lengths up to 2400 bytes, strict
 * decoding, and Blowfish padding and key checks.
 */
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/base64.h"
#include "platform/crypto/blowfish.h"
#include "platform/text/text.h"

namespace tolvane::crypto {
namespace {

// Hex output is compared with the lower-case vectors written below; Unhex dereferences the result,
// so it expects valid hex.
std::string Hex(const std::string& s) { return text::HexEncode(s, false); }
std::string Unhex(std::string_view s) { return *text::HexDecode(s); }
// Key bytes 1, 2, ..., n; for example, n = 3 gives the three bytes 0x01 0x02 0x03.
std::string KeyOfBytesOneTo(int n) {
  std::string key;
  for (int i = 1; i <= n; ++i) key += static_cast<char>(i);
  return key;
}

TEST(Sha512, KnownAnswers) {
  // FIPS 180-4 examples.
  EXPECT_EQ(Hex(Sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // Only the first 32 hex digits (16 bytes) of the empty input's digest are checked.
  EXPECT_EQ(Hex(Sha512("")).substr(0, 32), "cf83e1357eefb8bdf1542850d66d8007");
}

TEST(Uuid, Version4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string hex = NewUuidHex();
    ASSERT_EQ(hex.size(), 32u);
    // Only upper-case digits are allowed. hex[12] is the high nibble of byte 6 and hex[16] the
    // high nibble of byte 8, where NewUuidBytes sets the version and variant bits, so the variant
    // digit is 8, 9, A or B.
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(hex[12], '4');                                          // version
    EXPECT_NE(std::string("89AB").find(hex[16]), std::string::npos);  // variant
    seen.insert(hex);
  }
  // All 100 draws must be distinct.
  EXPECT_EQ(seen.size(), 100u);
}

// Identifiers come from batches of random bytes: no two threads, batches or processes may
// hand out the same bytes.
TEST(Uuid, DistinctAcrossBatchesThreadsAndFork) {
  // 500 identifiers of 16 bytes are 8000 bytes, nearly eight 1024-byte batches per thread.
  constexpr int kThreads = 4, kEach = 500;  // several batches per thread
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own vector, so no lock is needed.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(NewUuidBytes());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& list : made) seen.insert(list.begin(), list.end());
  // 2000 distinct values means no overlap within or across threads.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));

  // A child forked with part of a batch left must not make the parent's next identifier.
  NewUuidBytes();
  // The pipe carries the child's 16 bytes back to the parent.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child makes one identifier, writes it and leaves with _exit, which skips the atexit
  // handlers and buffered output inherited from the test process.
  if (child == 0) {
    const std::string uuid = NewUuidBytes();
    const ssize_t written = write(pipe_ends[1], uuid.data(), uuid.size());
    _exit(written == static_cast<ssize_t>(uuid.size()) ? 0 : 1);
  }
  // Closing the parent's write end lets read see end of file if the child dies before writing.
  close(pipe_ends[1]);
  // The parent's identifier comes from the leftover of its batch, the same bytes the child would
  // take if its batch were not emptied at fork.
  const std::string parents = NewUuidBytes();
  std::string childs(16, '\0');
  EXPECT_EQ(read(pipe_ends[0], childs.data(), childs.size()), 16);
  close(pipe_ends[0]);
  int status = 0;
  // The child's exit status of 0 also confirms that it wrote all 16 bytes.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(childs, parents);
}

TEST(Pbkdf2, KnownAnswer) {
  // RFC 7914 section 11 (PBKDF2-HMAC-SHA256 "passwd"/"salt", 1 round, first 16 bytes).
  EXPECT_EQ(Hex(Pbkdf2HmacSha256("passwd", "salt", 1, 16)), "554dd37fe6a9693b2cee02541a3cf978");
}

TEST(ConstantTimeEquals, ComparesWholeSecrets) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    // Round trip: decoding each encoding gives back the input.
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
}

TEST(Base64, BreaksLinesWithCrLfButNotAfterTheLast) {
  // 114 bytes are 38 quads, or 152 characters. That makes two lines of 76 with one CR LF between
  // them, 154 characters in all, and none at the end.
  std::string bytes(114, 'x');  // exactly 152 characters: two full lines
  std::string encoded = Base64Encode(bytes, 76);
  ASSERT_EQ(encoded.size(), 154u);
  EXPECT_EQ(encoded.substr(76, 2), "\r\n");
  EXPECT_NE(encoded.back(), '\n');
  // 57 bytes encode to exactly 76 characters, one full line, which gets no line break.
  EXPECT_EQ(Base64Encode(std::string(57, 'x'), 76).find('\r'), std::string::npos);
  EXPECT_EQ(Base64Decode(encoded), bytes);
}

// Every length of input, in one line, in lines of 76 and given a piece at a time: the encoder
// writes through a buffer of its own, and each length ends a different way in it.
TEST(Base64, EncodesEveryLengthWholeAndInPieces) {
  std::string bytes;
  // Since 37 is odd, i * 37 % 256 cycles through all 256 byte values.
  for (int i = 0; i < 2400; ++i) bytes += static_cast<char>(i * 37 % 256);
  for (size_t line_length : {size_t{0}, size_t{76}}) {
    // Tests every length up to 800, then every seventh: 800, 807, and so on up to 2397.
    for (size_t n = 0; n <= bytes.size(); n += n < 800 ? 1 : 7) {
      const std::string_view plain = std::string_view(bytes).substr(0, n);
      const std::string encoded = Base64Encode(plain, line_length);
      // EncodedSize must predict the real length, with 2 as the length of the CR LF line end.
      ASSERT_EQ(encoded.size(), Base64LineWriter::EncodedSize(n, line_length, 2)) << n;
      ASSERT_EQ(Base64Decode(encoded), plain) << n << " in lines of " << line_length;
      if (line_length > 0) {
        // Line breaks sit at 76, 154, 232 and so on, since each line is 76 characters plus 2.
        for (size_t at = line_length; at < encoded.size(); at += line_length + 2)
          ASSERT_EQ(encoded.substr(at, 2), "\r\n") << n;
      }
      std::string pieces;
      Base64LineWriter writer(pieces, line_length, "\r\n");
      // Pieces of 50 bytes align neither with quads (3 bytes) nor with lines (57 bytes), so the
      // writer's carry crosses piece boundaries.
      for (size_t at = 0; at < n; at += 50) writer.Add(plain.substr(at, 50));
      writer.Finish();
      ASSERT_EQ(pieces, encoded) << n;
    }
  }
}

TEST(Base64, DecodeSkipsWhiteSpaceAndRefusesJunk) {
  EXPECT_EQ(Base64Decode(" Zm9v\r\nYmFy\t"), "foobar");
  // Each input is refused in turn: a length that is not a multiple of four, '!' outside the
  // alphabet, three padding characters, padding followed by more data, padding inside a quad, and
  // '-' and '_' from another alphabet.
  for (const char* bad : {"Zm9", "Zm9v!", "Z===", "Zg==Zg==", "Zm=v", "-_=="}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

TEST(Blowfish, KnownAnswersWithZeroIv) {
  // Computed with an independent Blowfish implementation (CBC, IV of eight zero bytes,
  // PKCS#5 padding).
  struct Case {
    std::string key, plain, cipher_hex;
  } cases[] = {
      {"key!", "", "2346493b811654e1"},
      {"VemT#7158-Q-@^", "Hello, Tolvane", "396c73c9cee75855cd5a26ca0638faaa"},
      {KeyOfBytesOneTo(56), "0123456789abcdef", "054311bd7313e5ae2f8859dafb2f31dfa8d63809e418c59c"},
  };
  for (const auto& c : cases) {
    // value() throws if encryption refuses the key, which fails the case.
    EXPECT_EQ(Hex(BlowfishCbcEncrypt(c.key, c.plain).value()), c.cipher_hex);
    // Decryption must strip the PKCS#5 padding, including the whole block of eight padding bytes
    // that the empty plaintext enciphers to.
    EXPECT_EQ(BlowfishCbcDecrypt(c.key, Unhex(c.cipher_hex)), c.plain);
  }
}

TEST(Blowfish, AcceptsZeroPaddingAndRefusesBadInput) {
  // "ABCDEFGHIJ" zero-padded to 16 bytes, enciphered without padding of our own.
  std::string zero_padded =
      BlowfishCbcEncrypt("secret", std::string("ABCDEFGHIJ\0\0\0\0\0\0", 16)).value().substr(0, 16);
  // The last byte is 0, so no PKCS#5 padding is recognised and the six trailing zeros are stripped
  // instead.
  EXPECT_EQ(BlowfishCbcDecrypt("secret", zero_padded), "ABCDEFGHIJ");
  // An empty key, a 7-byte cipher (not a whole block) and a 73-byte key, one past
  // kBlowfishMaxKeyBytes, are all refused.
  EXPECT_FALSE(BlowfishCbcEncrypt("", "x").has_value());
  EXPECT_FALSE(BlowfishCbcDecrypt("secret", "1234567").has_value());
  EXPECT_FALSE(BlowfishCbcEncrypt(std::string(73, 'k'), "x").has_value());
}

}  // namespace
}  // namespace tolvane::crypto
