// Streaming decryption for the driver's relay: labelled files fed in random
// pieces come out as exactly their plaintext; labels that must be refused
// are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "core/accounts/audit.h"
#include "core/labels/secure_stream.h"
#include "core/wardfold/bulk_pass.h"
#include "tests/wardfold/wardfold_fixture.h"

namespace {

using wardfoldtest::Bytes;
namespace wf = vkr::wardfold;

// Decrypts labelled files through the streaming calls and checks both the plaintext and the
// refusals. Protected makes each file by writing plaintext into the fixture's folder under a rule
// and running a change-method pass; LabelOf cuts the label from its front. Each test calls
// SafeValidateLabel or SafeDecryptInit on that label. It then calls SafeDecryptUpdate over the
// data, which starts at the offset held in the file's first four bytes, and calls SafeDecryptFinal
// until nothing is kept. The label layer's audit events are caught in g_audit through a sink
// swapped in at SetUp and restored at TearDown.
std::mutex g_auditMutex;
std::vector<std::pair<uint16_t, std::string>> g_audit;
void RecordAudit(uint16_t event, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_auditMutex);
  g_audit.emplace_back(event, path);
}

class SecureStreamTest : public wardfoldtest::WardfoldTest {
 protected:
  void SetUp() override {
    WardfoldTest::SetUp();
    g_audit.clear();
    // The label layer's events, caught before the session forwards them to
    // the audit log.
    forward_ = vkr::InstallLabelAuditSink(&RecordAudit);
  }
  void TearDown() override {
    // The sink that was in place is restored so later tests forward events as before.
    vkr::InstallLabelAuditSink(forward_);
    WardfoldTest::TearDown();
  }

  vkr::LabelAuditSink forward_ = nullptr;

  // A file of `plain` encrypted under a folder rule with this method.
  Bytes Protected(const Bytes& plain, uint16_t method, const std::string& name = "f") {
    SetRule({"bob"}, method);
    labeltest::WriteAll(In(name), plain);
    // The pass encrypts the plaintext in place, so reading the file back yields the label followed
    // by the ciphertext.
    EXPECT_TRUE(wf::RunPass(Folder(), wf::kChangeMethod).complete);
    return labeltest::ReadAll(In(name));
  }
  static Bytes LabelOf(const Bytes& file) {
    // A label runs 662 bytes plus the two 16-bit lengths stored at offsets 4 and 306.
    return Bytes(file.begin(), file.begin() + 662 + labeltest::U16(file, 4) + labeltest::U16(file, 306));
  }
};

// Feeds the ciphertext in random pieces with random room for the output.
Bytes Stream(const Bytes& file, orvtest::TestRng& rng) {
  const uint32_t offset = labeltest::U32(file, 0);
  Bytes out;
  size_t at = offset;
  while (at < file.size()) {
    // One piece in three is up to 80000 bytes and the rest are under 300, so Update sees both
    // large and tiny inputs.
    const size_t n = std::min<size_t>(file.size() - at, rng.Below(3) == 0 ? rng.Below(80000) : rng.Below(300));
    // One call in four gives no room at all, which forces Update to keep all of its output.
    const size_t room = rng.Below(4) == 0 ? 0 : rng.Below(static_cast<uint32_t>(n + 100));
    // The extra byte past room is a sentinel that must stay 0xEE.
    Bytes buf(room + 1, 0xEE);
    // made starts at all ones, so a call that never sets it fails the EXPECT_LE.
    uint32_t made = 0xFFFFFFFF;
    EXPECT_EQ(vkr::SafeDecryptUpdate(file.data() + at, n, buf.data(), room, &made), vkr::kSafeOk);
    EXPECT_LE(made, room);
    EXPECT_EQ(buf[room], 0xEE) << "wrote past the caller's room";
    out.insert(out.end(), buf.begin(), buf.begin() + made);
    at += n;
  }
  // Final, then whatever was kept, a little at a time.
  for (int guard = 0; guard < 100000; ++guard) {
    Bytes buf(17, 0xEE);
    uint32_t made = 0;
    // Final gets no input and 16 bytes of room, so kept output drains in small steps. The loop
    // ends when a call yields nothing and nothing is kept; the guard caps it at 100000 calls.
    EXPECT_EQ(vkr::SafeDecryptFinal(nullptr, 0, buf.data(), 16, &made), vkr::kSafeOk);
    EXPECT_EQ(buf[16], 0xEE);
    out.insert(out.end(), buf.begin(), buf.begin() + made);
    if (made == 0 && vkr::SafeKept() == 0) break;
  }
  return out;
}

