// Encrypting and decrypting files in place: the bytes written (read back
// from the published offsets and checked against OpenSSL's ciphers), who
// may open them, what survives (times, attributes, permissions), refusals
// that leave the file alone, and recovery after a process was killed at
// any moment.
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/rc4.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "core/labels/secure_file.h"
#include "platform/file.h"
#include "tests/labels/label_fixture.h"

namespace labeltest {
namespace {

namespace fs = std::filesystem;

// ---- references --------------------------------------------------------------

Bytes Pkcs5(Bytes d) {
  const size_t pad = 8 - d.size() % 8;
  d.insert(d.end(), pad, static_cast<uint8_t>(pad));
  return d;
}

Bytes BlowfishPad(Bytes d, bool cbc) {
  const size_t n = d.size() % 8;
  if (cbc) {
    d.insert(d.end(), 8 - n, static_cast<uint8_t>(n));
  } else {
    d.insert(d.end(), 8 - n, 0);
    d.back() = static_cast<uint8_t>(n);
  }
  return d;
}

Bytes DesCbc(const uint8_t* key, const uint8_t* iv, const Bytes& padded, bool triple) {
  DES_key_schedule k1, k2;
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key)), &k1);
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(key + 8)), &k2);
  DES_cblock ivec;
  std::memcpy(ivec, iv, 8);
  Bytes out(padded.size());
  if (triple) {
    DES_ede3_cbc_encrypt(padded.data(), out.data(), static_cast<long>(padded.size()), &k1, &k2, &k1, &ivec,
                         DES_ENCRYPT);
  } else {
    DES_ncbc_encrypt(padded.data(), out.data(), static_cast<long>(padded.size()), &k1, &ivec, DES_ENCRYPT);
  }
  return out;
}

// OpenSSL's Blowfish reads each half big-endian; the product little-endian.
Bytes SwapHalves(Bytes v) {
  for (size_t i = 0; i + 4 <= v.size(); i += 4) {
    std::swap(v[i], v[i + 3]);
    std::swap(v[i + 1], v[i + 2]);
  }
  return v;
}

Bytes Blowfish(const uint8_t* key, const uint8_t* iv, const Bytes& padded) {
  BF_KEY ks;
  BF_set_key(&ks, 16, key);
  Bytes in = SwapHalves(padded), out(padded.size());
  if (iv) {
    Bytes ivec = SwapHalves(Bytes(iv, iv + 8));
    BF_cbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, ivec.data(), BF_ENCRYPT);
  } else {
    for (size_t i = 0; i < in.size(); i += 8) BF_ecb_encrypt(in.data() + i, out.data() + i, &ks, BF_ENCRYPT);
  }
  return SwapHalves(out);
}

Bytes Rc4(const uint8_t* key, size_t len, const Bytes& data, size_t skip) {
  RC4_KEY ks;
  RC4_set_key(&ks, static_cast<int>(len), key);
  Bytes junk(skip), out(data.size());
  if (skip) RC4(&ks, skip, junk.data(), junk.data());
  if (!data.empty()) RC4(&ks, data.size(), data.data(), out.data());
  return out;
}

void Reduce(uint8_t* key) {
  for (int i = 0; i < 8; ++i) key[i] &= (i % 2 == 0) ? 0x0e : 0xfe;
}

// What the method's cipher makes of the plaintext under the file key and
// IV; nothing for a method without a reference here (RC5).
std::optional<Bytes> Reference(uint16_t method, const Bytes& keys, const Bytes& plain) {
  Bytes key(keys.begin(), keys.begin() + 16);
  const uint8_t* iv = keys.data() + 16;
  switch (method) {
    case VKR_METHOD_FILELOCKING: return plain;
    case VKR_METHOD_DES_CBC: return DesCbc(key.data(), iv, Pkcs5(plain), false);
    case VKR_METHOD_TRIPLE_DES: return DesCbc(key.data(), iv, Pkcs5(plain), true);
    case VKR_METHOD_BLOWFISH: return Blowfish(key.data(), nullptr, BlowfishPad(plain, false));
    case VKR_METHOD_BLOWFISH_CBC: return Blowfish(key.data(), iv, BlowfishPad(plain, true));
    case VKR_METHOD_RC4: return Rc4(key.data(), 16, plain, 20);
    case VKR_METHOD_INTL_RC4: Reduce(key.data()); return Rc4(key.data(), 8, plain, 0);
    case VKR_METHOD_INTL_DES: {
      Reduce(key.data());
      Bytes prefixed = {'P', 'r', 'o', 'd', 'u', 'c', 't', 0};
      prefixed.insert(prefixed.end(), plain.begin(), plain.end());
      return DesCbc(key.data(), iv, Pkcs5(prefixed), false);
    }
    default: return std::nullopt;
  }
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

void As(const vkr::CVKRUser& user, const vkr::crypto::RsaKeyHandle& key) {
  vkr::Kernel().SetCurrentUser(user, key, key);
}

// A label for the logged-on user (and the recovery entry) plus `members`.
struct NewLabel : Handle {
  NewLabel(uint16_t method, std::initializer_list<const char*> members = {}) {
    EXPECT_EQ(VKRLabelNew(&file, &v), 1) << v.iReturn;
    EXPECT_EQ(VKRLabelSetEncryption(&file, method, &v), 1) << v.iReturn;
    for (const char* m : members) EXPECT_EQ(VKRLabelUserAdd(&file, m, &v), 1) << m;
    EXPECT_EQ(VKRLabelResetKey(&file, &v), 1);
  }
};

struct Outcome {
  uint32_t ok = 0;
  tdVKRVALIDATE v{};
  tdVKRVALIDATE cause{};
};

Outcome Encrypt(const std::string& path, Handle& label, VKRPROGRESSPROC proc = nullptr,
                tagCryptProgress* rec = nullptr) {
  CVKRSecureFile sf;
  Outcome o;
  o.ok = sf.Encrypt(path.c_str(), &label.file, proc, rec, &o.v);
  sf.LastCause(&o.cause);
  return o;
}

Outcome Decrypt(const std::string& path, VKRPROGRESSPROC proc = nullptr, tagCryptProgress* rec = nullptr) {
  CVKRSecureFile sf;
  Outcome o;
  o.ok = sf.Decrypt(path.c_str(), proc, rec, &o.v);
  sf.LastCause(&o.cause);
  return o;
}

// The names in a folder that the operations use for themselves.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("~ENC", 0) == 0 || n.rfind("~DEC", 0) == 0 || n.rfind("~TCH", 0) == 0) out.push_back(n);
  }
  return out;
}

