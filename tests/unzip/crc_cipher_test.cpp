// CRC-32 against zlib, and the traditional cipher against archives that
// Info-ZIP zip protects.
#include <zlib.h>

#include "crc32.h"
#include "tests/support/test_support.h"
#include "zipcrypto.h"

namespace {

// The fixed seed makes every run use the same data: the first 100 iterations cover lengths 0 to
// 99, later ones random lengths, each at offsets 0 to 15, and every third iteration starts from a
// random CRC value.
TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
  orvtest::TestRng rng(1);
  std::vector<uint8_t> buf = rng.Bytes(70000);
  for (int iter = 0; iter < 2000; ++iter) {
    size_t off = rng.Below(16);
    size_t n = iter < 100 ? iter : rng.Below(static_cast<uint32_t>(buf.size() - off));
    uint32_t start = iter % 3 ? 0 : static_cast<uint32_t>(rng.Next());
    uint32_t want = static_cast<uint32_t>(crc32(start, buf.data() + off, static_cast<uInt>(n)));
    ASSERT_EQ(orvunz::Crc32(start, buf.data() + off, n), want) << off << " " << n;
  }
  const char* check = "123456789";
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(orvunz::Crc32(0, reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
}

TEST(TraditionalCipher, DecryptsWhatZipEncrypts) {
  if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
  orvtest::TempDir tmp;
  orvtest::TestRng rng(2);
  for (const char* pw : {"a", "pass word", "\xe9t\xe9", "0123456789abcdefghijklmnopqrstuvwxyz"}) {
    std::vector<uint8_t> data = rng.Bytes(1000 + rng.Below(1000));
    orvtest::WriteFileBytes(tmp.path() / "f", data);
    // An old archive is removed because zip would otherwise update it instead of creating it.
    std::filesystem::remove(tmp.path() / "f.zip");
    // -0 stores the file uncompressed, so the encrypted body is the 12-byte cipher header followed
    // by the plain data.
    std::string cmd = "cd '" + tmp.path().string() + "' && zip -q -0 -P '" + pw + "' f.zip f";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> z = orvtest::ReadFileBytes(tmp.path() / "f.zip");
    // The local file header is 30 bytes, with the name length at offset 26 and the extra length at
    // 28.
    size_t name_len = z[26] | z[27] << 8, extra_len = z[28] | z[29] << 8;
    size_t at = 30 + name_len + extra_len;
    ASSERT_GE(z.size(), at + 12 + data.size());
    orvunz::TraditionalCipher c(pw);
    std::vector<uint8_t> body(z.begin() + at, z.begin() + at + 12 + data.size());
    c.Decrypt(body.data(), body.size());
    uint16_t dos_time = static_cast<uint16_t>(z[10] | z[11] << 8);
    // When zip writes a data descriptor, the last cipher header byte is the high byte of the DOS
    // time at offset 10, not of the CRC.
    EXPECT_EQ(body[11], dos_time >> 8) << pw;  // written with a trailing descriptor
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 12, body.end()), data) << pw;
  }
}

}  // namespace
