// The published vectors of every algorithm with a standard, read from the
// data files in vectors/ (one test per file), through the primitives and,
// where the product offers the algorithm as a method, through the calls.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/base/coding.h"
#include "core/crypto/base64.h"
#include "core/crypto/bignum.h"
#include "core/crypto/blowfish.h"
#include "core/crypto/des.h"
#include "core/crypto/md5.h"
#include "core/crypto/rc4.h"
#include "core/crypto/rc5.h"
#include "core/crypto/rsa_key.h"
#include "core/crypto/signature.h"
#include "core/crypto/symmetric_engines.h"
#include "tests/crypto/vector_file.h"
#include "tests/support/test_support.h"
#include "vkr/vkr.h"

namespace {

using namespace vkr::crypto;
using Bytes = std::vector<uint8_t>;
using orvtest::ForEachVector;
using orvtest::ToHex;
using orvtest::VectorBlock;

// One 64-bit block through a cipher whose halves are read in the given
// byte order.
template <class C>
void Block(const C& c, bool big_endian, bool decrypt, const uint8_t* in, uint8_t* out) {
  // Both halves are read with one byte order. For bytes 01 02 03 04, a is 0x01020304 big-endian
  // and 0x04030201 little-endian.
  uint32_t a = big_endian ? vkr::LoadBE32(in) : vkr::LoadLE32(in);
  uint32_t b = big_endian ? vkr::LoadBE32(in + 4) : vkr::LoadLE32(in + 4);
  // C's Encrypt and Decrypt must change a and b in place, since only those variables are stored
  // back to out.
  decrypt ? c.Decrypt(a, b) : c.Encrypt(a, b);
  if (big_endian) {
    vkr::StoreBE32(out, a);
    vkr::StoreBE32(out + 4, b);
  } else {
    vkr::StoreLE32(out, a);
    vkr::StoreLE32(out + 4, b);
  }
}

// ECB (no IV) or CBC over whole blocks.
template <class C>
Bytes Chain(const C& c, bool big_endian, bool decrypt, const Bytes* iv, const Bytes& in) {
  // A VectorError lets ForEachVector report the block's file and line instead of a bare failure.
  if (in.size() % 8) throw orvtest::VectorError("not a whole number of blocks: " + ToHex(in));
  Bytes out(in.size());
  // prev stays zero in ECB. The XORs below use 0 whenever iv is null, so ECB never reads it.
  uint8_t prev[8] = {};
  // Exactly 8 bytes are copied, so an IV given in a vector must hold at least one block.
  if (iv) std::memcpy(prev, iv->data(), 8);
  for (size_t at = 0; at < in.size(); at += 8) {
    uint8_t x[8];
    if (decrypt) {
      Block(c, big_endian, true, &in[at], x);
      // CBC decryption XORs the decrypted block with the previous ciphertext block, or with the IV
      // for the first block.
      for (int i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(x[i] ^ (iv ? prev[i] : 0));
      // prev is updated only after this block has used it, and with the input ciphertext rather
      // than the output.
      if (iv) std::memcpy(prev, &in[at], 8);
    } else {
      for (int i = 0; i < 8; ++i) x[i] = static_cast<uint8_t>(in[at + i] ^ (iv ? prev[i] : 0));
      Block(c, big_endian, false, x, &out[at]);
      // CBC encryption chains on the ciphertext block just written to out.
      if (iv) std::memcpy(prev, &out[at], 8);
    }
  }
  return out;
}

Bytes PadBlocks(Bytes data) {
  // pad is always 1 to 8. A length already a multiple of 8 gains a whole block of eight 0x08
  // bytes, and 5 bytes gain three 0x03 bytes.
  const size_t pad = 8 - data.size() % 8;
  data.insert(data.end(), pad, static_cast<uint8_t>(pad));
  return data;
}

// A whole message through Init, one Update and Final.
Bytes Calls(uint16_t method, bool encrypt, Bytes key, Bytes iv, const Bytes& in) {
  // Both structures start zeroed, so every field not set here is 0 for the library.
  tdVKRCRYPT b{};
  tdVKRVALIDATE st{};
  b.iMethod = method;
  b.iDirection = encrypt ? 1 : 0;
  b.pKey = key.data();
  b.iKeyLength = static_cast<uint16_t>(key.size());
  // An empty iv passes no IV pointer at all.
  b.pIV = iv.empty() ? nullptr : iv.data();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function. A failed step
  // still prints the library's return code and reason, and the later steps run.
  EXPECT_TRUE(VKRCryptoInit(&b, &st)) << st.iReturn << "/" << st.iReason;
  // The output has 32 bytes of room beyond the input for padding added by Final. All lengths are
  // 16-bit, so a message must stay under 65536 bytes.
  Bytes data = in, out(in.size() + 32);
  b.pInput = data.data();
  b.iInputLength = static_cast<uint16_t>(data.size());
  b.pOutput = out.data();
  b.iOutputCapacity = static_cast<uint16_t>(out.size());
  EXPECT_TRUE(VKRCryptoUpdate(&b, &st)) << st.iReturn << "/" << st.iReason;
  // Final writes after whatever Update produced, into the room left, and the result is the two
  // pieces joined.
  size_t written = b.iOutputLength;
  b.pOutput = out.data() + written;
  b.iOutputCapacity = static_cast<uint16_t>(out.size() - written);
  EXPECT_TRUE(VKRCryptoFinal(&b, &st)) << st.iReturn << "/" << st.iReason;
  out.resize(written + b.iOutputLength);
  return out;
}

Bytes SwapHalves(Bytes v) {
  // Reverses each 4-byte group, turning every 32-bit half between big- and little-endian: 01 02 03
  // 04 becomes 04 03 02 01. Trailing bytes short of a group are left alone.
  for (size_t i = 0; i + 4 <= v.size(); i += 4) {
    std::swap(v[i], v[i + 3]);
    std::swap(v[i + 1], v[i + 2]);
  }
  return v;
}

// n is clamped to the size, so a short vector is returned whole rather than read past its end.
Bytes Prefix(const Bytes& v, size_t n) { return Bytes(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size()))); }