class SecureFileTest : public LabelTest {
 protected:
  void SetUp() override {
    LabelTest::SetUp();
    dir_ = root() / "files";
    fs::create_directories(dir_);
  }
  std::string File(const std::string& name, const Bytes& contents) {
    const std::string p = (dir_ / name).string();
    WriteAll(p, contents);
    return p;
  }
  fs::path dir_;
};

// ---- bytes on the disk ---------------------------------------------------------

TEST_F(SecureFileTest, EveryMethodWritesTheLabelThenTheCipherOfTheContents) {
  const uint16_t methods[] = {VKR_METHOD_FILELOCKING, VKR_METHOD_DES_CBC,   VKR_METHOD_RC4,
                              VKR_METHOD_RC5,         VKR_METHOD_BLOWFISH,  VKR_METHOD_TRIPLE_DES,
                              VKR_METHOD_INTL_RC4,    VKR_METHOD_INTL_DES,  VKR_METHOD_BLOWFISH_CBC};
  const size_t sizes[] = {1, 7, 8, 9, 65535, 65536, 61440, 61441, 3 * 1024 * 1024 + 5};
  uint32_t seed = 1;
  for (uint16_t method : methods) {
    for (size_t size : sizes) {
      if (size > 70000 && method != VKR_METHOD_BLOWFISH_CBC && method != VKR_METHOD_RC4 &&
          method != VKR_METHOD_DES_CBC)
        continue;  // the large size for a few methods keeps the run short
      SCOPED_TRACE(::testing::Message() << "method " << method << " size " << size);
      const Bytes plain = RandomBytes(size, seed++);
      const std::string path = File("f.bin", plain);
      NewLabel label(method, {"bob"});
      Outcome e = Encrypt(path, label);
      ASSERT_EQ(e.ok, 1u) << e.v.iReturn << " cause " << e.cause.iReturn << "/" << e.cause.iReason;
      EXPECT_EQ(e.v.iReturn, VKRSF_OK);

      // The label from the published offsets.
      const Bytes f = ReadAll(path);
      const uint32_t data = U32(f, 0);
      const size_t sig = U16(f, 4), acl = U16(f, 306);
      ASSERT_EQ(data % 1024, 0u);
      ASSERT_GE(data, 662 + sig + acl);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[6])), "Quorvane RAZOVU");
      EXPECT_EQ(U16(f, 300), method);
      EXPECT_EQ(U16(f, 294), VKR_LABEL_KEYED);
      EXPECT_EQ(U16(f, 304), 3) << "alice, her recovery entry's holder, bob";
      for (size_t i = 662 + sig + acl; i < data; ++i) ASSERT_EQ(f[i], 0) << "padding byte " << i;
      // The signature is alice's over the digest.
      rsatest::Rsa alice = OpenSslKey(alice_key_);
      Bytes d(64);
      const int n = RSA_public_decrypt(static_cast<int>(sig), &f[662], d.data(), alice.get(), RSA_PKCS1_PADDING);
      ASSERT_EQ(n, 16);
      d.resize(16);
      EXPECT_EQ(d, ReferenceDigest(f));

      // The contents: the method's cipher under the file key.
      Handle read(path);
      ASSERT_EQ(VKRLabelRead(&read.file, &read.v), 1);
      Bytes keys(32);
      ASSERT_EQ(VKRLabelKeys(&read.file, keys.data(), &read.v), 1);
      const Bytes body(f.begin() + data, f.end());
      if (auto ref = Reference(method, keys, plain)) {
        EXPECT_TRUE(body == *ref) << "ciphertext differs";
      }

      // bob, a member, gets the plaintext back, attributes and all.
      As(bob_, bob_key_);
      Outcome dd = Decrypt(path);
      As(alice_, alice_key_);
      ASSERT_EQ(dd.ok, 1u) << dd.v.iReturn << " cause " << dd.cause.iReturn << "/" << dd.cause.iReason;
      EXPECT_TRUE(ReadAll(path) == plain);
      EXPECT_TRUE(Leftovers(dir_).empty());
    }
  }
}

TEST_F(SecureFileTest, LongPathsWork) {
  fs::path deep = dir_;
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string path = (deep / (std::string(200, 'n') + ".txt")).string();
  ASSERT_GT(path.size(), 500u);
  const Bytes plain = RandomBytes(5000, 7);
  WriteAll(path, plain);
  NewLabel label(VKR_METHOD_BLOWFISH_CBC);
  Outcome e = Encrypt(path, label);
  ASSERT_EQ(e.ok, 1u) << e.cause.iReturn << "/" << e.cause.iReason;
  EXPECT_NE(ReadAll(path), plain);
  CVKRSecureFile sf;
  tdVKRVALIDATE v{};
  char out[261] = "x";
  ASSERT_EQ(sf.Decrypt(path.c_str(), out, &v), 1u);
  EXPECT_STREQ(out, "") << "a work name that does not fit is not cut";
  EXPECT_EQ(ReadAll(path), plain);
  EXPECT_TRUE(Leftovers(deep).empty());
}

// ---- who may open a file ------------------------------------------------------

TEST_F(SecureFileTest, MembersAndTheRecoveryEntryOpenAFileAndOthersAreRefused) {
  const Bytes plain = RandomBytes(10000, 3);
  // bob encrypts for himself: alice, the primary user, holds the recovery entry.
  As(bob_, bob_key_);
  const std::string path = File("bobs.txt", plain);
  {
    NewLabel label(VKR_METHOD_RC4);
    ASSERT_EQ(Encrypt(path, label).ok, 1u);
  }
  const Bytes encrypted = ReadAll(path);

  As(carol_, carol_key_);
  Outcome c = Decrypt(path);
  EXPECT_EQ(c.ok, 0u);
  EXPECT_EQ(c.v.iReturn, VKRSF_NOTMEMBER);
  EXPECT_EQ(ReadAll(path), encrypted) << "a refusal leaves the file alone";
  CVKRSecureFile sf;
  tdVKRVALIDATE v{};
  EXPECT_EQ(sf.AccessOK(path.c_str(), &v), 0u);
  EXPECT_EQ(v.iReturn, VKRSF_NOTMEMBER);
  EXPECT_EQ(sf.IsFileSecure(path.c_str(), &v), 1u);

  As(alice_, alice_key_);
  EXPECT_EQ(sf.AccessOK(path.c_str(), &v), 1u);
  Outcome a = Decrypt(path);
  EXPECT_EQ(a.ok, 1u) << a.v.iReturn;
  EXPECT_EQ(ReadAll(path), plain);
  EXPECT_EQ(sf.IsFileSecure(path.c_str(), &v), 0u);
}

