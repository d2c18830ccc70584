// The label's bytes: what the library writes, read back from the published
// offsets; a label made by hand from those offsets, read by the library;
// and the refusal of every label that was changed or is hostile.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/crypto/der.h"
#include "core/labels/label.h"
#include "core/labels/label_format.h"
#include "core/storage/databases.h"
#include "tests/labels/label_fixture.h"

namespace labeltest {
namespace {

using vkr::UserIdentifier;

// A 20-byte user identifier made of one repeated byte. The fixture gives bob 0x42 and carol 0x43.
Bytes Id(uint8_t b) { return Bytes(20, b); }
// Does no bounds check: at + n must not pass the end of b.
Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)); }

TEST_F(LabelTest, NewLabelIsLaidOutAtThePublishedOffsets) {
  const std::string path = NewLabelledFile("a.bin");
  const Bytes f = ReadAll(path);
  // A new label on an empty file is the label padded out to its data offset, 1024 bytes in all.
  ASSERT_EQ(f.size(), 1024u);
  EXPECT_EQ(U32(f, 0), 1024u);
  const uint16_t sig = U16(f, 4);
  EXPECT_EQ(sig, 64u);  // a 512-bit key
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[6])), "Quorvane RAZOVU");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[38])), "Use Orvessa Explorer Extensions to decrypt this file.");
  EXPECT_EQ(U16(f, 294), 3201);
  EXPECT_EQ(U16(f, 296), 1);
  EXPECT_EQ(U16(f, 298), 0);
  EXPECT_EQ(U16(f, 300), 1002);
  EXPECT_EQ(U16(f, 302), 3101);
  EXPECT_EQ(U16(f, 304), 2);  // alice's user entry and her recovery entry
  // Each entry is 42 fixed bytes plus a 64-byte wrapped key: 2 × 106 = 212.
  EXPECT_EQ(U16(f, 306), 2 * (42 + 64));
  EXPECT_EQ(Slice(f, 308, 14), Bytes(14, 0));
  EXPECT_EQ(U16(f, 322), 1);
  EXPECT_EQ(U16(f, 324), 1);
  EXPECT_EQ(Slice(f, 342, 20), Id(0x41));
  EXPECT_EQ(Slice(f, 370, 20), Id(0x41));
  EXPECT_GE(U16(f, 362), 2026);
  // The ACL starts after the 662-byte header and the signature: 662 + 64 = 726.
  const size_t acl = 662 + sig;
  // Entries are walked by their fixed size of 106. Entry 0 is the user entry and entry 1 the
  // recovery entry, and they differ only in the type at offset 30.
  for (size_t i = 0, at = acl; i < 2; ++i, at += 42 + 64) {
    EXPECT_EQ(U16(f, at), 42 + 64);
    EXPECT_EQ(Slice(f, at + 2, 20), Id(0x41));
    EXPECT_EQ(U16(f, at + 30), i == 0 ? 3401 : 3402);
    EXPECT_EQ(U16(f, at + 32), 1);
    EXPECT_EQ(U16(f, at + 34), 0);
    EXPECT_EQ(U16(f, at + 36), 1);
    EXPECT_EQ(U16(f, at + 38), 3301);
    EXPECT_EQ(U16(f, at + 40), 64);
  }
  // Padding to the data offset is zero.
  EXPECT_EQ(Slice(f, acl + U16(f, 306), 1024 - acl - U16(f, 306)), Bytes(1024 - acl - U16(f, 306), 0));

  // The signature is alice's PKCS #1 type 1 block over the MD5 of the
  // signed bytes, and the wrapped key opens with her private key to the
  // key that VKRLabelKeys gives.
  rsatest::Rsa alice = OpenSslKey(alice_key_);
  Bytes opened(64);
  // Undoing the PKCS #1 type 1 padding with alice's public key must leave the 16-byte digest that
  // ReferenceDigest computes independently.
  int n = RSA_public_decrypt(64, &f[662], opened.data(), alice.get(), RSA_PKCS1_PADDING);
  ASSERT_EQ(n, 16);
  opened.resize(16);
  EXPECT_EQ(opened, ReferenceDigest(f));
  Bytes key(64);
  // The user entry's wrapped key starts after its 42 fixed bytes.
  n = RSA_private_decrypt(64, &f[acl + 42], key.data(), alice.get(), RSA_PKCS1_PADDING);
  ASSERT_EQ(n, 16);
  key.resize(16);
  Handle h(path);
  ASSERT_EQ(VKRLabelRead(&h.file, &h.v), 1) << h.v.iReturn << "/" << h.v.iReason;
  uint8_t keys[32];
  ASSERT_EQ(VKRLabelKeys(&h.file, keys, &h.v), 1);
  EXPECT_EQ(Bytes(keys, keys + 16), key);
  // The second 16 bytes VKRLabelKeys gives are the 16 header bytes at offset 326.
  EXPECT_EQ(Bytes(keys + 16, keys + 32), Slice(f, 326, 16));
}