TEST(PublishedVectors, Des) {
  ForEachVector("des.txt", [](const VectorBlock& v) {
    const Bytes key = v.Hex("Key"), plain = v.Hex("Plaintext"), cipher = v.Hex("Ciphertext");
    const Bytes iv = v.Has("IV") ? v.Hex("IV") : Bytes();
    const Bytes* ivp = v.Has("IV") ? &iv : nullptr;
    // An 8-byte key is single DES. A 16-byte key is two-key triple DES.
    ASSERT_TRUE(key.size() == 8 || key.size() == 16);
    if (key.size() == 8) {
      Des des(key.data());
      EXPECT_EQ(ToHex(Chain(des, true, false, ivp, plain)), ToHex(cipher));
      EXPECT_EQ(ToHex(Chain(des, true, true, ivp, cipher)), ToHex(plain));
    } else {
      // The first 8 bytes are used again as the third key, giving the K1, K2, K1 form.
      TripleDes tdes(key.data(), key.data() + 8, key.data());
      EXPECT_EQ(ToHex(Chain(tdes, true, false, ivp, plain)), ToHex(cipher));
      EXPECT_EQ(ToHex(Chain(tdes, true, true, ivp, cipher)), ToHex(plain));
    }
    // Only vectors with an IV go through the calls, since both call methods used here take one.
    if (ivp) {
      // The calls pad: the published blocks, then one block of padding.
      const uint16_t method = key.size() == 8 ? VKR_METHOD_DES_CBC : VKR_METHOD_TRIPLE_DES;
      Bytes out = Calls(method, true, key, iv, plain);
      EXPECT_EQ(out.size(), plain.size() + 8);
      EXPECT_EQ(ToHex(Prefix(out, cipher.size())), ToHex(cipher));
      // Decrypting the padded output must strip the padding and give back exactly the published
      // plaintext.
      EXPECT_EQ(ToHex(Calls(method, false, key, iv, out)), ToHex(plain));
    }
  });
}

TEST(PublishedVectors, Blowfish) {
  ForEachVector("blowfish.txt", [](const VectorBlock& v) {
    const Bytes key = v.Hex("Key"), plain = v.Hex("Plaintext"), cipher = v.Hex("Ciphertext");
    Blowfish bf(key.data(), key.size());
    // Blowfish vectors are ECB only, with big-endian halves, so no IV is passed.
    EXPECT_EQ(ToHex(Chain(bf, true, false, nullptr, plain)), ToHex(cipher));
    EXPECT_EQ(ToHex(Chain(bf, true, true, nullptr, cipher)), ToHex(plain));
    // The plaintext is given to the call with each 32-bit half byte-swapped, and the ciphertext is
    // compared swapped the same way. A padding block follows, so only the prefix is compared.
    Bytes out = Calls(VKR_METHOD_BLOWFISH, true, key, {}, SwapHalves(plain));
    EXPECT_EQ(ToHex(Prefix(out, cipher.size())), ToHex(SwapHalves(cipher)));
    EXPECT_EQ(ToHex(Calls(VKR_METHOD_BLOWFISH, false, key, {}, out)), ToHex(SwapHalves(plain)));
  });
}

