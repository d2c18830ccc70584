// The file header codec against fixed bytes.
#include <gtest/gtest.h>

#include <array>

#include "core/storage/db_format.h"

namespace {

using namespace vkr::dbfmt;

TEST(DbFormat, HeaderEncodesToTheFixedBytesAndBack) {
  // EmptyFileHeader adds the header size to the given area size and puts the first slot right
  // after it: 26 + 1892 = 1918 = 0x077E.
  Header h = EmptyFileHeader(1892);
  h.slot_count = 0x01020304;
  std::array<uint8_t, kHeaderSize> raw;
  // Pre-filled with 0xEE, so any byte the encoder skips, such as the reserved field, shows up as a
  // mismatch.
  raw.fill(0xEE);
  EncodeHeader(h, raw.data());
  const std::array<uint8_t, kHeaderSize> expected = {
      0x7E, 0x07, 0x00, 0x00,  // length 26 + 1892
      0xB8, 0x0B,              // magic 3000
      0x01, 0x00, 0x07, 0x00,  // version 1.7
      0x04, 0x03, 0x02, 0x01,  // slots ever appended
      0x00, 0x00, 0x00, 0x00,  // reserved
      0x7E, 0x07, 0x00, 0x00,  // first slot right after the header
      0x1A, 0x00, 0x00, 0x00,  // area offset 26
  };
  EXPECT_EQ(raw, expected);

  Header back = DecodeHeader(raw.data());
  EXPECT_EQ(back.length, 1918u);
  EXPECT_EQ(back.magic, kMagic);
  EXPECT_EQ(back.major, 1);
  EXPECT_EQ(back.minor, 7);
  EXPECT_EQ(back.slot_count, 0x01020304u);
  EXPECT_EQ(back.first_slot, 1918u);
  EXPECT_EQ(back.area_offset, kHeaderSize);
}

TEST(DbFormat, DecodeKeepsWhatAnOlderFileHolds) {
  std::array<uint8_t, kHeaderSize> raw{};
  // Only the magic and version 1.6 are set and everything else is zero. DecodeHeader neither
  // rejects these bytes nor changes the minor it reads.
  raw[4] = 0xB8, raw[5] = 0x0B, raw[6] = 1, raw[8] = 6;
  Header h = DecodeHeader(raw.data());
  EXPECT_EQ(h.minor, 6) << "the reader reports the file's version; only writers stamp 1.7";
}

}  // namespace