TEST_F(SecureStreamTest, RandomPiecesDecryptToExactlyThePlaintext) {
  orvtest::TestRng rng(5);
  const uint16_t methods[] = {VKR_METHOD_RC4, VKR_METHOD_DES_CBC, VKR_METHOD_BLOWFISH_CBC, VKR_METHOD_TRIPLE_DES,
                              VKR_METHOD_RC5, VKR_METHOD_BLOWFISH};
  int n = 0;
  for (uint16_t method : methods) {
    // Sizes 1, 7 and 8 sit around an 8-byte block, while 70000 and 200001 span several pieces.
    for (size_t size : {1u, 7u, 8u, 70000u, 200001u}) {
      SCOPED_TRACE(std::to_string(method) + " / " + std::to_string(size));
      const Bytes plain = rng.Bytes(size);
      // Each file gets its own name, f0 to f29, so no pass meets an earlier file.
      const Bytes file = Protected(plain, method, wardfoldtest::Numbered("f", n++));
      Bytes label = LabelOf(file);
      ASSERT_EQ(vkr::SafeValidateLabel(label.data(), label.size(), In("f")), vkr::kSafeOk);
      ASSERT_EQ(vkr::SafeDecryptInit(label.data(), label.size(), In("f"), true), vkr::kSafeOk);
      EXPECT_EQ(Stream(file, rng), plain);
    }
  }
  EXPECT_TRUE(g_audit.empty());
}

TEST_F(SecureStreamTest, WholeInputInOneCallWithRoomForAll) {
  orvtest::TestRng rng(6);
  const Bytes plain = rng.Bytes(70000);
  const Bytes file = Protected(plain, VKR_METHOD_RC4);
  Bytes label = LabelOf(file);
  ASSERT_EQ(vkr::SafeDecryptInit(label.data(), label.size(), In("f"), false), vkr::kSafeOk);
  const uint32_t offset = labeltest::U32(file, 0);
  Bytes out(70000);
  uint32_t made = 0;
  // With room for all 70000 bytes, one Update yields the whole plaintext and keeps nothing, so the
  // following Final yields 0.
  ASSERT_EQ(vkr::SafeDecryptUpdate(file.data() + offset, file.size() - offset, out.data(), out.size(), &made), 1);
  EXPECT_EQ(made, 70000u);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(vkr::SafeDecryptFinal(nullptr, 0, out.data(), out.size(), &made), 1);
  EXPECT_EQ(made, 0u);
  // The stream has ended: more ciphertext is refused.
  EXPECT_EQ(vkr::SafeDecryptUpdate(file.data() + offset, 10, out.data(), out.size(), &made), vkr::kSafeFailed);
}

TEST_F(SecureStreamTest, NonMemberIsRefusedAndAudited) {
  const Bytes file = Protected(Bytes(100, 'x'), VKR_METHOD_RC4);
  Bytes label = LabelOf(file);
  LogOn(carol_, carol_key_);
  // carol is not in the label, so both calls refuse and each adds an audit event; the first
  // carries event 12 and the file's path.
  EXPECT_EQ(vkr::SafeValidateLabel(label.data(), label.size(), In("f")), vkr::kSafeNotMember);
  EXPECT_EQ(vkr::SafeDecryptInit(label.data(), label.size(), In("f"), false), vkr::kSafeNotMember);
  LogOn(alice_, alice_key_);
  ASSERT_EQ(g_audit.size(), 2u);
  EXPECT_EQ(g_audit[0], std::make_pair(uint16_t{12}, In("f")));
  uint8_t out[16];
  uint32_t made = 0;
  // The refused init leaves no stream, so Update fails.
  EXPECT_EQ(vkr::SafeDecryptUpdate(file.data() + 1024, 8, out, sizeof out, &made), vkr::kSafeFailed);
}

TEST_F(SecureStreamTest, LabelsThatMustBeRefused) {
  const Bytes file = Protected(Bytes(3000, 'y'), VKR_METHOD_RC4);
  const Bytes good = LabelOf(file);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
    size_t available;  // 0: the buffer's size
    uint16_t result;
  };
  const Case cases[] = {
      {"lengths past the ceiling", [](Bytes& b) { labeltest::Put16(b, 306, 65535); labeltest::Put16(b, 4, 65535); }, 200000,
       vkr::kSafeNoLabel},
      {"lengths past the buffer", [](Bytes& b) { labeltest::Put16(b, 306, labeltest::U16(b, 306) + 42); }, 0,
       vkr::kSafeNoLabel},
      {"shorter than a header", [](Bytes& b) { b.resize(600); }, 0, vkr::kSafeNoLabel},
      {"signature over other bytes", [](Bytes& b) { b[40] ^= 1; }, 0, vkr::kSafeNoLabel},
      {"bad method", [](Bytes& b) { labeltest::Put16(b, 300, 999); }, 0, vkr::kSafeNoLabel},
      {"ACL entry cut short", [](Bytes& b) { labeltest::Put16(b, 306, 20); }, 0, vkr::kSafeNoLabel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.spoil(b);
    const size_t available = c.available ? std::min(c.available, b.size()) : b.size();
    Bytes big = b;
    // big is padded with zeros to the case's available size, so lengths up to 662 + 65535 + 65535
    // = 131732 lie inside readable memory; the refusal then comes from the ceiling, not from the
    // buffer's end.
    big.resize(std::max(b.size(), c.available), 0);
    EXPECT_EQ(vkr::SafeValidateLabel(big.data(), c.available ? c.available : available, In("f")), c.result);
    EXPECT_EQ(vkr::SafeDecryptInit(big.data(), c.available ? c.available : available, In("f"), false), c.result);
  }
  // A null buffer with no length is refused as having no label.
  EXPECT_EQ(vkr::SafeValidateLabel(nullptr, 0, In("f")), vkr::kSafeNoLabel);
}

