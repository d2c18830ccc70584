/*
 * Encodes and decodes the log's header and records and computes the HMAC-SHA256 chain that links
 * them. EncodeHeader signs the header's first 32 bytes, and that tag is the value the first record
 * chains onto. AppendRecord takes the previous digest and returns the new one, so a writer passes
 * each result into the next call. DecodeRecord only checks that the lengths agree and fills the
 * fields; callers check the chain with ChainDigest and SameDigest.
 */
#include "log_format.h"

#include "hmac.h"
#include "sha256.h"

namespace orvaudit::fmt {

// Each tag covers the previous digest followed by the record's bytes, so changing any earlier
// record changes the expected digest of every later one.
Digest ChainDigest(const Key& key, const Digest& prev, const uint8_t* bytes, size_t n) {
  Hmac<Sha256> mac(key.data(), key.size());
  mac.Update(prev.data(), prev.size());
  mac.Update(bytes, n);
  return mac.Final();
}

std::array<uint8_t, header::kSize> EncodeHeader(int64_t created_us, uint64_t log_id, const Key& key) {
  std::array<uint8_t, header::kSize> h{};
  std::memcpy(h.data() + header::kMagic, kMagic, sizeof kMagic);
  Store16(h.data() + header::kVersion, kVersion);
  Store16(h.data() + header::kLength, static_cast<uint16_t>(header::kSize));
  Store32(h.data() + header::kReserved, 0);
  Store64(h.data() + header::kCreated, static_cast<uint64_t>(created_us));
  Store64(h.data() + header::kLogId, log_id);
  // header::kDigest serves as both the tag's offset and the number of bytes it covers, 0..31.
  Hmac<Sha256> mac(key.data(), key.size());
  mac.Update(h.data(), header::kDigest);
  mac.Final(h.data() + header::kDigest);
  return h;
}

// The digest is left unchecked, so a reader without the key can still accept the header's shape.
bool HeaderShapeOk(const uint8_t* p) {
  return std::memcmp(p + header::kMagic, kMagic, sizeof kMagic) == 0 &&
         Load16(p + header::kVersion) == kVersion &&
         Load16(p + header::kLength) == header::kSize && Load32(p + header::kReserved) == 0;
}

// Worked size: user "ann" (3 bytes) and text of 10 bytes give l = 80 + 3 + 10 = 93, with the
// second length at 57 and the digest at 61..92. A 70000-byte text is cut to 65535.
Digest AppendRecord(std::vector<uint8_t>& out, const Record& r, const Digest& prev, const Key& key) {
  const size_t u = r.user.size() < 0xFFFF ? r.user.size() : 0xFFFF;
  const size_t t = r.text.size() < 0xFFFF ? r.text.size() : 0xFFFF;
  const size_t l = record::kFixed + u + t;
  const size_t at = out.size();
  out.resize(at + l);
  uint8_t* p = out.data() + at;
  Store32(p + record::kLength, static_cast<uint32_t>(l));
  Store16(p + record::kCode, r.code);
  Store16(p + record::kFlags, r.flags);
  Store64(p + record::kSequence, r.number);
  Store64(p + record::kTime, static_cast<uint64_t>(r.time_us));
  Store32(p + record::kPid, r.pid);
  Store32(p + record::kUid, r.uid);
  Store32(p + record::kData1, r.data1);
  Store32(p + record::kData2, r.data2);
  Store16(p + record::kUserLength, static_cast<uint16_t>(u));
  Store16(p + record::kTextLength, static_cast<uint16_t>(t));
  if (u) std::memcpy(p + record::kVariable, r.user.data(), u);
  if (t) std::memcpy(p + record::kVariable + u, r.text.data(), t);
  Store32(p + l - record::kTrailer, static_cast<uint32_t>(l));
  // The tag covers everything but itself, the repeated length included, so that copy cannot be
  // changed unnoticed.
  const Digest d = ChainDigest(key, prev, p, l - 32);
  std::memcpy(p + l - 32, d.data(), d.size());
  return d;
}

bool DecodeRecord(const uint8_t* p, size_t l, Record* r) {
  // l must lie between 80 and kMax and equal the stored length. The two length fields plus 80 must
  // also equal l exactly, and so must the copy at l-36.
  if (l < record::kFixed || l > record::kMax || Load32(p + record::kLength) != l) return false;
  const size_t u = Load16(p + record::kUserLength);
  const size_t t = Load16(p + record::kTextLength);
  if (record::kFixed + u + t != l || Load32(p + l - record::kTrailer) != l) return false;
  r->code = Load16(p + record::kCode);
  r->flags = Load16(p + record::kFlags);
  r->number = Load64(p + record::kSequence);
  r->time_us = static_cast<int64_t>(Load64(p + record::kTime));
  r->pid = Load32(p + record::kPid);
  r->uid = Load32(p + record::kUid);
  r->data1 = Load32(p + record::kData1);
  r->data2 = Load32(p + record::kData2);
  r->user.assign(reinterpret_cast<const char*>(p + record::kVariable), u);
  r->text.assign(reinterpret_cast<const char*>(p + record::kVariable + u), t);
  return true;
}

// Every one of the 32 byte differences is ORed in before the test, so the running time does not
// depend on where the digests first differ. Both pointers must reach 32 bytes.
bool SameDigest(const uint8_t* a, const uint8_t* b) {
  uint8_t diff = 0;
  for (size_t i = 0; i < 32; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
std::string Hex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

}  // namespace orvaudit::fmt