TEST(PublishedVectors, Rc4) {
  ForEachVector("rc4.txt", [](const VectorBlock& v) {
    const Bytes key = v.Hex("Key"), stream = v.Hex("Keystream");
    // Offset is the stream position where the published keystream starts. Encrypting zeros up to
    // its end makes the output the keystream itself.
    const size_t offset = v.Number("Offset");
    Rc4 rc4(key.data(), key.size());
    Bytes zeros(offset + stream.size(), 0), out(zeros.size());
    rc4.Process(zeros.data(), out.data(), out.size());
    EXPECT_EQ(ToHex(Bytes(out.begin() + static_cast<long>(offset), out.end())), ToHex(stream));
    // The calls' stream starts kRc4Discard bytes in: check what overlaps.
    const size_t end = offset + stream.size();
    // The call's stream starts kRc4Discard bytes in, so only the part of the published window at
    // or past that point can be compared. A vector ending earlier is checked only on the
    // primitive.
    if (end > kRc4Discard) {
      const size_t from = std::max(offset, kRc4Discard);
      // Encrypting end - kRc4Discard zeros makes the call's output cover stream positions
      // kRc4Discard up to end. Its bytes from from - kRc4Discard are compared with the vector's
      // bytes from from - offset.
      Bytes got = Calls(VKR_METHOD_RC4, true, key, {}, Bytes(end - kRc4Discard, 0));
      EXPECT_EQ(ToHex(Bytes(got.begin() + static_cast<long>(from - kRc4Discard), got.end())),
                ToHex(Bytes(stream.begin() + static_cast<long>(from - offset), stream.end())));
    }
  });
}

TEST(PublishedVectors, Rc5) {
  ForEachVector("rc5.txt", [](const VectorBlock& v) {
    const Bytes key = v.Hex("Key"), plain = v.Hex("Plaintext"), cipher = v.Hex("Ciphertext");
    const int rounds = static_cast<int>(v.Number("Rounds"));
    const Bytes iv = v.Has("IV") ? v.Hex("IV") : Bytes();
    const Bytes* ivp = v.Has("IV") ? &iv : nullptr;
    // A ciphertext longer than the plaintext means the vector includes padding. PadBlocks rebuilds
    // it so the primitive, which works only on whole blocks, can be checked.
    const bool padded = cipher.size() > plain.size();
    const Bytes blocks = padded ? PadBlocks(plain) : plain;
    Rc5 rc5(key.data(), key.size(), rounds);
    // RC5 reads its block halves little-endian, unlike DES and Blowfish above.
    EXPECT_EQ(ToHex(Chain(rc5, false, false, ivp, blocks)), ToHex(cipher));
    EXPECT_EQ(ToHex(Chain(rc5, false, true, ivp, cipher)), ToHex(blocks));
    // The call path is taken only for padded CBC vectors with 16 rounds: Calls passes no round
    // count, and the calls always pad.
    if (padded && ivp && rounds == 16) {
      Bytes out = Calls(VKR_METHOD_RC5, true, key, iv, plain);
      EXPECT_EQ(ToHex(out), ToHex(cipher));
      EXPECT_EQ(ToHex(Calls(VKR_METHOD_RC5, false, key, iv, out)), ToHex(plain));
    }
  });
}

TEST(PublishedVectors, Md5) {
  ForEachVector("md5.txt", [](const VectorBlock& v) {
    const std::string message = v.Text("Message");
    const std::string want = ToHex(v.Hex("Digest"));
    auto d = Md5::Hash({reinterpret_cast<const uint8_t*>(message.data()), message.size()});
    EXPECT_EQ(ToHex(d.data(), d.size()), want);

    // The one-shot call; an empty message may come without a buffer.
    uint8_t out[16];
    tdVKRHASH h{};
    // An empty message is passed as a null pointer with length 0.
    h.pInput = message.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(message.data()));
    h.iInputLength = static_cast<uint16_t>(message.size());
    h.pOutput = out;
    ASSERT_TRUE(VKRGenerateHash(&h));
    EXPECT_EQ(ToHex(out, 16), want);
  });
}