// A label put together here from the offsets alone, signed and keyed with
// OpenSSL, is read by the library with every field.
TEST_F(LabelTest, HandMadeLabelIsRead) {
  rsatest::Rsa alice = OpenSslKey(alice_key_);
  rsatest::Rsa bob = OpenSslKey(bob_key_);
  const Bytes file_key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes acl;
  // Alice and bob each get an entry wrapping the same file key under their own public key, so
  // either of them can open it.
  for (auto [id, type, rsa] : {std::tuple{0x41, 3401, alice.get()}, std::tuple{0x42, 3401, bob.get()}}) {
    Bytes e(42, 0);
    Bytes wrapped(64);
    ASSERT_EQ(RSA_public_encrypt(16, file_key.data(), wrapped.data(), rsa, RSA_PKCS1_PADDING), 64);
    Put16(e, 0, 42 + 64);
    std::fill(e.begin() + 2, e.begin() + 22, static_cast<uint8_t>(id));
    const uint8_t date[8] = {0xEA, 0x07, 6, 15, 12, 30, 0, 0};
    std::memcpy(&e[22], date, 8);
    Put16(e, 30, static_cast<uint16_t>(type));
    Put16(e, 32, 1);
    Put16(e, 36, 1);
    Put16(e, 38, 3301);
    Put16(e, 40, 64);
    e.insert(e.end(), wrapped.begin(), wrapped.end());
    acl.insert(acl.end(), e.begin(), e.end());
  }
  Bytes h(662, 0);
  Put32(h, 0, 1024);
  Put16(h, 4, 64);
  std::memcpy(&h[6], "Quorvane RAZOVU", 15);
  std::memcpy(&h[38], "made by hand", 12);
  Put16(h, 294, 3201);
  Put16(h, 296, 1);
  Put16(h, 300, 1014);
  Put16(h, 302, 3102);
  Put16(h, 304, 2);
  Put16(h, 306, static_cast<uint16_t>(acl.size()));
  // 0 here differs from the library's own labels, so the read-back below shows this field is taken
  // from the file.
  Put16(h, 322, 0);
  Put16(h, 324, 1);
  for (int i = 0; i < 16; ++i) h[326 + i] = static_cast<uint8_t>(0xA0 + i);
  std::fill(h.begin() + 342, h.begin() + 362, 0x41);
  std::fill(h.begin() + 370, h.begin() + 390, 0x42);
  const uint8_t date[8] = {0xE9, 0x07, 1, 2, 3, 4, 5, 0};
  std::memcpy(&h[362], date, 8);
  std::memcpy(&h[390], date, 8);
  std::memcpy(&h[398], date, 8);
  std::memcpy(&h[406], "report.txt", 10);
  Bytes file = h;
  // The signature slot is left zero so the ACL lands at 726. ReferenceDigest reads only the header
  // and the ACL, so the placeholder does not change the digest.
  file.resize(662 + 64);
  file.insert(file.end(), acl.begin(), acl.end());
  Bytes digest = ReferenceDigest(file);
  // The signature is written in place over the placeholder, with alice's private key, matching the
  // writer identifier at 342.
  ASSERT_EQ(RSA_private_encrypt(16, digest.data(), &file[662], alice.get(), RSA_PKCS1_PADDING), 64);
  // The label is padded to its 1024-byte data offset and followed by 100 bytes of contents.
  file.resize(1024, 0);
  file.insert(file.end(), 100, 0x5A);
  const std::string path = Path("hand.bin");
  WriteAll(path, file);

  Handle l(path);
  ASSERT_EQ(VKRLabelRead(&l.file, &l.v), 1) << l.v.iReturn << "/" << l.v.iReason;
  uint8_t keys[32];
  ASSERT_EQ(VKRLabelKeys(&l.file, keys, &l.v), 1);
  EXPECT_EQ(Bytes(keys, keys + 16), file_key);
  EXPECT_EQ(Bytes(keys + 16, keys + 32), Slice(h, 326, 16));
  char name[261];
  ASSERT_EQ(VKRLabelGetFileName(&l.file, name, sizeof name, &l.v), 1);
  EXPECT_STREQ(name, "report.txt");
  uint16_t count = 0;
  ASSERT_EQ(VKRLabelUserCount(&l.file, &count, &l.v), 1);
  EXPECT_EQ(count, 2);
  // Membership is asked as "BOB" and the entry as "bob", so both spellings must find the same
  // user.
  EXPECT_EQ(VKRLabelIsUserMember(&l.file, "BOB", &l.v), 1);
  tdVKRACLINFO entry{};
  ASSERT_EQ(VKRLabelUserInfo(&l.file, "bob", &entry, &l.v), 1);
  // Bob's entry is the second one, starting at byte 106 of the ACL. Its first 42 bytes must be the
  // fixed part copied into tdVKRACLINFO.
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&entry), reinterpret_cast<uint8_t*>(&entry) + 42), Slice(acl, 106, 42));
  // The header the library gives back keeps every field it read.
  tdVKRLABELINFO info{};
  ASSERT_EQ(VKRLabelInfo(&l.file, &info, &l.v), 1);
  Bytes back(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + 662);
  // Bytes 4 and 5, the signature length, are left out of the comparison.
  EXPECT_EQ(Slice(back, 0, 4), Slice(h, 0, 4));
  EXPECT_EQ(Slice(back, 6, 662 - 6), Slice(h, 6, 662 - 6));

  // Written back by alice, only the write date and the signature change.
  ASSERT_EQ(VKRLabelWrite(&l.file, &l.v), 1);
  Bytes rewritten = ReadAll(path);
  ASSERT_EQ(rewritten.size(), file.size());
  // Both copies have the write date (362–369) and the signature (662–725) zeroed, so any other
  // difference fails the comparison.
  Bytes a = rewritten, b = file;
  for (Bytes* x : {&a, &b}) {
    std::fill(x->begin() + 362, x->begin() + 370, 0);
    std::fill(x->begin() + 662, x->begin() + 662 + 64, 0);
  }
  EXPECT_EQ(a, b);
}