TEST_F(SecureStreamTest, UnknownWriterAndForeignLabelTextAreAccepted) {
  orvtest::TestRng rng(8);
  const Bytes plain = rng.Bytes(5000);
  const Bytes file = Protected(plain, VKR_METHOD_BLOWFISH_CBC);
  Bytes label = LabelOf(file);
  std::memset(label.data() + 342, 0x77, 20);  // a writer this workstation does not know
  std::memcpy(label.data() + 6, "Something else", 15);
  ASSERT_EQ(vkr::SafeValidateLabel(label.data(), label.size(), In("f")), vkr::kSafeOk);
  ASSERT_EQ(vkr::SafeDecryptInit(label.data(), label.size(), In("f"), true), vkr::kSafeOk);
  // Init rewrote the header in the caller's buffer as parsed.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.data() + 6)), "Something else");
  // The altered label goes back over the front of the file; Stream reads the data offset from the
  // first four bytes, which are unchanged.
  Bytes withRest = file;
  std::copy(label.begin(), label.end(), withRest.begin());
  EXPECT_EQ(Stream(withRest, rng), plain);
}

TEST_F(SecureStreamTest, AutomaticDecryptionOfALabelThatRefusesIt) {
  const Bytes file = Protected(Bytes(100, 'z'), VKR_METHOD_RC4);
  Bytes label = LabelOf(file);
  std::memset(label.data() + 342, 0x77, 20);  // unknown writer: the change is not caught by the signature
  // A 0 in the 16-bit field at offset 322 makes this label refuse automatic decryption, so init
  // with true fails while init with false succeeds.
  labeltest::Put16(label, 322, 0);
  // Each init gets a fresh copy, because init rewrites the header in the buffer it is given.
  Bytes copy = label;
  EXPECT_EQ(vkr::SafeDecryptInit(copy.data(), copy.size(), In("f"), true), vkr::kSafeNotAutomatic);
  copy = label;
  EXPECT_EQ(vkr::SafeDecryptInit(copy.data(), copy.size(), In("f"), false), vkr::kSafeOk);
}

}  // namespace

namespace {

// The members of the secure-file object over a file that object encrypted
// with the folder's rule; the pass then finds it in line.
TEST_F(SecureStreamTest, SecureFileMembersAndTheFolderRule) {
  SetRule({"bob"}, VKR_METHOD_BLOWFISH_CBC);
  orvtest::TestRng rng(11);
  const Bytes plain = rng.Bytes(40000);
  labeltest::WriteAll(In("g"), plain);
  CVKRSecureFile sf;
  tdVKRVALIDATE v{};
  // The secure-file object encrypts under the folder rule, so the label names alice, the current
  // user, and bob.
  ASSERT_EQ(sf.Encrypt(In("g").c_str(), &v), 1u) << v.iReturn;
  const Bytes file = labeltest::ReadAll(In("g"));
  EXPECT_EQ(Look(In("g")).users, (std::set<std::string>{"alice", "bob"}));
  // A change-label pass counts the file as already in line and leaves its bytes as they were.
  wf::PassResult r = wf::RunPass(Folder(), wf::kChangeLabel);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.inLine, 1u);
  EXPECT_EQ(labeltest::ReadAll(In("g")), file);

  Bytes label = LabelOf(file);
  EXPECT_EQ(sf.VKRSAFEValidateLabel(label.data(), In("g").c_str()), 1);
  ASSERT_EQ(sf.VKRSAFEDecryptInit(label.data(), nullptr, 0, nullptr, 0, In("g").c_str()), 1);
  const uint32_t offset = labeltest::U32(file, 0);
  Bytes out(plain.size() + 64, 0xEE);
  uint32_t made = 0, total = 0;
  // 31744-byte pieces: less room than input gives back what fits and keeps the rest.
  ASSERT_EQ(sf.VKRSAFEDecryptUpdate(file.data() + offset, static_cast<uint32_t>(file.size() - offset), out.data(),
                                    1000, &made),
            1);
  // Only 1000 bytes fit and the sentinel after them is untouched; the rest is kept for Final.
  EXPECT_EQ(made, 1000u);
  EXPECT_EQ(out[1000], 0xEE);
  total += made;
  while (true) {
    // Final with 7000 bytes of room drains the kept plaintext until a call yields nothing.
    ASSERT_EQ(sf.VKRSAFEDecryptFinal(nullptr, 0, out.data() + total, 7000, &made), 1);
    if (made == 0) break;
    total += made;
  }
  out.resize(total);
  EXPECT_EQ(out, plain);
}

}  // namespace
