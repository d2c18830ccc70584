// Builds ZIP archives byte by byte, for cases no archiver writes on request:
// odd attributes, hostile names, lying sizes, legacy methods.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace unziptest {

// Describes one entry; the defaults give a deflated entry with its CRC and sizes computed from
// data.
struct ZipItem {
  std::string name;
  std::vector<uint8_t> data;          // the entry's plaintext
  // A method other than 0 or 8 without use_raw stores data's bytes unchanged under that method
  // number.
  uint16_t method = 8;                 // 0 stored or 8 deflated; other methods take raw
  std::vector<uint8_t> raw;            // compressed bytes as stored (overrides data's encoding)
  bool use_raw = false;
  uint16_t flags = 0;
  uint8_t attr = 0;                    // DOS attribute byte
  uint16_t dos_time = 0x6000;          // 12:00:00
  uint16_t dos_date = (44 << 9) | (6 << 5) | 15;  // 2024-06-15
  // Without the override, the CRC is computed from data even when raw supplies the body.
  bool override_crc = false;
  uint32_t crc = 0;
  // Replaces both sizes together, in the local and the central record alike.
  bool override_sizes = false;
  uint32_t csize = 0, usize = 0;
  // With no override the central offset stays z.size(), which is where the next item's local
  // record or the central directory begins.
  bool central_only = false;           // no local record: the central one points elsewhere
  bool override_offset = false;        // the central record's local header offset
  uint32_t offset = 0;
};

// Low byte first, keeping only the low 16 bits of x.
inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Little-endian, e.g. 0x04034B50 becomes the bytes 50 4B 03 04.
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

inline std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& in, int level = 6) {
  z_stream z = {};
  // Negative window bits give raw deflate, without the zlib header and trailer, which is the form
  // ZIP stores.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives enough room for one Z_FINISH call to emit everything; the buffer is then
  // trimmed to total_out.
  std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline uint32_t Crc(const std::vector<uint8_t>& d) {
  return static_cast<uint32_t>(crc32(0, d.data(), static_cast<uInt>(d.size())));
}

// Local headers with data, then the central directory and the end record.
inline std::vector<uint8_t> BuildZip(const std::vector<ZipItem>& items) {
  // Local records go to z, central ones to cd. cd is appended only after all items, so each
  // central offset is the z position where that item's local record began.
  std::vector<uint8_t> z, cd;
  for (const ZipItem& it : items) {
    std::vector<uint8_t> body =
        it.use_raw ? it.raw : it.method == 8 ? RawDeflate(it.data) : it.data;
    uint32_t crc = it.override_crc ? it.crc : Crc(it.data);
    uint32_t cs = it.override_sizes ? it.csize : static_cast<uint32_t>(body.size());
    uint32_t us = it.override_sizes ? it.usize : static_cast<uint32_t>(it.data.size());
    // Taken before the local record is written, so it points at that record's signature.
    uint32_t off = it.override_offset ? it.offset : static_cast<uint32_t>(z.size());
    if (!it.central_only) {
      Put32(z, 0x04034B50);
      Put16(z, 20);
      Put16(z, it.flags);
      Put16(z, it.method);
      Put16(z, it.dos_time);
      Put16(z, it.dos_date);
      Put32(z, crc);
      Put32(z, cs);
      Put32(z, us);
      Put16(z, static_cast<uint32_t>(it.name.size()));
      Put16(z, 0);
      z.insert(z.end(), it.name.begin(), it.name.end());
      z.insert(z.end(), body.begin(), body.end());
    }

    Put32(cd, 0x02014B50);
    Put16(cd, 20);
    Put16(cd, 20);
    Put16(cd, it.flags);
    Put16(cd, it.method);
    Put16(cd, it.dos_time);
    Put16(cd, it.dos_date);
    Put32(cd, crc);
    Put32(cd, cs);
    Put32(cd, us);
    Put16(cd, static_cast<uint32_t>(it.name.size()));
    Put16(cd, 0);
    Put16(cd, 0);
    Put16(cd, 0);
    Put16(cd, 0);
    // The DOS attribute byte goes in the low byte of the 32-bit external attributes.
    Put32(cd, it.attr);
    Put32(cd, off);
    cd.insert(cd.end(), it.name.begin(), it.name.end());
  }
  uint32_t cd_off = static_cast<uint32_t>(z.size());
  z.insert(z.end(), cd.begin(), cd.end());
  // The end record is 22 bytes: disk numbers 0, the entry count twice, the central size and
  // offset, and comment length 0. The robustness test's size - 22 relies on this.
  Put32(z, 0x06054B50);
  Put16(z, 0);
  Put16(z, 0);
  Put16(z, static_cast<uint32_t>(items.size()));
  Put16(z, static_cast<uint32_t>(items.size()));
  Put32(z, static_cast<uint32_t>(cd.size()));
  Put32(z, cd_off);
  Put16(z, 0);
  return z;
}

// Copies the string's bytes with no terminator.
inline std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace unziptest