TEST(LabelFormat, HeaderAndAclRoundTripFixedBytes) {
  Bytes h(662, 0);
  // Fills the header with the pattern i × 7 + 3, so a field read or written at the wrong place
  // changes the bytes compared below.
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 7 + 3);
  Put32(h, 0, 3072);
  std::memcpy(&h[6], "Quorvane RAZOVU\0", 16);
  std::fill(h.begin() + 22, h.begin() + 38, 0);
  // The field from 38 to 293 holds 256 bytes, and this byte ends its text.
  h[293] = 0;  // information text terminated inside its field
  Put16(h, 294, 3202);
  Put16(h, 296, 2);
  Put16(h, 300, 1012);
  Put16(h, 302, 3101);
  std::fill(h.begin() + 308, h.begin() + 322, 0);
  Put16(h, 322, 1);
  Put16(h, 324, 0);
  // Ends the 256-byte text field at 406, which reaches to the header's last byte, 661.
  h[661] = 0;
  auto parsed = vkr::labelfmt::ParseHeader(std::span<const uint8_t, 662>(h.data(), 662));
  EXPECT_EQ(parsed.dataOffset, 3072u);
  EXPECT_EQ(parsed.method, 1012);
  EXPECT_EQ(parsed.major, 2);
  auto again = vkr::labelfmt::EncodeHeader(parsed);
  // Text fields are NUL-padded when written: compare up to each terminator.
  Bytes expect = h;
  auto pad = [&](size_t at, size_t n) {
    auto nul = std::find(expect.begin() + static_cast<long>(at), expect.begin() + static_cast<long>(at + n), 0);
    std::fill(nul, expect.begin() + static_cast<long>(at + n), 0);
  };
  pad(38, 256);
  pad(406, 256);
  // The round trip must give back every byte, once the text fields are NUL-padded after their
  // terminators.
  EXPECT_EQ(Bytes(again.begin(), again.end()), expect);

  Bytes acl;
  // Key lengths of 0, 5 and 130 make entries of 42, 47 and 172 bytes. ParseAcl has to step by each
  // entry's own length at offset 0.
  for (uint16_t key : {0, 5, 130}) {
    Bytes e(42 + key);
    for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<uint8_t>(i + key);
    Put16(e, 0, static_cast<uint16_t>(42 + key));
    Put16(e, 30, 3402);
    Put16(e, 32, 1);
    Put16(e, 38, 3303);
    Put16(e, 40, key);
    acl.insert(acl.end(), e.begin(), e.end());
  }
  auto entries = vkr::labelfmt::ParseAcl(acl);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].wrappedKey.size(), 130u);
  EXPECT_EQ(vkr::labelfmt::EncodeAcl(entries), acl);
}