// ---- refusals that leave the file as it was ---------------------------------

TEST_F(SecureFileTest, FilesThatCannotBeEncryptedAreLeftAlone) {
  NewLabel label(VKR_METHOD_RC4);
  const std::string empty = File("empty.txt", {});
  EXPECT_EQ(Encrypt(empty, label).v.iReturn, VKRSF_EMPTY);
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(Encrypt((dir_ / "missing").string(), label).v.iReturn, VKRSF_NOFILE);
  EXPECT_EQ(Encrypt(dir_.string(), label).v.iReturn, VKRSF_NOFILE);
  const std::string con = File("con", {1, 2, 3});
  EXPECT_EQ(Encrypt(con, label).v.iReturn, VKRSF_NOFILE);
  EXPECT_EQ(ReadAll(con), (Bytes{1, 2, 3}));
  // A link is never followed into its target.
  const std::string target = File("target.txt", {4, 5, 6});
  fs::create_symlink(target, dir_ / "link");
  EXPECT_EQ(Encrypt((dir_ / "link").string(), label).v.iReturn, VKRSF_NOFILE);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(ReadAll(target), (Bytes{4, 5, 6}));
  // Nor is a file with a second name: its old bytes, overwritten once the
  // new ones are safe, would be lost under that name too. Both ways.
  const std::string twice = File("twice.txt", {7, 8, 9});
  fs::create_hard_link(twice, dir_ / "twice-too.txt");
  Outcome refused = Encrypt(twice, label);
  EXPECT_EQ(refused.v.iReturn, VKRSF_NOFILE);
  EXPECT_EQ(refused.cause.iReturn, VKR_FILESYS);
  EXPECT_EQ(refused.cause.iReason, EMLINK);
  EXPECT_EQ(ReadAll(twice), (Bytes{7, 8, 9}));
  EXPECT_EQ(ReadAll((dir_ / "twice-too.txt").string()), (Bytes{7, 8, 9}));
  fs::remove(dir_ / "twice-too.txt");
  ASSERT_EQ(Encrypt(twice, label).ok, 1u);
  const Bytes sealed = ReadAll(twice);
  fs::create_hard_link(twice, dir_ / "twice-too.txt");
  EXPECT_EQ(Decrypt(twice).v.iReturn, VKRSF_NOFILE);
  EXPECT_EQ(ReadAll((dir_ / "twice-too.txt").string()), sealed);
  fs::remove(dir_ / "twice-too.txt");
  ASSERT_EQ(Decrypt(twice).ok, 1u);
  EXPECT_EQ(ReadAll(twice), (Bytes{7, 8, 9}));

  CVKRSecureFile sf;
  EXPECT_EQ(sf.FileIsDevice("/x/PRN"), 1u);
  EXPECT_EQ(sf.FileIsDevice("xmsxxxx0"), 1u);
  EXPECT_EQ(sf.FileIsDevice("/x/prn.txt"), 0u);

  // A self-decrypting executable: the image ends at (3 - 1) * 512 + 16.
  Bytes exe(2000, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  Put16(exe, 2, 16);
  Put16(exe, 4, 3);
  std::memcpy(&exe[1040 + 30], "VIDUDURU", 8);
  const std::string sd = File("setup.exe", exe);
  Outcome o = Encrypt(sd, label);
  EXPECT_EQ(o.v.iReturn, VKRSF_SELFDECRYPTING);
  EXPECT_EQ(ReadAll(sd), exe);
  // Page count 0: no image end to look behind, so an ordinary file.
  Put16(exe, 4, 0);
  WriteAll(sd, exe);
  EXPECT_EQ(Encrypt(sd, label).ok, 1u);
  EXPECT_TRUE(Leftovers(dir_).empty());
}

TEST_F(SecureFileTest, TimesAttributesAndPermissionsSurviveBothWays) {
  const Bytes plain = RandomBytes(3000, 9);
  const std::string path = File("kept.txt", plain);
  ::chmod(path.c_str(), 0640);
  orv::FileTimes t = orv::GetTimes(path);
  t.last_write = orv::FileTime(std::chrono::seconds(1000000000));
  t.last_access = orv::FileTime(std::chrono::seconds(1000000500));
  orv::SetTimes(path, t);
  orv::SetAttributes(path, orv::GetAttributes(path) | orv::kAttrReadOnly);
  const uint32_t mode = orv::GetPermissions(path);

  NewLabel label(VKR_METHOD_BLOWFISH_CBC);
  ASSERT_EQ(Encrypt(path, label).ok, 1u);
  EXPECT_NE(ReadAll(path), plain);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "encrypted" : "decrypted");
    EXPECT_TRUE(orv::GetAttributes(path) & orv::kAttrReadOnly);
    EXPECT_EQ(orv::GetPermissions(path), mode);
    EXPECT_EQ(orv::GetTimes(path).last_write, t.last_write);
    if (pass == 0) {
      ASSERT_EQ(Decrypt(path).ok, 1u);
    }
  }
  EXPECT_EQ(ReadAll(path), plain);
}

// ---- failures undo themselves -------------------------------------------------

// The caller's bytes of the record carry its own count of steps.
uint16_t StopAtThird(tagCryptProgress* p) {
  return ++p->abCaller2[0] == 3 ? VKRSF_STOP : 0;
}

TEST_F(SecureFileTest, CancellingLeavesTheFileAsItWas) {
  const Bytes plain = RandomBytes(600000, 11);
  const std::string path = File("big.bin", plain);
  NewLabel label(VKR_METHOD_BLOWFISH_CBC);
  tagCryptProgress rec{};
  Outcome e = Encrypt(path, label, StopAtThird, &rec);
  EXPECT_EQ(e.v.iReturn, VKRSF_FAILED);
  EXPECT_EQ(e.cause.iReturn, VKR_CANCELLED);
  const uint32_t total = rec.ulTotal;  // a packed field: copied, not bound
  EXPECT_EQ(total, plain.size());
  EXPECT_EQ(ReadAll(path), plain);

  ASSERT_EQ(Encrypt(path, label).ok, 1u);
  const Bytes encrypted = ReadAll(path);
  rec = {};
  Outcome d = Decrypt(path, StopAtThird, &rec);
  EXPECT_EQ(d.v.iReturn, VKRSF_FAILED);
  EXPECT_EQ(ReadAll(path), encrypted);
  EXPECT_TRUE(Leftovers(dir_).empty());
}

