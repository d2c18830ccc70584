/*
 * Writes and strictly reads RSA keys in DER. A public key is a SEQUENCE of the algorithm
 * identifier and a BIT STRING wrapping the SEQUENCE of modulus and exponent. A private key is a
 * SEQUENCE of version 0, the algorithm identifier and an OCTET STRING wrapping version 0 and eight
 * integers. Writers build each element inside out in byte vectors and then wrap it in a tag and
 * length. Reader narrows as it goes: Next returns a sub-reader over one element's contents and
 * steps past it, so nested parsing never sees bytes beyond its parent.
 */
#include "core/crypto/der.h"

#include <cstring>

#include "core/crypto/rsa_errors.h"

namespace vkr::crypto {
namespace {

enum Tag : uint8_t {
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kSequence = 0x30,
  kAttributes = 0xA0,  // [0] IMPLICIT SET OF Attribute in PrivateKeyInfo
};

// 1.2.840.113549.1.1.1 and 2.5.8.1.1, contents octets only.
constexpr uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t kX500Rsa[] = {0x55, 0x08, 0x01, 0x01};

// ---- writing

void PutLength(std::vector<uint8_t>& out, size_t len) {
  // Lengths below 128 take one byte; longer ones take a count byte and then big-endian bytes. For
  // example, 300 (0x012C) collects 2C, 01 lowest first and is written as 82 01 2C.
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
    return;
  }
  uint8_t bytes[sizeof(size_t)];
  int n = 0;
  for (size_t v = len; v; v >>= 8) bytes[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n) out.push_back(bytes[--n]);
}

void PutTlv(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& value) {
  out.push_back(tag);
  PutLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// A leading zero keeps a value whose top bit is set from reading as negative, and gives an empty
// byte string its one content byte: 0x80 becomes 02 02 00 80. The copy is wiped because it may
// hold private values.
void PutInteger(std::vector<uint8_t>& out, const BigNum& v) {
  std::vector<uint8_t> bytes = v.ToBytes();
  if (bytes.empty() || (bytes[0] & 0x80)) bytes.insert(bytes.begin(), 0);
  PutTlv(out, kInteger, bytes);
  SecureWipe(bytes.data(), bytes.size());
}

// Builds SEQUENCE { OID, NULL }, with NULL written directly as the two bytes 05 00.
std::vector<uint8_t> RsaAlgorithmIdentifier() {
  std::vector<uint8_t> alg;
  PutTlv(alg, kOid, std::vector<uint8_t>(std::begin(kRsaEncryption), std::end(kRsaEncryption)));
  alg.push_back(kNull);
  alg.push_back(0);
  std::vector<uint8_t> out;
  PutTlv(out, kSequence, alg);
  return out;
}

// ---- reading

[[noreturn]] void Bad() { RaiseRsa(kRsaBadBer); }

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool AtEnd() const { return n_ == 0; }
  uint8_t PeekTag() const {
    if (!n_) Bad();
    return p_[0];
  }
  // The contents of the next element, which must carry `tag`.
  Reader Next(uint8_t tag) {
    if (n_ < 2 || p_[0] != tag) Bad();
    // A first length byte with the high bit set counts the length bytes that follow; only 1 to 4
    // are taken. For example, 82 01 2C gives len 300 and hdr 4. The earlier check guarantees n_ >=
    // hdr, so n_ - hdr cannot wrap.
    size_t len = p_[1], hdr = 2;
    if (len & 0x80) {
      const size_t count = len & 0x7F;
      if (count == 0 || count > 4 || n_ < 2 + count) Bad();  // indefinite or absurd
      len = 0;
      for (size_t i = 0; i < count; ++i) len = (len << 8) | p_[2 + i];
      hdr += count;
    }
    if (len > n_ - hdr) Bad();
    Reader r(p_ + hdr, len);
    p_ += hdr + len;
    n_ -= hdr + len;
    return r;
  }
  void ExpectEnd() const {
    if (n_) Bad();
  }
  // A positive INTEGER (zero and negative values refused).
  BigNum Integer() {
    Reader r = Next(kInteger);
    // Empty contents and a set top bit (negative) are refused; a 00 pad byte is allowed, but an
    // all-zero value such as 02 01 00 is then refused by IsZero.
    if (r.n_ == 0 || (r.p_[0] & 0x80)) Bad();
    BigNum v = BigNum::FromBytes(r.p_, r.n_);
    if (v.IsZero()) Bad();
    return v;
  }
  // INTEGER that must be the given small value (versions).
  void SmallInteger(uint8_t value) {
    Reader r = Next(kInteger);
    if (r.n_ != 1 || r.p_[0] != value) Bad();
  }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

bool Equal(const Reader& r, const uint8_t* v, size_t n) { return r.size() == n && std::memcmp(r.data(), v, n) == 0; }

// AlgorithmIdentifier: rsaEncryption with NULL (or absent) parameters, or,
// when allowed, the X.500 identifier with NULL, absent or a key-size INTEGER.
void ReadAlgorithm(Reader& outer, bool allow_x500) {
  Reader alg = outer.Next(kSequence);
  Reader oid = alg.Next(kOid);
  const bool pkcs = Equal(oid, kRsaEncryption, sizeof(kRsaEncryption));
  const bool x500 = allow_x500 && Equal(oid, kX500Rsa, sizeof(kX500Rsa));
  if (!pkcs && !x500) RaiseRsa(kRsaBadAlgorithm);
  // Parameters may be absent. A NULL must be empty (05 00); the X.500 key-size INTEGER is stepped
  // over without being read.
  if (!alg.AtEnd()) {
    if (alg.PeekTag() == kNull) {
      Reader null = alg.Next(kNull);
      null.ExpectEnd();
    } else if (x500 && alg.PeekTag() == kInteger) {
      alg.Next(kInteger);
    } else {
      Bad();
    }
  }
  alg.ExpectEnd();
}

}  // namespace

// The INTEGERs are written modulus first, then exponent, which is the order DecodePublicKeyBer
// reads.
std::vector<uint8_t> EncodePublicKeyBer(const RsaKey& key) {
  std::vector<uint8_t> ints, rsa_public;
  PutInteger(ints, key.n());
  PutInteger(ints, key.e());
  PutTlv(rsa_public, kSequence, ints);
  std::vector<uint8_t> bits;
  bits.push_back(0);  // no unused bits
  bits.insert(bits.end(), rsa_public.begin(), rsa_public.end());
  std::vector<uint8_t> body = RsaAlgorithmIdentifier();
  PutTlv(body, kBitString, bits);
  std::vector<uint8_t> out;
  PutTlv(out, kSequence, body);
  return out;
}

// Writes version 0 twice, once in the inner key and once in the wrapper, and the eight integers in
// the order DecodePrivateKeyBer reads them back. Every intermediate buffer is wiped before return.
std::vector<uint8_t> EncodePrivateKeyBer(const RsaKey& key) {
  const RsaPrivateParts& k = key.PrivateParts();
  std::vector<uint8_t> ints;
  PutInteger(ints, BigNum(0));
  for (const BigNum* v : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) PutInteger(ints, *v);
  std::vector<uint8_t> rsa_private;
  PutTlv(rsa_private, kSequence, ints);
  std::vector<uint8_t> body;
  PutInteger(body, BigNum(0));
  std::vector<uint8_t> alg = RsaAlgorithmIdentifier();
  body.insert(body.end(), alg.begin(), alg.end());
  PutTlv(body, kOctetString, rsa_private);
  std::vector<uint8_t> out;
  PutTlv(out, kSequence, body);
  for (auto* v : {&ints, &rsa_private, &body}) SecureWipe(v->data(), v->size());
  return out;
}

RsaKeyHandle DecodePublicKeyBer(const uint8_t* p, size_t n) {
  // A null pointer with zero length is not refused here; it fails at the first Next, which needs
  // two bytes.
  if (!p && n) Bad();
  Reader top(p, n);
  Reader spki = top.Next(kSequence);
  top.ExpectEnd();
  ReadAlgorithm(spki, true);
  Reader bits = spki.Next(kBitString);
  spki.ExpectEnd();
  // The first BIT STRING byte is the unused-bit count and must be 0; the key SEQUENCE starts after
  // it.
  if (bits.size() < 1 || bits.data()[0] != 0) Bad();
  Reader inner(bits.data() + 1, bits.size() - 1);
  Reader rsa = inner.Next(kSequence);
  inner.ExpectEnd();
  BigNum modulus = rsa.Integer();
  BigNum exponent = rsa.Integer();
  rsa.ExpectEnd();
  return RsaKey::MakePublic(modulus, exponent);
}

RsaKeyHandle DecodePrivateKeyBer(const uint8_t* p, size_t n) {
  if (!p && n) Bad();
  Reader top(p, n);
  Reader info = top.Next(kSequence);
  top.ExpectEnd();
  info.SmallInteger(0);
  ReadAlgorithm(info, false);
  Reader octets = info.Next(kOctetString);
  // An optional [0] attributes element is accepted and skipped; its contents are not examined.
  if (!info.AtEnd()) info.Next(kAttributes);
  info.ExpectEnd();
  Reader rsa = octets.Next(kSequence);
  octets.ExpectEnd();
  rsa.SmallInteger(0);
  RsaPrivateParts k;
  for (BigNum* v : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) *v = rsa.Integer();
  rsa.ExpectEnd();
  return RsaKey::MakePrivate(k);
}

}  // namespace vkr::crypto