TEST(PublishedVectors, Base64) {
  ForEachVector("base64.txt", [](const VectorBlock& v) {
    const std::string data = v.Text("Data"), encoded = v.Text("Encoded");
    // Base64EncodedLength sizes the text exactly, so the comparison covers the whole encoding with
    // no leftover NULs.
    std::string text(Base64EncodedLength(data.size()), '\0');
    Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text.data());
    EXPECT_EQ(text, encoded);
    Bytes back;
    ASSERT_TRUE(Base64Decode(encoded, back));
    EXPECT_EQ(std::string(back.begin(), back.end()), data);

    // And through the calls, with exactly the room each needs.
    Bytes in(data.begin(), data.end()), out(2 * data.size() + 4);
    tdVKRCRYPT b{};
    tdVKRVALIDATE st{};
    b.pInput = in.data();
    b.iInputLength = static_cast<uint16_t>(in.size());
    b.pOutput = out.data();
    b.iOutputCapacity = static_cast<uint16_t>(out.size());
    ASSERT_TRUE(VKREncode(&b, &st));
    EXPECT_EQ(std::string(out.begin(), out.begin() + b.iOutputLength), encoded);
    std::string source = encoded;
    // The decode buffer holds exactly the original data's length.
    Bytes decoded(data.size());
    tdVKRCRYPT d{};
    d.pInput = reinterpret_cast<uint8_t*>(source.data());
    d.iInputLength = 1;
    d.pOutput = decoded.data();
    d.iOutputCapacity = static_cast<uint16_t>(decoded.size());
    ASSERT_TRUE(VKRDecode(&d, &st));
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + d.iOutputLength), data);
  });
}

// RSA signature vectors are not kept here: they are read, when present,
// from the shared test data beside the checkout, whose RSA section lists
// "- message: hex", "- n: hex", "- e: value", "- signature: hex".
std::map<std::string, std::string> SharedRsaVector() {
  std::map<std::string, std::string> fields;
  // An empty path means no shared data is available. The empty map makes the test below skip.
  const std::filesystem::path dir = orvtest::SharedTestdata("vectors");
  if (dir.empty()) return fields;
  std::ifstream in(dir / "VECTORS.md");
  std::string line;
  bool in_rsa = false;
  while (std::getline(in, line)) {
    // Each "## " heading switches the RSA section on or off, so only "- " lines under a heading
    // containing "RSA" are taken. A later line with the same name overwrites an earlier one.
    if (line.rfind("## ", 0) == 0) in_rsa = line.find("RSA") != std::string::npos;
    if (!in_rsa || line.rfind("- ", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The name runs from after "- " to the colon and is then cut at its first space. Only leading
    // blanks are removed from the value.
    std::string name = line.substr(2, colon - 2);
    name = name.substr(0, name.find(' '));  // "n (2048 bits)" -> "n"
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    fields[name] = value;
  }
  return fields;
}

TEST(PublishedVectors, RsaMd5Signature) {
  std::map<std::string, std::string> f = SharedRsaVector();
  // All four fields are needed, or the test is skipped rather than failed.
  if (!f.count("message") || !f.count("n") || !f.count("e") || !f.count("signature")) {
    GTEST_SKIP() << "no RSA signature vector in the shared test data";
  }
  const Bytes message = orvtest::FromHex(f["message"]), n = orvtest::FromHex(f["n"]);
  const Bytes sig = orvtest::FromHex(f["signature"]);
  // e is read as a decimal number, and std::stoull throws if the text is not one.
  const uint64_t e = std::stoull(f["e"]);
  RsaKeyHandle key = RsaKey::MakePublic(BigNum::FromBytes(n.data(), n.size()), BigNum(e));
  auto digest = Md5::Hash({message.data(), message.size()});
  EXPECT_TRUE(VerifyDigest(*key, digest.data(), sig.data(), sig.size()));
  Bytes bad = sig;
  // Flipping one bit in the middle byte must make the same check fail. For a 256-byte signature
  // that is byte 128.
  bad[bad.size() / 2] ^= 0x10;
  EXPECT_FALSE(VerifyDigest(*key, digest.data(), bad.data(), bad.size()));
}

}  // namespace