// The plaintext backup cannot be overwritten (another holder denies
// writing): the encryption is whole, but with the plaintext still beside it
// that is reported as a failure, and recovery finishes the wipe later.
orv::File* g_blocker = nullptr;
std::string g_folder;
uint16_t HoldTheBackup(tagCryptProgress*) {
  if (g_blocker->is_open()) return 0;
  for (const auto& e : fs::directory_iterator(g_folder)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("~ENC", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".BAK")
      g_blocker->Open(e.path().string(), orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
                      orv::File::Share::kDenyWrite);
  }
  return 0;
}

// Recovery finishes the one operation left there: nothing to put back.
void ExpectOneFinishedByRecovery(const fs::path& folder) {
  uint32_t restored = 0, finished = 0;
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRRecoverFolder(folder.c_str(), &restored, &finished, &v), 1);
  EXPECT_EQ(restored, 0u);
  EXPECT_EQ(finished, 1u);
  EXPECT_TRUE(Leftovers(folder).empty());
}

TEST_F(SecureFileTest, ABackupThatCannotBeWipedIsReportedAndLeftToRecovery) {
  const Bytes plain = RandomBytes(70000, 21);
  const std::string path = File("held.txt", plain);
  NewLabel label(VKR_METHOD_BLOWFISH_CBC);
  orv::File blocker;
  g_blocker = &blocker;
  g_folder = dir_.string();
  tagCryptProgress rec{};
  Outcome e = Encrypt(path, label, HoldTheBackup, &rec);
  ASSERT_TRUE(blocker.is_open());
  EXPECT_EQ(e.ok, 0u);
  EXPECT_EQ(e.v.iReturn, VKRSF_FAILED);
  EXPECT_EQ(e.cause.iReturn, VKR_FILESYS);
  const Bytes encrypted = ReadAll(path);
  EXPECT_NE(encrypted, plain) << "the encryption itself stands";
  blocker = orv::File();
  ASSERT_NO_FATAL_FAILURE(ExpectOneFinishedByRecovery(dir_));
  EXPECT_EQ(ReadAll(path), encrypted);
  ASSERT_EQ(Decrypt(path).ok, 1u);
  EXPECT_EQ(ReadAll(path), plain);
}

TEST_F(SecureFileTest, AnImpossiblePadCountIsAFailureThatKeepsTheCiphertext) {
  const Bytes plain = RandomBytes(4099, 12);
  const std::string path = File("pad.bin", plain);
  NewLabel label(VKR_METHOD_BLOWFISH_CBC);
  ASSERT_EQ(Encrypt(path, label).ok, 1u);
  Bytes f = ReadAll(path);
  // Re-encrypt the last block so that it decrypts to a count of 200.
  Handle read(path);
  ASSERT_EQ(VKRLabelRead(&read.file, &read.v), 1);
  Bytes keys(32);
  ASSERT_EQ(VKRLabelKeys(&read.file, keys.data(), &read.v), 1);
  Bytes body(f.begin() + U32(f, 0), f.end());
  Bytes padded(plain);
  padded.resize(body.size(), 200);
  const Bytes forged = Blowfish(keys.data(), keys.data() + 16, padded);
  std::copy(forged.begin(), forged.end(), f.begin() + U32(f, 0));
  WriteAll(path, f);
  Outcome d = Decrypt(path);
  EXPECT_EQ(d.v.iReturn, VKRSF_FAILED);
  EXPECT_EQ(d.cause.iReturn, VKR_RSA);
  EXPECT_EQ(ReadAll(path), f) << "the file is as it was, not cut short";
  EXPECT_TRUE(Leftovers(dir_).empty());
}

TEST_F(SecureFileTest, AutomaticDecryptionFollowsTheLabel) {
  const Bytes plain = RandomBytes(100, 13);
  const std::string path = File("auto.txt", plain);
  NewLabel label(VKR_METHOD_RC4);
  ASSERT_EQ(VKRLabelSetAutoEncrypt(&label.file, 0, &label.v), 1);
  ASSERT_EQ(Encrypt(path, label).ok, 1u);
  const Bytes encrypted = ReadAll(path);
  CVKRSecureFile sf;
  tdVKRVALIDATE v{};
  EXPECT_EQ(sf.AutoDecrypt(path.c_str(), nullptr, &v), 0u);
  EXPECT_EQ(v.iReturn, VKRSF_NOAUTO);
  EXPECT_EQ(ReadAll(path), encrypted);
  EXPECT_EQ(sf.Decrypt(path.c_str(), nullptr, &v), 1u);
  EXPECT_EQ(ReadAll(path), plain);
  // Without folder rules, the rule variants do nothing and say nothing.
  v = {};
  EXPECT_EQ(sf.Encrypt(path.c_str(), &v), 0u);
  EXPECT_EQ(v.iReturn, 0);
  EXPECT_EQ(ReadAll(path), plain);
}

// A folder layer of the test's own: every folder's rule lets bob in, and
// the driver answers `autoEncrypt` for every path.
class TestRules : public vkr::FolderRules {
 public:
  bool ReadRule(const std::string& folder, vkr::CVKRLabel& label) override {
    folders.push_back(folder);
    label.New();
    label.SetEncryption(VKR_METHOD_TRIPLE_DES);
    label.SetType(vkr::labelfmt::kTypeRule);
    try {
      label.AddUser("bob");
    } catch (const CVKRException& e) {
      if (e.Code() != VKR_DUPLICATE) throw;  // bob made it: he is in already
    }
    return true;
  }
  uint32_t AutoEncrypt(const std::string&) override { return autoEncrypt; }
  std::vector<std::string> folders;
  uint32_t autoEncrypt = 1;
};