TEST(LabelFormat, DataOffsetRules) {
  using vkr::labelfmt::DataOffsetValid;
  // Going by the cases: offsets of 0 and 512 are refused, 1024 and 2048 pass, and 1025 is refused.
  // An offset before the label's end or past the file size is refused, except a file holding only
  // the label, as in the fourth case. The huge offset checks that nothing wraps.
  struct Case { uint32_t offset; uint64_t label_end, size; bool ok; } cases[] = {
      {1024, 900, 5000, true},   {1024, 900, 1024, true},  {2048, 900, 5000, true},
      {1024, 900, 900, true},    // a rule file: the label and nothing after it
      {0, 900, 5000, false},     {512, 900, 5000, false},  {1025, 900, 5000, false},
      {1024, 1100, 5000, false}, {8192, 900, 5000, false}, {0xFFFFFC00u, 900, 5000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DataOffsetValid(c.offset, c.label_end, c.size), c.ok) << c.offset;
  // The executable image end of a header whose page count is 0 does not wrap.
  const uint8_t mz[6] = {'M', 'Z', 0x10, 0, 0, 0};
  // In the executable header, bytes 2–3 count the bytes in the last 512-byte page and bytes 4–5
  // count the pages. The end is (pages − 1) × 512 + last, so 3 pages with 0x10 give 1040. With 0
  // pages the result is 0.
  EXPECT_EQ(vkr::labelfmt::ExecutableEnd(mz), 0u);
  const uint8_t mz2[6] = {'M', 'Z', 0x10, 0, 3, 0};
  EXPECT_EQ(vkr::labelfmt::ExecutableEnd(mz2), 2 * 512 + 16u);
}

// One bit changed anywhere in the signed header, the signature or the ACL
// makes the label unreadable.
TEST_F(LabelTest, EveryChangedBitIsRefused) {
  // The 3000 bytes of contents make sure the data offset stays valid, so a refusal can only come
  // from the changed bit.
  const std::string path = NewLabelledFile("t.bin", Bytes(3000, 0x33));
  const Bytes good = ReadAll(path);
  {
    Handle h(path);
    ASSERT_EQ(VKRLabelRead(&h.file, &h.v), 1);
  }
  // Region bounds come from the untouched file. Bytes 0–5 are left out because ReferenceDigest
  // zeroes them before signing.
  const size_t sig = U16(good, 4), acl = U16(good, 306);
  struct Region { const char* name; size_t from, to; } regions[] = {
      {"header", 6, 662}, {"signature", 662, 662 + sig}, {"acl", 662 + sig, 662 + sig + acl}};
  for (const Region& r : regions) {
    for (size_t at = r.from; at < r.to; ++at) {
      Bytes bad = good;
      // Each byte gets one flipped bit, and the bit's position moves with the offset, so all eight
      // positions are exercised across the regions.
      bad[at] ^= static_cast<uint8_t>(1u << (at % 8));
      WriteAll(path, bad);
      // A new handle for every case, destroyed at the end of the iteration, so no state carries
      // over from the previous read.
      Handle h(path);
      EXPECT_EQ(VKRLabelRead(&h.file, &h.v), 0) << r.name << " byte " << at;
      EXPECT_NE(h.v.iReturn, 0);
    }
  }
}

// Case offsets follow the good file's layout. The first entry starts at 662 + 64 and the second
// 106 bytes later. "Entry key past the block" gives the second entry a 65-byte key where only 64
// follow. "Entry cut short" makes the ACL one byte shorter than two entries' fixed parts.
TEST_F(LabelTest, HostileLabelsGetClearErrors) {
  const std::string path = NewLabelledFile("h.bin", Bytes(100, 1));
  const Bytes good = ReadAll(path);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    uint16_t code, reason;
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, VKR_NOLABEL, 0},
      {"661 bytes", [](Bytes& b) { b.resize(661); }, VKR_NOLABEL, 0},
      {"cut in the ACL", [](Bytes& b) { b.resize(800); }, VKR_NOLABEL, 0},
      {"signature past the end", [](Bytes& b) { Put16(b, 4, 0xFFFF); }, VKR_NOLABEL, 0},
      {"other text", [](Bytes& b) { b[6] = 'q'; }, VKR_NOLABEL, 0},
      {"offset zero", [](Bytes& b) { Put32(b, 0, 0); }, VKR_BADAREA, 0},
      {"offset inside the label", [](Bytes& b) { Put32(b, 0, 512); }, VKR_BADAREA, 0},
      {"offset not aligned", [](Bytes& b) { Put32(b, 0, 1030); }, VKR_BADAREA, 0},
      {"offset past the end", [](Bytes& b) { Put32(b, 0, 4096); }, VKR_BADAREA, 0},
      {"offset huge", [](Bytes& b) { Put32(b, 0, 0xFFFFFC00u); }, VKR_BADAREA, 0},
      {"version 0", [](Bytes& b) { Put16(b, 296, 0); }, VKR_VALIDATE, 4},
      {"label type", [](Bytes& b) { Put16(b, 294, 3204); }, VKR_VALIDATE, 57},
      {"method", [](Bytes& b) { Put16(b, 300, 1003); }, VKR_VALIDATE, 62},
      {"compression", [](Bytes& b) { Put16(b, 302, 3100); }, VKR_VALIDATE, 61},
      {"boolean", [](Bytes& b) { Put16(b, 322, 2); }, VKR_VALIDATE, 82},
      {"entry type", [](Bytes& b) { Put16(b, 662 + 64 + 30, 3500); }, VKR_VALIDATE, 64},
      {"encryption type", [](Bytes& b) { Put16(b, 662 + 64 + 38, 3304); }, VKR_VALIDATE, 65},
      {"entry key past the block", [](Bytes& b) { Put16(b, 662 + 64 + 106 + 40, 65); }, VKR_BADAREA, 0},
      {"entry cut short", [](Bytes& b) { Put16(b, 306, 106 + 41); }, VKR_BADAREA, 0},
      {"old format", [](Bytes& b) { b[6] = 0; b[1] = 1; b[2] = 0; b[4] = 9; b[7] = 0xA8; b[11] = 0xDB; b[12] = 0x39; }, VKR_NOLABEL, 2000},
      {"executable, no pages", [](Bytes& b) { b[6] = 0; b[0] = 'M'; b[1] = 'Z'; Put16(b, 2, 5); Put16(b, 4, 0); }, VKR_NOLABEL, 0},
      {"self-decrypting executable", [](Bytes& b) {
         // Clearing byte 6 breaks the header text. 2 pages with 0x100 bytes in the last put the
         // image end at 512 + 256 = 768, and the eight-byte marker goes 30 bytes past it.
         b[6] = 0; b[0] = 'M'; b[1] = 'Z'; Put16(b, 2, 0x100); Put16(b, 4, 2);
         std::memcpy(&b[512 + 0x100 + 30], "VIDUDURU", 8); }, VKR_NOLABEL, 2010},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    // Each case edits a fresh copy of the good bytes, so the cases do not add up.
    c.change(bad);
    WriteAll(path, bad);
    Handle h(path);
    EXPECT_EQ(VKRLabelRead(&h.file, &h.v), 0) << c.what;
    EXPECT_EQ(h.v.iReturn, c.code) << c.what;
    EXPECT_EQ(h.v.iReason, c.reason) << c.what;
  }
  // A missing file has no label.
  Handle m(Path("missing"));
  // A missing file reads as no label, not as a file-system error.
  EXPECT_EQ(VKRLabelRead(&m.file, &m.v), 0);
  EXPECT_EQ(m.v.iReturn, VKR_NOLABEL);
}

