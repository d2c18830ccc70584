// The exported key pair, BER and signature calls.
#include <gtest/gtest.h>

#include <openssl/md5.h>

#include <cstring>
#include <map>
#include <string>

#include "core/crypto/der.h"
#include "core/crypto/handle_registry.h"
#include "core/crypto/key_lookup.h"
#include "core/crypto/rsa_errors.h"
#include "core/crypto/rsa_keygen.h"
#include "tests/crypto/rsa_oracle.h"
#include "vkr/vkr.h"

namespace {

using namespace vkr::crypto;
using namespace rsatest;

// Two BER buffers from one generated key pair, each cut to the length the library reported.
struct Pair {
  std::vector<uint8_t> pub, priv;
};

// Generates a key pair through the exported call into 2048- and 4096-byte buffers, then shrinks
// each vector to iPublicLength and iPrivateLength. A failed call is only recorded by EXPECT_EQ,
// and the function still returns vectors resized to whatever lengths were left in kp.
Pair Generate(uint16_t bits) {
  Pair p;
  p.pub.resize(2048);
  p.priv.resize(4096);
  tdVKRKEYPAIR kp{};
  kp.pPublicBER = p.pub.data();
  kp.pPrivateBER = p.priv.data();
  // The capacities are cast to uint16_t, so the buffer sizes above must stay at most 65535.
  kp.iPublicCapacity = static_cast<uint16_t>(p.pub.size());
  kp.iPrivateCapacity = static_cast<uint16_t>(p.priv.size());
  kp.iModulusBits = bits;
  tdVKRVALIDATE st{};
  EXPECT_EQ(VKRGenerateKeyPair(&kp, &st), 1);
  p.pub.resize(kp.iPublicLength);
  p.priv.resize(kp.iPrivateLength);
  return p;
}

// Points a crypt block into the caller's vectors without copying them, so key, in and out must
// outlive the block. All three sizes are truncated to uint16_t.
tdVKRCRYPT BerBlock(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  tdVKRCRYPT b{};
  b.pKey = const_cast<uint8_t*>(key.data());
  b.iKeyLength = static_cast<uint16_t>(key.size());
  b.pInput = const_cast<uint8_t*>(in.data());
  b.iInputLength = static_cast<uint16_t>(in.size());
  b.pOutput = out.data();
  b.iOutputCapacity = static_cast<uint16_t>(out.size());
  return b;
}

// The session's side of the key lookup, as a test double.
class FakeSession : public KeyLookup {
 public:
  // The handles returned as the current user's keys. A test fills them before installing the
  // session, and their addresses are what Init is expected to place in pKey.
  RsaKeyHandle priv, pub;
  // Public key BER by user name, served by FindPublicKeyBer.
  std::map<std::string, std::vector<uint8_t>> users;
  const RsaKeyHandle* CurrentUserPrivateKey() override { return &priv; }
  const RsaKeyHandle* CurrentUserPublicKey() override { return &pub; }
  // Copies the stored BER into *ber and returns true. A name not in the map returns false and
  // leaves *ber untouched.
  bool FindPublicKeyBer(const char* name, std::vector<uint8_t>* ber) override {
    auto it = users.find(name);
    if (it == users.end()) return false;
    *ber = it->second;
    return true;
  }
};

// Installs a key lookup for one scope and clears it with nullptr on destruction. A failing ASSERT
// returns from the test and runs this destructor, so the fake session is never left installed for
// later tests.
class Installed {
 public:
  explicit Installed(KeyLookup* l) { InstallKeyLookup(l); }
  ~Installed() { InstallKeyLookup(nullptr); }
};

// A 512-bit modulus gives a 64-byte RSA_size, and the public exponent the library chooses is
// expected to be 3.
TEST(KeyPairApi, GenerateKeyPair512) {
  Pair p = Generate(512);
  Rsa o = RsaFromPublicBer(p.pub);
  ASSERT_TRUE(o);
  EXPECT_EQ(RSA_size(o.get()), 64);
  const BIGNUM *n, *e;
  RSA_get0_key(o.get(), &n, &e, nullptr);
  EXPECT_EQ(BN_get_word(e), 3u);
  // The public key BER begins with the rsaEncryption identifier.
  const std::vector<uint8_t> oid = orvtest::FromHex("30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00");
  // The size check comes first so that comparing oid against the bytes after the first two of the
  // BER stays inside p.pub.
  ASSERT_GT(p.pub.size(), 2 + oid.size());
  EXPECT_TRUE(std::equal(oid.begin(), oid.end(), p.pub.begin() + 2));
  Rsa op = RsaFromPrivateBer(p.priv);
  ASSERT_TRUE(op);
  // RSA_check_key returns 1 only when OpenSSL finds the private values consistent with each other.
  EXPECT_EQ(RSA_check_key(op.get()), 1);
}

// Three failing generations (private buffer too small, public buffer too small, modulus too
// short), then a null key pair block.
TEST(KeyPairApi, CapacityAndLengthFailures) {
  std::vector<uint8_t> pub(300), priv(40);
  // Fields in order are the public and private buffers, capacities 300 and 40, both lengths 0, and
  // 512 bits. The 300 bytes hold the public BER, but the 40 bytes cannot hold the private one.
  tdVKRKEYPAIR kp{pub.data(), priv.data(), 300, 40, 0, 0, 512};
  tdVKRVALIDATE st{};
  EXPECT_EQ(VKRGenerateKeyPair(&kp, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_BADAREA);
  EXPECT_GT(kp.iPublicLength, 0);  // the public key went out first
  // The public key written before the failure is complete BER that OpenSSL accepts in full.
  EXPECT_TRUE(RsaFromPublicBer(std::vector<uint8_t>(pub.begin(), pub.begin() + kp.iPublicLength)) != nullptr);
  tdVKRKEYPAIR small{pub.data(), priv.data(), 20, 40, 0, 0, 512};
  st = {};
  EXPECT_EQ(VKRGenerateKeyPair(&small, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_BADAREA);
  // With only 20 bytes for the public key nothing is written, so its length stays 0.
  EXPECT_EQ(small.iPublicLength, 0);
  tdVKRKEYPAIR tiny{pub.data(), priv.data(), 300, 40, 0, 0, 64};
  st = {};
  EXPECT_EQ(VKRGenerateKeyPair(&tiny, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_RSA);
  // A 64-bit modulus is rejected for its size with kRsaKeySize, even though the same buffers are
  // given.
  EXPECT_EQ(st.iReason, kRsaKeySize);
  st = {};
  // A null key pair is reported as VKR_BADAREA, the same code as the buffer errors.
  EXPECT_EQ(VKRGenerateKeyPair(nullptr, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_BADAREA);
}

TEST(KeyPairApi, EncryptPublicDecryptPrivate) {
  Pair p = Generate(512);
  // For a 64-byte modulus the block rule leaves 64 - 11 = 53 data bytes. So d53 fits and d54 is
  // one byte over.
  std::vector<uint8_t> d53(53, 0x33), d54(54, 0x33), c1(64), c2(64), out(64);
  tdVKRVALIDATE st{};
  tdVKRCRYPT b = BerBlock(p.pub, d53, c1);
  ASSERT_EQ(VKREncryptPublicKey(&b, &st), 1);
  EXPECT_EQ(b.iOutputLength, 64);
  // The call works on the BER but must hand back the block with pKey unchanged.
  EXPECT_EQ(static_cast<const void*>(b.pKey), static_cast<const void*>(p.pub.data()));  // the caller's key pointer is kept
  b = BerBlock(p.pub, d53, c2);
  ASSERT_EQ(VKREncryptPublicKey(&b, &st), 1);
  // The two ciphertexts of the same data differ because encryption pads with random bytes. Both
  // must still decrypt to d53 below.
  EXPECT_NE(c1, c2);
  for (auto* c : {&c1, &c2}) {
    b = BerBlock(p.priv, *c, out);
    ASSERT_EQ(VKRDecryptPrivateKey(&b, &st), 1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + b.iOutputLength), d53);
  }
  b = BerBlock(p.pub, d54, c1);
  EXPECT_EQ(VKREncryptPublicKey(&b, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_RSA);
  // A key that does not parse.
  std::vector<uint8_t> junk = {0x30, 0x05, 0x02};
  st = {};
  b = BerBlock(junk, d53, c1);
  EXPECT_EQ(VKREncryptPublicKey(&b, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_RSA);
  EXPECT_EQ(st.iReason, kRsaBadBer);
  // Private BER given to the public call is refused too.
  st = {};
  // Private key BER is not the public encoding the public call parses, so the call fails with
  // VKR_RSA.
  b = BerBlock(p.priv, d53, c1);
  EXPECT_EQ(VKREncryptPublicKey(&b, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_RSA);
}

TEST(SignatureApi, HandlesAndBerKeys) {
  Pair p = Generate(512);
  RsaKeyHandle priv = DecodePrivateKeyBer(p.priv.data(), p.priv.size());
  RsaKeyHandle pub = DecodePublicKeyBer(p.pub.data(), p.pub.size());
  // ScopedHandle registers priv and pub for this scope, so the calls that take handle pointers in
  // pKey accept them.
  ScopedHandle live_priv(&priv), live_pub(&pub);  // as the library registers the handles it hands out
  Rsa o = RsaFromPublicBer(p.pub);
  std::vector<uint8_t> data = orvtest::TestRng(1).Bytes(1000), sig(4096);
  tdVKRVALIDATE st{};

  // An empty key vector leaves pKey null, and the next line points it at the handle instead of at
  // BER.
  tdVKRCRYPT b = BerBlock({}, data, sig);
  b.pKey = &priv;
  ASSERT_EQ(VKRSignatureCreate(&b, &st), 1);
  // A 512-bit key gives a 64-byte signature, and sig is then cut to those bytes for reuse below.
  ASSERT_EQ(b.iOutputLength, 64);
  sig.resize(64);
  uint8_t digest[16];
  // OpenSSL checks the bytes as an MD5 PKCS #1 signature of the data under the public key.
  MD5(data.data(), data.size(), digest);
  EXPECT_EQ(RSA_verify(NID_md5, digest, 16, sig.data(), 64, o.get()), 1);

  // Verifies s over d with a key handle and checks that the status agrees with the result: iReturn
  // 0 on success and VKR_RSA on failure. s is taken by value because BerBlock needs a mutable
  // vector for the output field.
  auto verify = [&](const RsaKeyHandle* key, const std::vector<uint8_t>& d, std::vector<uint8_t> s) {
    tdVKRCRYPT v = BerBlock({}, d, s);
    v.pKey = const_cast<RsaKeyHandle*>(key);
    tdVKRVALIDATE vs{};
    VKRBOOL ok = VKRSignatureVerify(&v, &vs);
    EXPECT_EQ(vs.iReturn, ok ? 0 : VKR_RSA);
    return ok;
  };
  EXPECT_EQ(verify(&pub, data, sig), 1);
  std::vector<uint8_t> changed = data;
  // Flipping the top bit of the last of the 1000 bytes changes the MD5 digest, so verification
  // fails.
  changed[999] ^= 0x80;
  EXPECT_EQ(verify(&pub, changed, sig), 0);
  std::vector<uint8_t> bad_sig = sig;
  bad_sig[0] ^= 1;
  EXPECT_EQ(verify(&pub, data, bad_sig), 0);
  // A signature one byte shorter than the 64-byte modulus is refused.
  EXPECT_EQ(verify(&pub, data, std::vector<uint8_t>(sig.begin(), sig.end() - 1)), 0);

  // A public key cannot sign; a small output buffer is refused.
  std::vector<uint8_t> out(64);
  tdVKRCRYPT w = BerBlock({}, data, out);
  w.pKey = &pub;
  st = {};
  EXPECT_EQ(VKRSignatureCreate(&w, &st), 0);
  // A public handle has no private values, so signing fails with kRsaKeyKind.
  EXPECT_EQ(st.iReason, kRsaKeyKind);
  std::vector<uint8_t> small(63);
  w = BerBlock({}, data, small);
  w.pKey = &priv;
  st = {};
  EXPECT_EQ(VKRSignatureCreate(&w, &st), 0);
  // 63 bytes is one less than the 64-byte signature, which gives kRsaOutputSmall.
  EXPECT_EQ(st.iReason, kRsaOutputSmall);

  // BER variants: same signature bytes, key pointer restored.
  std::vector<uint8_t> sig2(4096);
  tdVKRCRYPT c = BerBlock(p.priv, data, sig2);
  st = {};
  ASSERT_EQ(VKRSignatureCreateBER(&c, &st), 1);
  // The BER call with the same private key must yield the same 64 bytes as the handle call.
  EXPECT_EQ(std::vector<uint8_t>(sig2.begin(), sig2.begin() + c.iOutputLength), sig);
  EXPECT_EQ(static_cast<const void*>(c.pKey), static_cast<const void*>(p.priv.data()));
  tdVKRCRYPT v = BerBlock(p.pub, data, sig);
  EXPECT_EQ(VKRSignatureVerifyBER(&v, &st), 1);
  v = BerBlock(p.pub, changed, sig);
  EXPECT_EQ(VKRSignatureVerifyBER(&v, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_RSA);
}

TEST(SignatureApi, StepsUseTheCurrentUsersKeys) {
  Pair p = Generate(512), other = Generate(512);
  FakeSession session;
  session.priv = DecodePrivateKeyBer(p.priv.data(), p.priv.size());
  session.pub = DecodePublicKeyBer(p.pub.data(), p.pub.size());
  RsaKeyHandle stranger = DecodePrivateKeyBer(other.priv.data(), other.priv.size());
  std::vector<uint8_t> data = orvtest::TestRng(5).Bytes(300), sig(512);
  tdVKRVALIDATE st{};

  // Nobody logged on.
  tdVKRCRYPT b = BerBlock({}, data, sig);
  // With no lookup installed there is no current user, and Init fails with VKR_NOIANDA.
  EXPECT_EQ(VKRSignatureInit(&b, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_NOIANDA);

  // From here to the end of the test the fake session answers key lookups.
  Installed installed(&session);
  st = {};
  b.pKey = &stranger;  // ignored: Init takes the current user's key
  ASSERT_EQ(VKRSignatureInit(&b, &st), 1);
  // Init has put the session's private handle into pKey, overwriting the stranger key.
  EXPECT_EQ(static_cast<const void*>(b.pKey), static_cast<const void*>(&session.priv));
  // Feeds the 300 bytes as three Updates of 100 bytes each. Since 300 is a multiple of 100, no
  // Update reads past the data.
  for (size_t off = 0; off < data.size(); off += 100) {
    b.pInput = data.data() + off;
    b.iInputLength = 100;
    ASSERT_EQ(VKRSignatureUpdate(&b, &st), 1);
  }
  ASSERT_EQ(VKRSignatureFinal(&b, &st), 1);
  ASSERT_EQ(b.iOutputLength, 64);
  // Final releases the streaming state and clears hCipher.
  EXPECT_EQ(static_cast<const void*>(b.hCipher), nullptr);
  sig.resize(64);

  // The same bytes as the one-shot call with the user's key.
  std::vector<uint8_t> one(64);
  tdVKRCRYPT c = BerBlock(p.priv, data, one);
  ASSERT_EQ(VKRSignatureCreateBER(&c, &st), 1);
  // One-shot BER signing with the same key must match the streamed result byte for byte.
  EXPECT_EQ(one, sig);

  // Verification in steps, with a wrong key in the field that Init replaces.
  auto verify_steps = [&](const std::vector<uint8_t>& d, const std::vector<uint8_t>& s) {
    tdVKRCRYPT v = BerBlock({}, d, const_cast<std::vector<uint8_t>&>(s));
    v.pKey = &stranger;
    tdVKRVALIDATE vs{};
    EXPECT_EQ(VKRVerifyInit(&v, &vs), 1);
    EXPECT_EQ(VKRVerifyUpdate(&v, &vs), 1);
    VKRBOOL ok = VKRVerifyFinal(&v, &vs);
    EXPECT_EQ(static_cast<const void*>(v.hCipher), nullptr);
    return ok;
  };
  EXPECT_EQ(verify_steps(data, sig), 1);
  std::vector<uint8_t> changed = data;
  changed[0] ^= 4;
  EXPECT_EQ(verify_steps(changed, sig), 0);

  // Update or Final without Init.
  tdVKRCRYPT none = BerBlock({}, data, sig);
  st = {};
  // Without Init there is no streaming state, so Update fails with VKR_RSA and Final fails as
  // well.
  EXPECT_EQ(VKRSignatureUpdate(&none, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_RSA);
  EXPECT_EQ(VKRVerifyFinal(&none, &st), 0);
}

TEST(KeyPairApi, GetPublicBerFromTheUserCache) {
  FakeSession session;
  std::vector<uint8_t> ber = Generate(512).pub;
  session.users["ALICE"] = ber;
  std::vector<uint8_t> buf(200);
  uint16_t len = 0;
  tdVKRVALIDATE st{};
  // Without an installed lookup there is no user cache, and the call fails with VKR_NOTOPEN.
  EXPECT_EQ(VKRGetPublicBER("ALICE", buf.data(), 200, &len, &st), 0);  // no user cache yet
  EXPECT_EQ(st.iReturn, VKR_NOTOPEN);

  Installed installed(&session);
  st = {};
  ASSERT_EQ(VKRGetPublicBER("ALICE", buf.data(), 200, &len, &st), 1);
  EXPECT_EQ(len, ber.size());
  EXPECT_TRUE(std::equal(ber.begin(), ber.end(), buf.begin()));
  const uint16_t short_cap = static_cast<uint16_t>(ber.size() - 1);
  // A capacity one byte short of the BER size fails with VKR_BADAREA, and len then reports that
  // capacity rather than the size needed.
  EXPECT_EQ(VKRGetPublicBER("ALICE", buf.data(), short_cap, &len, &st), 0);
  EXPECT_EQ(st.iReturn, VKR_BADAREA);
  EXPECT_EQ(len, short_cap);
  st = {};
  len = 77;
  // An unknown user is not an error: the call succeeds and sets len to 0, replacing the 77 put
  // there.
  EXPECT_EQ(VKRGetPublicBER("NOBODY", buf.data(), 200, &len, &st), 1);
  EXPECT_EQ(len, 0);
}

}  // namespace

namespace {

// Methods 1003 and 1004 through the exported streaming calls: all Updates of
// one Init ... Final form one block.
TEST(RsaStreaming, SeveralUpdatesFormOneBlock) {
  rsatest::TestRandom rnd(44);
  // A 768-bit modulus is 96 bytes, so one block carries at most 96 - 11 data bytes.
  vkr::crypto::RsaKeyHandle key = vkr::crypto::GenerateRsaKey(768, rnd);
  vkr::crypto::ScopedHandle live(&key);  // as the library registers the handles it hands out
  const std::vector<uint8_t> data = orvtest::TestRng(9).Bytes(85);  // 96 - 11
  // Runs one Init, then Updates of piece bytes each, then Final, and returns false at the first
  // failing call. Every Update must produce no output, because the whole block appears only at
  // Final.
  auto run = [&](uint16_t method, uint16_t dir, const std::vector<uint8_t>& in, size_t piece, std::vector<uint8_t>* out) {
    tdVKRCRYPT b{};
    tdVKRVALIDATE st{};
    b.iMethod = method;
    b.iDirection = dir;
    b.pKey = &key;
    if (!VKRCryptoInit(&b, &st)) return false;
    out->assign(200, 0);
    b.pOutput = out->data();
    b.iOutputCapacity = 200;
    for (size_t off = 0; off < in.size(); off += piece) {
      b.pInput = const_cast<uint8_t*>(in.data()) + off;
      // The last piece is cut to what remains: 85 bytes in pieces of 10 gives eight Updates of 10
      // and one of 5.
      b.iInputLength = static_cast<uint16_t>(std::min(piece, in.size() - off));
      if (!VKRCryptoUpdate(&b, &st)) return false;
      EXPECT_EQ(b.iOutputLength, 0);
    }
    if (!VKRCryptoFinal(&b, &st)) return false;
    EXPECT_EQ(static_cast<const void*>(b.hCipher), nullptr);
    out->resize(b.iOutputLength);
    return true;
  };
  std::vector<uint8_t> ct, pt;
  // Direction 1 encrypts and 0 decrypts, and the public-key encryption yields one 96-byte block.
  ASSERT_TRUE(run(VKR_METHOD_RSA_PUBLIC, 1, data, 10, &ct));
  ASSERT_EQ(ct.size(), 96u);
  ASSERT_TRUE(run(VKR_METHOD_RSA_PRIVATE, 0, ct, 7, &pt));
  EXPECT_EQ(pt, data);
  // The private method with direction 1 is the reverse pairing, and the public method undoes it.
  ASSERT_TRUE(run(VKR_METHOD_RSA_PRIVATE, 1, data, 33, &ct));
  ASSERT_TRUE(run(VKR_METHOD_RSA_PUBLIC, 0, ct, 50, &pt));
  EXPECT_EQ(pt, data);
  // One byte over the limit in a later Update fails and leaves no state.
  std::vector<uint8_t> over = data;
  over.push_back(0);
  // 86 bytes in pieces of 43: the second Update brings the total to 86, past 85, and the call
  // fails.
  EXPECT_FALSE(run(VKR_METHOD_RSA_PUBLIC, 1, over, 43, &ct));
}

}  // namespace