TEST_F(SecureFileTest, TheFolderRuleVariantsUseTheRuleOfTheFilesFolder) {
  TestRules rules;
  vkr::InstallFolderRules(&rules);
  struct Uninstall {
    ~Uninstall() { vkr::InstallFolderRules(nullptr); }
  } uninstall;
  const Bytes plain = RandomBytes(9000, 22);
  const std::string path = File("ruled.txt", plain), second = File("second.tmp", {9, 9, 9});
  CVKRSecureFile sf;
  tdVKRVALIDATE v{};
  ASSERT_EQ(sf.Encrypt(path.c_str(), second.c_str(), &v), 1u) << v.iReturn;
  EXPECT_EQ(rules.folders, std::vector<std::string>{dir_.string()});
  EXPECT_FALSE(fs::exists(second)) << "the second path is wiped";
  Bytes f = ReadAll(path);
  EXPECT_EQ(U16(f, 300), VKR_METHOD_TRIPLE_DES);
  EXPECT_EQ(U16(f, 294), VKR_LABEL_KEYED);
  As(bob_, bob_key_);
  EXPECT_EQ(sf.AccessOK(path.c_str(), &v), 1u);
  EXPECT_EQ(v.iReturn, VKRSF_OK);
  ASSERT_EQ(sf.Decrypt(path.c_str(), nullptr, &v), 1u);
  EXPECT_EQ(ReadAll(path), plain);

  // The automatic variant takes the driver's answer into the label.
  rules.autoEncrypt = 0;
  ASSERT_EQ(sf.AutoEncrypt(path.c_str(), &v), 1u) << v.iReturn;
  EXPECT_EQ(U16(ReadAll(path), 322), 0);
  EXPECT_EQ(sf.AutoDecrypt(path.c_str(), nullptr, &v), 0u);
  EXPECT_EQ(v.iReturn, VKRSF_NOAUTO);
  // Bringing a file in line with its folder's rule: decrypt, encrypt anew.
  rules.autoEncrypt = 1;
  ASSERT_EQ(sf.ModifyLabel(path.c_str(), &v), 1u) << v.iReturn;
  EXPECT_EQ(U16(ReadAll(path), 322), 1);
  ASSERT_EQ(sf.AutoDecrypt(path.c_str(), nullptr, &v), 1u);
  EXPECT_EQ(ReadAll(path), plain);
  As(alice_, alice_key_);
  EXPECT_TRUE(Leftovers(dir_).empty());
}

TEST_F(SecureFileTest, ModifyLabelReencryptsAndReplaceLabelRefusesALabelThatDoesNotFit) {
  const Bytes plain = RandomBytes(5000, 14);
  const std::string path = File("relabel.txt", plain);
  NewLabel first(VKR_METHOD_RC4);
  ASSERT_EQ(Encrypt(path, first).ok, 1u);
  NewLabel second(VKR_METHOD_TRIPLE_DES, {"carol"});
  CVKRSecureFile sf;
  tdVKRVALIDATE v{};
  ASSERT_EQ(sf.ModifyLabel(path.c_str(), &second.file, nullptr, nullptr, &v), 1u) << v.iReturn;
  As(carol_, carol_key_);
  EXPECT_EQ(sf.AccessOK(path.c_str(), &v), 1u);
  EXPECT_EQ(v.iReturn, VKRSF_OK);
  As(alice_, alice_key_);

  // A label whose ACL reaches past the data offset would overwrite ciphertext.
  const Bytes before = ReadAll(path);
  Handle big;
  ASSERT_EQ(VKRLabelNew(&big.file, &big.v), 1);
  for (int i = 0; i < 12; ++i) {
    const std::string name = "user" + std::to_string(i);
    vkr::crypto::RsaKeyHandle key;
    vkr::CVKRUser u = MakeUser(name, VKR_CLASS_SECONDARY, static_cast<uint8_t>(0x50 + i), &key);
    vkr::UserDatabase().SaveUser(u);
    ASSERT_EQ(VKRLabelUserAdd(&big.file, name.c_str(), &big.v), 1);
  }
  v = {};
  EXPECT_EQ(sf.ReplaceLabel(path.c_str(), &big.file, &v), 0u);
  EXPECT_EQ(v.iReturn, VKR_BADAREA);
  EXPECT_EQ(ReadAll(path), before);
}

// ---- recovery ----------------------------------------------------------------------

void WriteJournal(const std::string& path, char op, uint8_t phase, const std::string& name) {
  Bytes j(vkr::journal::kName + name.size(), 0);
  std::memcpy(j.data(), vkr::journal::kMagic, 8);
  j[vkr::journal::kOperation] = static_cast<uint8_t>(op);
  j[vkr::journal::kPhase] = phase;
  Put32(j, vkr::journal::kNameLength, static_cast<uint32_t>(name.size()));
  std::memcpy(&j[vkr::journal::kName], name.data(), name.size());
  WriteAll(path, j);
}