// A label whose writer is no user here reads completely but says so.
TEST_F(LabelTest, UnknownWriterReadsWithBadSignature2009) {
  const std::string path = NewLabelledFile("w.bin");
  Bytes f = ReadAll(path);
  // The writer identifier at 342 is set to bytes that match no user in the database.
  std::fill(f.begin() + 342, f.begin() + 362, 0x77);
  WriteAll(path, f);
  Handle h(path);
  // The read reports failure, but the handle still answers membership and count queries
  // afterwards, as checked below.
  EXPECT_EQ(VKRLabelRead(&h.file, &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_BADSIGNATURE);
  EXPECT_EQ(h.v.iReason, 2009);
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRLabelIsCurrentUserMember(&h.file, &v), 1);
  uint16_t count = 0;
  EXPECT_EQ(VKRLabelUserCount(&h.file, &count, &v), 1);
  EXPECT_EQ(count, 1);
}

// Signed by someone else than the writer it names: refused.
TEST_F(LabelTest, SignatureOfAnotherUserIsRefused) {
  const std::string path = NewLabelledFile("s.bin");
  Bytes f = ReadAll(path);
  std::fill(f.begin() + 342, f.begin() + 362, 0x42);  // claims bob wrote it
  WriteAll(path, f);
  Handle h(path);
  EXPECT_EQ(VKRLabelRead(&h.file, &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_BADSIGNATURE);
  // Reason 0 tells this case apart from the unknown writer's reason 2009.
  EXPECT_EQ(h.v.iReason, 0);
}

TEST_F(LabelTest, ReadAndWriteThroughAnOpenDescriptor) {
  const std::string path = NewLabelledFile("d.bin", Bytes(10, 9));
  // Opened read-write because the same descriptor is used for both the read and the write.
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  Handle h(path);
  h.file.hFile = fd;
  std::memset(h.file.szFileName, 0, sizeof h.file.szFileName);  // the descriptor is used, not the name
  ASSERT_EQ(VKRLabelRead(&h.file, &h.v), 1) << h.v.iReturn;
  ASSERT_EQ(VKRLabelUserAdd(&h.file, "carol", &h.v), 1) << h.v.iReturn;
  tdVKRLABELINFO info{};
  ASSERT_EQ(VKRLabelInfo(&h.file, &info, &h.v), 1);
  // Three entries make 662 + 64 + 3 × 106 = 1044 bytes, past 1024, so the next 1024 boundary,
  // 2048, is taken.
  EXPECT_EQ(info.ulDataOffset, 2048u);  // three entries no longer fit before 1024
  // The file's contents begin at 1024: the grown label would overwrite them.
  const Bytes before = ReadAll(path);
  // The write is refused, and the comparison after it shows the file was left byte for byte as it
  // was.
  EXPECT_EQ(VKRLabelWrite(&h.file, &h.v), 0);
  EXPECT_EQ(h.v.iReturn, VKR_BADAREA);
  EXPECT_EQ(ReadAll(path), before);
  // Without carol it fits again and is written through the descriptor,
  // which stays open.
  ASSERT_EQ(VKRLabelUserDelete(&h.file, "carol", &h.v), 1);
  ASSERT_EQ(VKRLabelWrite(&h.file, &h.v), 1) << h.v.iReturn;
  // F_GETFD fails only on a closed descriptor, so success shows the library left it open.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);
  const Bytes after = ReadAll(path);
  // Same size and contents still at 1024: the label was rewritten in place.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(U32(after, 0), 1024u);
  EXPECT_EQ(Bytes(after.begin() + 1024, after.end()), Bytes(10, 9));
  Handle r(path);
  EXPECT_EQ(VKRLabelRead(&r.file, &r.v), 1) << r.v.iReturn;
}

// A label written over a file with contents, smaller than the one there,
// keeps the contents' offset and leaves zeros between.
TEST_F(LabelTest, SmallerLabelKeepsTheContentsOffset) {
  const std::string path = Path("k.bin");
  WriteAll(path, {});
  {
    Handle big(path);
    ASSERT_EQ(VKRLabelNew(&big.file, &big.v), 1);
    // With bob added there are three entries, so the data offset becomes 2048, as the assertion
    // below checks.
    ASSERT_EQ(VKRLabelUserAdd(&big.file, "bob", &big.v), 1);
    ASSERT_EQ(VKRLabelWrite(&big.file, &big.v), 1);
  }
  Bytes f = ReadAll(path);
  ASSERT_EQ(U32(f, 0), 2048u);
  // Places 5000 bytes of contents at the 2048 offset of the big label.
  f.resize(2048, 0);
  f.insert(f.end(), 5000, 0x77);
  WriteAll(path, f);
  Handle fresh(path);
  ASSERT_EQ(VKRLabelNew(&fresh.file, &fresh.v), 1);
  // The fresh label has only alice's two entries, 662 + 64 + 212 = 938 bytes, which would fit
  // before 1024. The write keeps 2048 so the contents do not move.
  ASSERT_EQ(VKRLabelWrite(&fresh.file, &fresh.v), 1) << fresh.v.iReturn;
  Bytes after = ReadAll(path);
  ASSERT_EQ(after.size(), f.size());
  EXPECT_EQ(U32(after, 0), 2048u);
  const size_t end = 662 + U16(after, 4) + U16(after, 306);
  // Everything between the new label's end and the kept offset must be zero, so no bytes of the
  // old, larger label remain.
  EXPECT_EQ(Bytes(after.begin() + static_cast<long>(end), after.begin() + 2048), Bytes(2048 - end, 0));
  EXPECT_EQ(Bytes(after.begin() + 2048, after.end()), Bytes(5000, 0x77));
  Handle r(path);
  EXPECT_EQ(VKRLabelRead(&r.file, &r.v), 1) << r.v.iReturn;
}

// A label is written into an existing file only; the system's reason comes back.
TEST_F(LabelTest, WritingNeedsAnExistingFile) {
  struct Case { std::string path; int err; } cases[] = {
      {Path("absent.bin"), ENOENT}, {root().string(), EISDIR}, {Path("no/such/dir/f"), ENOTDIR}};  // the file layer names a missing folder so
  for (const Case& c : cases) {
    Handle h(c.path);
    // VKRLabelNew succeeds even without a usable file, so each error appears only at the write.
    ASSERT_EQ(VKRLabelNew(&h.file, &h.v), 1);
    EXPECT_EQ(VKRLabelWrite(&h.file, &h.v), 0) << c.path;
    EXPECT_EQ(h.v.iReturn, VKR_FILESYS) << c.path;
    // iReason carries the system's errno value for the path.
    EXPECT_EQ(h.v.iReason, c.err) << c.path;
  }
  // A failed write must not have created the missing file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(Path("absent.bin"))) << "nothing is created";
}

}  // namespace
}  // namespace labeltest