TEST_F(SecureFileTest, RecoveryUndoesWhatWasNotFinishedAndFinishesWhatWas) {
  const Bytes original = RandomBytes(5000, 15), partial = RandomBytes(100, 16);
  // Begun: the partial result goes, the backup comes back.
  File("a.txt", partial);
  File("~ENC0001.BAK", original);
  WriteJournal((dir_ / "~ENC0001.JNL").string(), 'E', vkr::journal::kBegun, "a.txt");
  // Begun, killed before the new file was made.
  File("~DEC0002.BAK", original);
  WriteJournal((dir_ / "~DEC0002.JNL").string(), 'D', vkr::journal::kBegun, "b.txt");
  // Done: the result stays, the backup goes.
  File("c.txt", partial);
  File("~ENC0003.BAK", original);
  WriteJournal((dir_ / "~ENC0003.JNL").string(), 'E', vkr::journal::kDone, "c.txt");
  // A journal that names something outside the folder is not followed.
  File("~ENC0004.BAK", original);
  WriteJournal((dir_ / "~ENC0004.JNL").string(), 'E', vkr::journal::kBegun, "../escape.txt");
  // A journal someone else left (say in a shared folder) is not ours to follow.
  File("f.txt", partial);
  File("~ENC0006.BAK", original);
  WriteJournal((dir_ / "~ENC0006.JNL").string(), 'E', vkr::journal::kBegun, "f.txt");
  const bool foreign = ::lchown((dir_ / "~ENC0006.JNL").c_str(), 65534, 65534) == 0;
  if (!foreign) fs::remove(dir_ / "~ENC0006.JNL");
  // Killed before the journal's first bytes: nothing was moved, it only goes.
  // With a backup beside it, it is not understood and is left for a person.
  File("~ENC0007.JNL", {});
  File("~ENC0008.JNL", {});
  File("~ENC0008.BAK", original);
  // A journal held by a running operation is left alone.
  File("~DEC0005.BAK", original);
  WriteJournal((dir_ / "~DEC0005.JNL").string(), 'D', vkr::journal::kBegun, "e.txt");
  orv::File held((dir_ / "~DEC0005.JNL").string(), orv::File::Access::kReadWrite,
                 orv::File::Disposition::kOpenExisting, orv::File::Share::kExclusive);

  uint32_t restored = 0, finished = 0;
  tdVKRVALIDATE v{};
  ASSERT_EQ(VKRRecoverFolder(dir_.c_str(), &restored, &finished, &v), 1) << v.iReturn << "/" << v.iReason;
  EXPECT_EQ(restored, 2u);
  EXPECT_EQ(finished, 1u);
  EXPECT_EQ(ReadAll((dir_ / "a.txt").string()), original);
  EXPECT_EQ(ReadAll((dir_ / "b.txt").string()), original);
  EXPECT_EQ(ReadAll((dir_ / "c.txt").string()), partial);
  EXPECT_FALSE(fs::exists(root() / "escape.txt"));
  std::vector<std::string> left = Leftovers(dir_);
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {"~DEC0005.BAK", "~DEC0005.JNL", "~ENC0004.BAK", "~ENC0004.JNL",
                                       "~ENC0006.BAK", "~ENC0008.BAK", "~ENC0008.JNL"};
  if (foreign) expected.push_back("~ENC0006.JNL");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(ReadAll((dir_ / "f.txt").string()), partial);
  held = orv::File();
  ASSERT_EQ(VKRRecoverFolder(dir_.c_str(), &restored, &finished, &v), 1);
  EXPECT_EQ(ReadAll((dir_ / "e.txt").string()), original);
}

// Kills a child at many moments of an encryption and a decryption of a
// large file: after recovery the file is the original or the finished
// result, byte for byte. Half the kills come from the child itself at a
// chosen progress step; half from the parent, a chosen delay after the
// child's last progress step, so that they land in the flushes, the journal,
// the overwrite of the backup and the removals that follow.
uint32_t g_killAt = 0;
uint32_t g_steps = 0;
int g_lastStep = -1;
void TellParent(int pipe) {
  const char c = 1;
  if (::write(pipe, &c, 1) != 1) ::_exit(4);
}
uint16_t KillAtStep(tagCryptProgress* p) {
  if (++g_steps == g_killAt) ::kill(::getpid(), SIGKILL);
  if (p->ulDone >= p->ulTotal && g_lastStep >= 0) TellParent(g_lastStep);
  return 0;
}

// A folder on a memory file system when there is one, removed with the
// object: the flushes cost nothing there, and the order of the steps is
// what is under test.
struct MemoryFolder {
  explicit MemoryFolder(const char* name) {
    if (!fs::is_directory("/dev/shm")) return;
    path = fs::path("/dev/shm") / (name + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~MemoryFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

// Runs `body` in a child given the pipe's writing end. With `byStep` the
// child kills itself (g_killAt); else it is killed `delay` after it wrote
// to the pipe. It must end killed or with success.
void RunKilled(const std::function<void(int)>& body, bool byStep, std::chrono::microseconds delay) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    body(pipe[1]);
    ::_exit(0);
  }
  ::close(pipe[1]);
  if (!byStep) {
    char c;
    if (::read(pipe[0], &c, 1) == 1) std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
  }
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
}

// After recovery a file is its original, or the finished result: the
// plaintext, or an encryption that decrypts to it. Counts which.
struct KillTally {
  int originals = 0;
  int results = 0;
  void Check(const std::string& path, const Bytes& plain, const Bytes& before, bool encrypting) {
    const Bytes now = ReadAll(path);
    if (now == before) {
      ++originals;
    } else if (!encrypting) {
      ASSERT_TRUE(now == plain) << "neither the ciphertext nor the plaintext";
      ++results;
    } else {
      ASSERT_EQ(Decrypt(path).ok, 1u) << "neither the plaintext nor a whole encryption";
      ASSERT_TRUE(ReadAll(path) == plain);
      ++results;
    }
  }
};

// Only an interrupted wipe's overwritten remains may be left.
void ExpectNoBackupLeft(const fs::path& folder) {
  for (const std::string& n : Leftovers(folder)) {
    ASSERT_EQ(n.rfind("~TCH", 0), 0u) << n;
    fs::remove(folder / n);
  }
}

TEST_F(SecureFileTest, AKilledOperationIsRecoveredToTheOriginalOrTheResult) {
  MemoryFolder shm("orvessa-kill-");
  if (!shm.path.empty()) dir_ = shm.path;
  const Bytes plain = RandomBytes(512 * 1024 + 77, 17);
  const std::string path = File("large.bin", plain);
  NewLabel label(VKR_METHOD_BLOWFISH_CBC);
  // One unkilled run for the encrypted bytes.
  ASSERT_EQ(Encrypt(path, label).ok, 1u);
  const Bytes encrypted = ReadAll(path);
  ASSERT_EQ(Decrypt(path).ok, 1u);
  const uint32_t steps = static_cast<uint32_t>(plain.size() / 61440 + 1);

  KillTally tally;
  for (int run = 0; run < 104; ++run) {
    const bool encrypting = run % 2 == 0;
    const bool byStep = (run / 2) % 2 == 0;
    WriteAll(path, encrypting ? plain : encrypted);
    SCOPED_TRACE(::testing::Message() << (encrypting ? "encrypt" : "decrypt") << " run " << run);
    g_steps = 0;
    g_killAt = byStep ? 1 + static_cast<uint32_t>(run / 4) % (steps + 1) : 0;
    ASSERT_NO_FATAL_FAILURE(RunKilled(
        [&](int pipe) {
          g_lastStep = pipe;
          CVKRSecureFile sf;
          tdVKRVALIDATE v{};
          tagCryptProgress rec{};
          const uint32_t ok = encrypting ? sf.Encrypt(path.c_str(), &label.file, KillAtStep, &rec, &v)
                                         : sf.Decrypt(path.c_str(), KillAtStep, &rec, &v);
          ::_exit(ok ? 0 : 3);
        },
        byStep, std::chrono::microseconds(((run / 4) % 26) * 60)));

    tdVKRVALIDATE v{};
    ASSERT_EQ(VKRRecoverFolder(dir_.c_str(), nullptr, nullptr, &v), 1) << v.iReturn << "/" << v.iReason;
    ASSERT_NO_FATAL_FAILURE(tally.Check(path, plain, encrypting ? plain : encrypted, encrypting));
    ASSERT_NO_FATAL_FAILURE(ExpectNoBackupLeft(dir_));
  }
  std::printf("killed runs: %d back to the original, %d finished\n", tally.originals, tally.results);
  EXPECT_GT(tally.originals, 0);
  EXPECT_GT(tally.results, 0);
}


// ---- many files in batches ------------------------------------------------------

// One file of a batch: its object and record live until its commit is over.
struct BatchItem {
  // The packed records first, on aligned offsets: checks bind their fields.
  tdVKRVALIDATE v{};
  alignas(8) tdVKRVALIDATE cause{};
  uint32_t ok = 0;
  std::string path;
  CVKRSecureFile sf;
};
using BatchItems = std::vector<std::unique_ptr<BatchItem>>;

std::string Numbered(const char* prefix, size_t n) {
  std::string name(prefix);
  name += std::to_string(n);
  return name;
}

// Runs the paths through a batch as the command line does: a key of its
// own per file, a commit whenever the batch is full. `afterEach` sees each
// item once it is written.
BatchItems RunBatch(const std::vector<std::string>& paths, Handle* label,
                    const std::function<void(BatchItem&)>& afterEach = {}, VKRPROGRESSPROC proc = nullptr,
                    tagCryptProgress* rec = nullptr) {
  BatchItems items;
  {
    CVKRSecureFileBatch batch;
    for (const std::string& p : paths) {
      auto item = std::make_unique<BatchItem>();
      item->path = p;
      if (label) {
        EXPECT_EQ(VKRLabelResetKey(&label->file, &label->v), 1);
        item->ok = batch.Encrypt(&item->sf, p.c_str(), &label->file, proc, rec, &item->v);
      } else {
        item->ok = batch.Decrypt(&item->sf, p.c_str(), proc, rec, &item->v);
      }
      if (afterEach) afterEach(*item);
      items.push_back(std::move(item));
      if (batch.IsFull()) batch.Commit();
    }
    batch.Commit();
    batch.Settle();
  }
  for (auto& item : items) item->sf.LastCause(&item->cause);
  return items;
}

TEST_F(SecureFileTest, ABatchOverTwoFoldersDoesEachFileAsOnItsOwnAndReportsEachFailure) {
  const fs::path other = root() / "other";
  fs::create_directories(other);
  // Enough files for more than one commit, alternating between the folders,
  // with files that cannot be done among them.
  std::vector<std::string> paths;
  std::vector<Bytes> plains;
  std::map<size_t, uint16_t> refused;  // index -> what the one-file call answers
  for (size_t i = 0; i < 150; ++i) {
    const fs::path folder = i % 2 ? other : dir_;
    const std::string name = Numbered("f", i);
    plains.push_back(RandomBytes(1 + (i * 977) % 9000, 100 + static_cast<uint32_t>(i)));
    std::string path = (folder / name).string();
    if (i == 7) {
      plains.back().clear();
      refused[i] = VKRSF_EMPTY;
    } else if (i == 64) {
      refused[i] = VKRSF_NOFILE;  // missing
    } else if (i == 65) {
      fs::create_directory(path);
      refused[i] = VKRSF_NOFILE;
    } else if (i == 99) {
      fs::create_symlink(paths[0], path);
      refused[i] = VKRSF_NOFILE;
    }
    if (!refused.count(i) || i == 7) WriteAll(path, plains.back());
    paths.push_back(path);
  }
  // The same file again under another name: done twice, in turn.
  paths.push_back((other / ".." / "files" / "f2").string());

  NewLabel label(VKR_METHOD_BLOWFISH_CBC, {"carol"});
  BatchItems enc = RunBatch(paths, &label);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const BatchItem& it = *enc[i];
    if (refused.count(i)) {
      EXPECT_EQ(it.ok, 0u);
      EXPECT_EQ(it.v.iReturn, refused[i]);
      continue;
    }
    EXPECT_EQ(it.ok, 1u);
    EXPECT_EQ(it.v.iReturn, VKRSF_OK) << it.cause.iReturn << "/" << it.cause.iReason;
    if (i < plains.size()) {
      EXPECT_NE(ReadAll(paths[i]), plains[i]);
    }
  }
  EXPECT_EQ(ReadAll(paths[7]), Bytes{});
  EXPECT_TRUE(fs::is_symlink(paths[99]));
  EXPECT_TRUE(Leftovers(dir_).empty());
  EXPECT_TRUE(Leftovers(other).empty());

  // carol decrypts: a file only bob may open, and one never encrypted, fail
  // on their own among the others.
  const std::string bobs = (other / "bobs").string();
  {
    As(bob_, bob_key_);
    WriteAll(bobs, plains[1]);
    NewLabel only(VKR_METHOD_RC4);
    ASSERT_EQ(Encrypt(bobs, only).ok, 1u);
  }
  const Bytes bobsEncrypted = ReadAll(bobs);
  const std::string plainFile = (dir_ / "plain").string();
  WriteAll(plainFile, plains[3]);
  std::vector<std::string> back = paths;
  back.pop_back();
  back.insert(back.begin() + 30, bobs);
  back.insert(back.begin() + 31, plainFile);
  As(carol_, carol_key_);
  BatchItems dec = RunBatch(back, nullptr);
  As(alice_, alice_key_);
  EXPECT_EQ(dec[30]->v.iReturn, VKRSF_NOTMEMBER);
  EXPECT_EQ(ReadAll(bobs), bobsEncrypted);
  EXPECT_EQ(dec[31]->v.iReturn, VKRSF_BADLABEL);
  EXPECT_EQ(ReadAll(plainFile), plains[3]);
  for (size_t i = 0; i < paths.size() - 1; ++i) {
    if (refused.count(i)) continue;
    SCOPED_TRACE(paths[i]);
    const BatchItem& it = *dec[i < 30 ? i : i + 2];
    EXPECT_EQ(it.v.iReturn, VKRSF_OK) << it.cause.iReturn << "/" << it.cause.iReason;
    // f2 was encrypted twice: once more gives the plaintext.
    if (i == 2) {
      ASSERT_EQ(Decrypt(paths[i]).ok, 1u);
    }
    EXPECT_TRUE(ReadAll(paths[i]) == plains[i]);
  }
  EXPECT_TRUE(Leftovers(dir_).empty());
  EXPECT_TRUE(Leftovers(other).empty());

  // A folder that cannot be written to, between two others (root writes
  // anyway, so only for others).
  const fs::path locked = root() / "locked";
  fs::create_directories(locked);
  const std::vector<std::string> three = {paths[0], (locked / "l").string(), paths[1]};
  WriteAll(three[1], plains[5]);
  if (::geteuid() != 0 && ::chmod(locked.c_str(), 0555) == 0) {
    BatchItems items = RunBatch(three, &label);
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(items[0]->v.iReturn, VKRSF_OK);
    EXPECT_EQ(items[1]->v.iReturn, VKRSF_RENAME);
    EXPECT_EQ(items[2]->v.iReturn, VKRSF_OK);
    EXPECT_TRUE(ReadAll(three[1]) == plains[5]);
  }
}

// A backup that cannot be overwritten at the commit: that file alone is
// reported, encrypted but with its journal left for recovery; the others
// of its batch are finished.
TEST_F(SecureFileTest, AFileThatFailsAtTheCommitFailsAloneAndIsLeftToRecovery) {
  std::vector<std::string> paths;
  std::vector<Bytes> plains;
  for (int i = 0; i < 10; ++i) {
    plains.push_back(RandomBytes(5000 + i, 300 + i));
    paths.push_back(File(Numbered("g", static_cast<size_t>(i)), plains.back()));
  }
  NewLabel label(VKR_METHOD_BLOWFISH_CBC);
  orv::File blocker;
  std::vector<std::string> seen;
  BatchItems items = RunBatch(paths, &label, [&](BatchItem& it) {
    // The backups wait for the commit: this file's is the one it added.
    if (it.path == paths[3]) seen = Leftovers(dir_);
    if (it.path != paths[4]) return;
    for (const std::string& n : Leftovers(dir_))
      if (n.size() > 4 && n.substr(n.size() - 4) == ".BAK" && std::find(seen.begin(), seen.end(), n) == seen.end())
        blocker.Open((dir_ / n).string(), orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
                     orv::File::Share::kDenyWrite);
  });
  ASSERT_TRUE(blocker.is_open());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(items[i]->ok, 1u) << "written: the failure comes at the commit";
    EXPECT_EQ(items[i]->v.iReturn, i == 4 ? VKRSF_FAILED : VKRSF_OK);
  }
  EXPECT_EQ(items[4]->cause.iReturn, VKR_FILESYS);
  EXPECT_EQ(Leftovers(dir_).size(), 2u) << "its backup and its journal";
  blocker = orv::File();
  ASSERT_NO_FATAL_FAILURE(ExpectOneFinishedByRecovery(dir_));
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(Decrypt(paths[i]).ok, 1u) << paths[i];
    EXPECT_TRUE(ReadAll(paths[i]) == plains[i]) << paths[i];
  }
}

// Kills a child at many moments of a batched run over two folders, more
// files than one commit takes: at a chosen file (its progress report), and
// a chosen delay after the last file was written, so that kills land in
// the commits (syncs, done marks, overwrites, removals). After recovery
// every file is its original or its finished result, and no backup is left.
TEST_F(SecureFileTest, AKilledBatchIsRecoveredFileByFileToTheOriginalOrTheResult) {
  MemoryFolder shm("orvessa-batch-kill-");
  if (!shm.path.empty()) dir_ = shm.path / "a";
  const fs::path other = dir_.parent_path() / "b";
  fs::create_directories(dir_);
  fs::create_directories(other);
  constexpr size_t kFiles = 100;
  std::vector<std::string> paths;
  std::vector<Bytes> plains;
  for (size_t i = 0; i < kFiles; ++i) {
    plains.push_back(RandomBytes(2000 + (i * 131) % 6000, 500 + static_cast<uint32_t>(i)));
    paths.push_back(((i % 2 ? other : dir_) / Numbered("k", i)).string());
    WriteAll(paths.back(), plains.back());
  }
  NewLabel label(VKR_METHOD_BLOWFISH_CBC);
  // One unkilled run for the encrypted bytes.
  RunBatch(paths, &label);
  std::vector<Bytes> encrypted;
  for (const std::string& p : paths) encrypted.push_back(ReadAll(p));
  for (const std::string& p : paths) ASSERT_EQ(Decrypt(p).ok, 1u);

  KillTally tally;
  for (int run = 0; run < 48; ++run) {
    const bool encrypting = run % 2 == 0;
    const bool byStep = (run / 2) % 2 == 0;
    SCOPED_TRACE(::testing::Message() << (encrypting ? "encrypt" : "decrypt") << " run " << run);
    for (size_t i = 0; i < kFiles; ++i) WriteAll(paths[i], encrypting ? plains[i] : encrypted[i]);
    g_steps = 0;
    // Every file reports once: killed while writing file n, with the
    // first commit under way from file 65 on.
    g_killAt = byStep ? 1 + static_cast<uint32_t>((run / 4) * 9 + run % 4) % kFiles : 0;
    ASSERT_NO_FATAL_FAILURE(RunKilled(
        [&](int pipe) {
          g_lastStep = -1;
          tagCryptProgress rec{};
          RunBatch(
              paths, encrypting ? &label : nullptr,
              [&](BatchItem& it) {
                if (it.path == paths.back()) TellParent(pipe);
              },
              KillAtStep, &rec);
        },
        byStep, std::chrono::microseconds(((run / 4) % 12) * 250)));

    for (const fs::path& folder : {dir_, other}) {
      tdVKRVALIDATE v{};
      ASSERT_EQ(VKRRecoverFolder(folder.c_str(), nullptr, nullptr, &v), 1) << v.iReturn << "/" << v.iReason;
    }
    for (size_t i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(paths[i]);
      ASSERT_NO_FATAL_FAILURE(tally.Check(paths[i], plains[i], encrypting ? plains[i] : encrypted[i], encrypting));
    }
    for (const fs::path& folder : {dir_, other}) ASSERT_NO_FATAL_FAILURE(ExpectNoBackupLeft(folder));
  }
  std::printf("files of killed batches: %d back to the original, %d finished\n", tally.originals,
              tally.results);
  EXPECT_GT(tally.originals, 0);
  EXPECT_GT(tally.results, 0);
}

}  // namespace
}  // namespace labeltest
