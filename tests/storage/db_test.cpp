/*
 * Tests the record file layer through TestDb against files built byte by byte. Header writes the
 * 26-byte file header, and Slot writes one slot laid out as the writer does. That layout is a slot
 * length at 0, a used length at 4, then from offset 12 a 16-byte record head (class, major, minor,
 * payload fields and the in-use flag at 26), a 124-byte payload, a 222-byte signer block and the
 * signature. Tests either hand such files to TestDb and check what it reads, or write through
 * TestDb and compare the file bytes. The rest covers slot reuse and moving, corruption, the
 * verification rules, conversion of older records, and the compacting rewrite.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/coding.h"
#include "core/storage/convert_interface.h"
#include "platform/module.h"
#include "platform/file.h"
#include "platform/settings.h"
#include "tests/storage/test_db.h"

namespace storagetest {
namespace {

using namespace vkr::dbfmt;
using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint16_t v) { vkr::StoreLE16(b.data() + at, v); }
void Put32(Bytes& b, size_t at, uint32_t v) { vkr::StoreLE32(b.data() + at, v); }

// The header holds the length 26 at 0 and magic 3000 at 4, the version at 6 and 8, and the slots
// ever appended at 10. The first slot at 18 and the area offset at 22 are both 26, so the file has
// no area.
Bytes Header(uint32_t slots, uint16_t major = 1, uint16_t minor = 7) {
  Bytes h(26, 0);
  Put32(h, 0, 26);
  Put16(h, 4, 3000);
  Put16(h, 6, major);
  Put16(h, 8, minor);
  Put32(h, 10, slots);
  Put32(h, 18, 26);
  Put32(h, 22, 26);
  return h;
}

// A slot laid out field by field: payload = name, identifier, id.
Bytes Slot(const std::string& name, uint32_t id, bool live, const std::string& signer, uint16_t minor = 7,
           uint32_t slack = 0) {
  // 16 bytes of record head from offset 12 to 28, then a 124-byte payload: a 100-byte name, a
  // 20-byte identifier and a 4-byte id.
  uint32_t s = 16 + 124;
  Bytes sig = signer.empty() ? Bytes{} : FakeSigner::Mac(signer, {});  // placeholder, fixed below
  // 12 bytes of slot prefix, s bytes of body, then the 222-byte signer block: a 100-byte name, a
  // 20-byte identifier, 100 bytes of text and the 2-byte signature length at 220.
  Bytes b(12 + s + 222, 0);
  Put16(b, 12, 3001);
  Put16(b, 14, 1);
  Put16(b, 16, minor);
  Put32(b, 18, 16);
  Put32(b, 22, s);
  Put16(b, 26, live ? 1 : 0);
  vkr::StoreFixedText(b.data() + 28, 100, name);
  std::memset(b.data() + 128, static_cast<int>(id & 0xFF), 20);
  Put32(b, 148, id);
  vkr::StoreFixedText(b.data() + 12 + s, 100, signer);
  // The MAC covers only the s body bytes from offset 12. It is computed after the body is
  // complete, and the signer block lies outside it.
  if (!signer.empty()) sig = FakeSigner::Mac(signer, {b.data() + 12, s});
  Put16(b, 12 + s + 220, static_cast<uint16_t>(sig.size()));
  b.insert(b.end(), sig.begin(), sig.end());
  // The used length at 4 includes the signature. Slack is then appended and the slot length at 0
  // grows with it, which gives the shape of a reused, larger slot.
  Put32(b, 4, static_cast<uint32_t>(b.size()));
  b.resize(b.size() + slack, 0xEE);
  Put32(b, 0, static_cast<uint32_t>(b.size()));
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class DbTest : public StorageTest {};

TEST_F(DbTest, CreateWritesTheHeaderAndCloseLocksTheFileDown) {
  TestDb db("T.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Create(&v));
  EXPECT_EQ(orvtest::ToHex(orvtest::ReadFileBytes(PathOf("T.ORV"))),
            "1a000000" "b80b" "0100" "0700" "00000000" "00000000" "1a000000" "1a000000");
  EXPECT_EQ(db.EndOffset(), 26u);
  EXPECT_TRUE(db.Close(&v));
  uint32_t attrs = orv::GetAttributes(PathOf("T.ORV"));
  EXPECT_TRUE(attrs & orv::kAttrReadOnly);
  if (orv::AttributesKept(PathOf("T.ORV"))) {
    // The extra attribute bits are checked only where the platform keeps them.
    EXPECT_EQ(attrs & 0x06, 0x06u);
  }
  // Opening clears read-only again (hidden and system stay).
  ASSERT_TRUE(db.Open(&v));
  EXPECT_FALSE(orv::GetAttributes(PathOf("T.ORV")) & orv::kAttrReadOnly);
}

TEST_F(DbTest, AHandBuiltFileIsReadAsLaidOut) {
  Bytes a = Slot("BOB", 2, true, "ALICE"), b = Slot("GONE", 3, false, "ALICE"), c = Slot("CAROL", 4, true, "ALICE");
  orvtest::WriteFileBytes(PathOf("H.ORV"), Concat({Header(3), a, b, c}));
  TestDb db("H.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Open(&v));
  uint32_t off = 0;
  ASSERT_TRUE(db.FindByName("carol", &off));
  // Offsets follow from the slot sizes: carol starts after the header and the first two slots, and
  // the deleted slot in between is walked over.
  EXPECT_EQ(off, 26 + a.size() + b.size());
  EXPECT_FALSE(db.FindByName("GONE", &off)) << "deleted slots are skipped";
  ASSERT_TRUE(db.FindById(2, &off));
  EXPECT_EQ(off, 26u);
  EXPECT_EQ(db.CountLive(), 2);
  std::vector<std::string> seen;
  // First and Next visit only live records, in file order.
  for (bool ok = db.First(); ok; ok = db.Next()) seen.push_back(db.KeyName(db.Record()));
  EXPECT_EQ(seen, (std::vector<std::string>{"BOB", "CAROL"}));
  EXPECT_TRUE(db.AtEnd());
  EXPECT_EQ(db.EndOffset(), 26 + a.size() + b.size() + c.size());

  db.ReadRecord(db.Record(), 26);
  EXPECT_TRUE(db.VerifyRecord(db.Record(), false, &v));
}

TEST_F(DbTest, OpenChecksMagicAndAcceptsOtherVersions) {
  struct {
    Bytes file;
    bool opens;
    uint16_t reason;
  } cases[] = {
      {Header(0), true, 0},
      {Header(0, 1, 6), true, 0},
      {Header(0, 1, 9), true, 0},
      {[] { Bytes h = Header(0); Put16(h, 4, 3001); return h; }(), false, VKR_VALIDATE},
      {Bytes(10, 0), false, VKR_NOTOPEN},
  };
  for (auto& c : cases) {
    orvtest::WriteFileBytes(PathOf("V.ORV"), c.file);
    TestDb db("V.ORV", false);
    tdVKRVALIDATE v{};
    // The magic must be 3000, while versions 1.6 and 1.9 open as well as 1.7. A ten-byte file is
    // too short and gives VKR_NOTOPEN.
    EXPECT_EQ(db.Open(&v), c.opens);
    EXPECT_EQ(v.iReason, c.reason);
    EXPECT_EQ(v.iReturn, 0) << "open failures travel in the reason";
  }
  TestDb missing("NONE.ORV", false);
  tdVKRVALIDATE v{};
  EXPECT_FALSE(missing.Open(&v));
  // A missing file differs from the cases above: the error comes in iReturn, not only in iReason.
  EXPECT_EQ(v.iReturn, VKR_FILESYS);
  EXPECT_EQ(v.iReason, 2);
  tdVKRVALIDATE through_session{};
  // Opening through the SessionDatabase reference reports the same file-system error.
  EXPECT_FALSE(static_cast<vkr::SessionDatabase&>(missing).Open(&through_session));
  EXPECT_EQ(through_session.iReturn, VKR_FILESYS);
}

TEST_F(DbTest, AddReusesALargerDeletedSlotAndUpdateMovesWhenItGrows) {
  TestDb db("R.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Create(&v));
  // The third argument makes the record larger, so BIG takes a long slot that the later, smaller
  // record can fit into.
  db.Save("BIG", 1, 500);
  db.Save("NEXT", 2);
  uint32_t big, next;
  ASSERT_TRUE(db.FindByName("BIG", &big));
  ASSERT_TRUE(db.FindByName("NEXT", &next));
  uint32_t big_slot = vkr::LoadLE32(orvtest::ReadFileBytes(PathOf("R.ORV")).data() + big);
  ASSERT_TRUE(db.DeleteByName("BIG"));

  db.Save("SMALL", 3);
  uint32_t small;
  ASSERT_TRUE(db.FindByName("SMALL", &small));
  EXPECT_EQ(small, big) << "the deleted slot is reused";
  auto file = orvtest::ReadFileBytes(PathOf("R.ORV"));
  EXPECT_EQ(vkr::LoadLE32(file.data() + small), big_slot) << "and keeps its larger length";
  EXPECT_LT(vkr::LoadLE32(file.data() + small + 4), big_slot);
  // Offset 10 counts slots ever appended, not live ones, so the reuse leaves it at 2.
  EXPECT_EQ(vkr::LoadLE32(file.data() + 10), 2u) << "no new slot";
  EXPECT_TRUE(db.FindByName("NEXT", &next)) << "the walk still reaches the slot after it";

  // Growing past its slot deletes the old slot and appends.
  db.Save("NEXT", 2, 900, 0x5A);
  uint32_t moved;
  ASSERT_TRUE(db.FindByName("NEXT", &moved));
  EXPECT_GT(moved, next);
  file = orvtest::ReadFileBytes(PathOf("R.ORV"));
  EXPECT_EQ(vkr::LoadLE16(file.data() + next + 26), 0) << "old slot marked deleted";
  EXPECT_EQ(vkr::LoadLE32(file.data() + 10), 3u);
  // Shrinking stays in place and keeps the slot length.
  uint32_t grown_slot = vkr::LoadLE32(file.data() + moved);
  db.Save("NEXT", 2, 10);
  ASSERT_TRUE(db.FindByName("NEXT", &next));
  EXPECT_EQ(next, moved);
  // Shrinking rewrites the record in place, and the slot keeps the length it had when it was
  // grown.
  EXPECT_EQ(vkr::LoadLE32(orvtest::ReadFileBytes(PathOf("R.ORV")).data() + moved), grown_slot);
  EXPECT_EQ(db.CountLive(), 2);
}

TEST_F(DbTest, WrittenRecordMatchesTheLayoutByteForByte) {
  TestDb db("B.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Create(&v));
  db.Save("BOB", 2);
  Bytes expected = Concat({Header(1), Slot("BOB", 2, true, "ALICE")});
  // The signer block carries the identity the signer gave.
  Bytes file = orvtest::ReadFileBytes(PathOf("B.ORV"));
  ASSERT_EQ(file.size(), expected.size());
  // The signer block starts after the 26-byte header, the 12-byte slot prefix and the 140-byte
  // body: 178.
  size_t block = 26 + 12 + 140;
  std::memset(expected.data() + block + 100, 0xA1, 20);
  // The signer fills its identifier at +100 and its text at +120 itself, so the expected bytes are
  // patched to match.
  vkr::StoreFixedText(expected.data() + block + 120, 100, "signer text");
  EXPECT_EQ(orvtest::ToHex(file), orvtest::ToHex(expected));
}

TEST_F(DbTest, CorruptChainsEndWithAnErrorNotASpin) {
  Bytes good = Slot("BOB", 2, true, "ALICE");
  auto with = [&](auto change) {
    Bytes f = Concat({Header(1), good});
    change(f);
    return f;
  };
  const std::pair<const char*, Bytes> cases[] = {
      {"slot length 0", with([](Bytes& f) { Put32(f, 26, 0); })},
      {"slot past the end", with([](Bytes& f) { Put32(f, 26, 100000); })},
      {"data above slot", with([&](Bytes& f) { Put32(f, 30, static_cast<uint32_t>(good.size() + 1)); })},
      {"slot above 8192", with([](Bytes& f) { Put32(f, 26, 9000); f.resize(26 + 9000); })},
      {"count beyond file", with([](Bytes& f) { Put32(f, 10, 0x7FFFFFFF); })},
      {"first slot inside header", with([](Bytes& f) { Put32(f, 18, 3); })},
  };
  // Open reads only the header and succeeds. Each corruption must end the walk with VKR_BADCOUNT
  // instead of looping or reading past the end.
  for (const auto& [name, file] : cases) {
    orvtest::WriteFileBytes(PathOf("C.ORV"), file);
    TestDb db("C.ORV", false);
    tdVKRVALIDATE v{};
    ASSERT_TRUE(db.Open(&v)) << name;
    uint32_t off;
    try {
      db.FindByName("NOBODY", &off);
      db.CountLive();
      ADD_FAILURE() << name << ": walk ended without an error";
    } catch (const CVKRException& e) {
      EXPECT_EQ(e.Code(), VKR_BADCOUNT) << name;
    }
  }
}

// An empty chain whose header puts the first slot inside the header or far
// past the end: adding a record must neither overwrite the header nor put
// the record gigabytes out into a sparse file.
TEST_F(DbTest, AddRefusesAnEmptyChainThatStartsOutsideTheFile) {
  // 0, 3 and 25 lie inside the 26-byte header, 27 lies past the end of the file, and the last two
  // lie far beyond it.
  for (uint32_t first : {0u, 3u, 25u, 27u, 0x40000000u, 0xFFFFFF00u}) {
    Bytes file = Header(0);
    Put32(file, 18, first);
    orvtest::WriteFileBytes(PathOf("E.ORV"), file);
    TestDb db("E.ORV", false);
    tdVKRVALIDATE v{};
    ASSERT_TRUE(db.Open(&v)) << first;
    db.Compose("BOB", 2, 0, 0);
    try {
      db.AddRecord(db.Record());
      ADD_FAILURE() << first << ": added";
    } catch (const CVKRException& e) {
      EXPECT_EQ(e.Code(), VKR_BADCOUNT) << first;
    }
    db.Close(&v);
    // The refused add leaves the file unchanged, byte for byte.
    EXPECT_EQ(orvtest::ReadFileBytes(PathOf("E.ORV")), file) << first;
  }
}

TEST_F(DbTest, VerificationRules) {
  TestDb db("S.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Create(&v));
  db.Save("BOB", 2);
  uint32_t off;
  ASSERT_TRUE(db.FindByName("BOB", &off));
  db.ReadRecord(db.Record(), off);
  EXPECT_TRUE(db.VerifyRecord(db.Record(), false, &v));

  // A copy of the whole 8192-byte record buffer, so each case below changes its own copy.
  Bytes rec(db.Record(), db.Record() + 8192);
  struct {
    const char* name;
    std::function<void(Bytes&)> change;
    bool verifies;
  } cases[] = {
      {"payload bit", [](Bytes& r) { r[40] ^= 1; }, false},
      {"signature bit", [](Bytes& r) { r[12 + 140 + 222] ^= 0x80; }, false},
      {"other signer", [](Bytes& r) { vkr::StoreFixedText(r.data() + 12 + 140, 100, "MALLORY"); }, false},
      {"deleted signer", [](Bytes& r) { vkr::StoreFixedText(r.data() + 12 + 140, 100, "GONE"); }, false},
      {"empty signer, current version", [](Bytes& r) { std::memset(r.data() + 12 + 140, 0, 100); }, false},
      {"empty signer, previous version",
       [](Bytes& r) {
         std::memset(r.data() + 12 + 140, 0, 100);
         Put16(r, 16, 6);
       },
       true},
      {"lengths disagree", [](Bytes& r) { Put32(r, 4, vkr::LoadLE32(r.data() + 4) + 1); }, false},
  };
  for (auto& c : cases) {
    Bytes r = rec;
    c.change(r);
    tdVKRVALIDATE s{};
    EXPECT_EQ(db.VerifyRecord(r.data(), false, &s), c.verifies) << c.name;
    if (!c.verifies) {
      EXPECT_NE(s.iReturn, 0) << c.name;
    }
  }

  // A current record without a signer verifies only while a whole-set
  // conversion's records wait for their first signing.
  Bytes unsigned_record = rec;
  std::memset(unsigned_record.data() + 12 + 140, 0, 100);
  auto key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, vkr::kLibrarySettingsKey);
  // Setting this settings value puts the library into the state checked by UnsignedRecordsPending.
  ASSERT_TRUE(key && key->SetString(vkr::kUnsignedRecordsValue, "1"));
  EXPECT_TRUE(vkr::UnsignedRecordsPending());
  EXPECT_TRUE(db.VerifyRecord(unsigned_record.data(), false, &v));
  Bytes changed = rec;
  changed[40] ^= 1;
  // Only records with no signer are let through; a signed record with a changed byte still fails.
  EXPECT_FALSE(db.VerifyRecord(changed.data(), false, &v)) << "a signed record is still checked";
  vkr::EndUnsignedRecords();
  EXPECT_FALSE(vkr::UnsignedRecordsPending());
  EXPECT_FALSE(db.VerifyRecord(unsigned_record.data(), false, &v));
}

TEST_F(DbTest, OldRecordsGoThroughTheConverter) {
  orvtest::WriteFileBytes(PathOf("O.ORV"), Concat({Header(1), Slot("OLD", 9, true, "", 6)}));
  TestDb db("O.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Open(&v));
  try {
    // With no converter installed, an old record throws VKR_VERSIONTOOOLD.
    db.ReadChecked(26, true);
    ADD_FAILURE() << "no converter registered";
  } catch (const CVKRException& e) {
    EXPECT_EQ(e.Code(), VKR_VERSIONTOOOLD);
  }
  // The converter gets the record class and the whole 8192-byte buffer, and it must return true
  // for its output to be used.
  vkr::InstallRecordConverter([](uint16_t cls, const uint8_t* in, uint8_t* out, uint16_t* len) {
    if (cls != 3001 || *len != 8192) return false;
    std::memcpy(out, in, 8192);
    vkr::StoreLE16(out + 16, 7);
    out[28] = 'N';  // NEW instead of OLD, to see that the converted record is the one kept
    out[29] = 'E';
    out[30] = 'W';
    return true;
  });
  db.ReadChecked(26, true);
  EXPECT_EQ(db.KeyName(db.Record()), "NEW");
  EXPECT_TRUE(vkr::Kernel().ConverterUsed());
}

TEST_F(DbTest, OldRecordsGoThroughTheRegisteredConverterObject) {
  orv::Module module;
  // The test module carries the converter object; it is found only once DllRegisterServer has
  // recorded its path.
  ASSERT_TRUE(module.Load("ORVCONVTEST.DLL", ORV_TEST_MODULE_DIR)) << module.error();
  auto live = module.Function<int (*)()>("OrvConvTestLiveObjects");
  auto calls = module.Function<int (*)()>("OrvConvTestCalls");
  auto sizes = module.Function<int (*)()>("OrvConvTestLastSizes");
  auto register_server = module.Function<orv::HRESULT (*)()>("DllRegisterServer");
  ASSERT_TRUE(live && calls && sizes && register_server);

  auto old_record = [](uint16_t major, uint16_t minor) {
    Bytes slot = Slot("OLD", 9, true, "", minor);
    Put16(slot, 14, major);
    return Concat({Header(1), slot});
  };
  auto read_code = [](TestDb& db) -> int {
    try {
      db.ReadChecked(26, true);
      return 0;
    } catch (const CVKRException& e) {
      return e.Code();
    }
  };

  vkr::Kernel().ResetEventNotes();  // the shared state outlives earlier tests
  // Nothing registered: the record stays unreadable.
  orvtest::WriteFileBytes(PathOf("O.ORV"), old_record(1, 6));
  {
    TestDb db("O.ORV", false);
    tdVKRVALIDATE v{};
    ASSERT_TRUE(db.Open(&v));
    EXPECT_EQ(read_code(db), VKR_VERSIONTOOOLD);
    EXPECT_EQ(calls(), 0);
    EXPECT_FALSE(vkr::Kernel().ConverterUsed());
  }

  ASSERT_EQ(register_server(), orv::S_OK);
  EXPECT_EQ(orv::InprocServerPath(vkr::CLSID_VKRConvert), module.path());
  {
    TestDb db("O.ORV", false);
    tdVKRVALIDATE v{};
    ASSERT_TRUE(db.Open(&v));
    EXPECT_EQ(read_code(db), 0);
    EXPECT_EQ(db.KeyName(db.Record()), "OLD");
    EXPECT_EQ(vkr::LoadLE16(db.Record() + 16), 7);
    EXPECT_TRUE(vkr::Kernel().ConverterUsed());
    EXPECT_EQ(calls(), 1);
    // The object saw the full 8192-byte record on both sides.
    EXPECT_EQ(sizes(), 8192 << 16 | 8192);
    EXPECT_EQ(live(), 0);  // created for the record and released after it
  }

  // Records the object refuses, or passes back without converting, stay
  // unreadable instead of turning into blank records.
  const struct {
    const char* name;
    uint16_t major, minor;
  } refused[] = {{"major version 2", 2, 7}, {"version 1.5", 1, 5}};
  for (const auto& c : refused) {
    std::string file = "R" + std::to_string(c.major) + std::to_string(c.minor) + ".ORV";
    orvtest::WriteFileBytes(PathOf(file), old_record(c.major, c.minor));
    TestDb db(file, false);
    tdVKRVALIDATE v{};
    ASSERT_TRUE(db.Open(&v)) << c.name;
    int before = calls();
    EXPECT_EQ(read_code(db), VKR_VERSIONTOOOLD) << c.name;
    EXPECT_EQ(calls(), before + 1) << c.name;
    EXPECT_EQ(live(), 0) << c.name;
  }

  // An installed converter function still comes first.
  vkr::InstallRecordConverter([](uint16_t, const uint8_t*, uint8_t*, uint16_t*) { return false; });
  TestDb db("O.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Open(&v));
  int before = calls();
  EXPECT_EQ(read_code(db), VKR_VERSIONTOOOLD);
  // The installed function refused the record, and the object was not asked at all.
  EXPECT_EQ(calls(), before);
}

TEST_F(DbTest, RewriteCompactsAndResigns) {
  TestDb db("W.ORV", false);
  tdVKRVALIDATE v{};
  ASSERT_TRUE(db.Create(&v));
  // The third argument adds 40 payload bytes, so each body is 16 + 124 + 40 = 180 bytes and the
  // signer name sits at 12 + 16 + 164.
  for (int i = 0; i < 6; ++i) db.Save("U" + std::to_string(i), i, 40);
  db.DeleteByName("U1");
  db.DeleteByName("U4");
  signer_.name = "NEWPRIMARY";
  ASSERT_TRUE(db.RewriteFile(0, &v)) << v.iReturn;
  // The rewrite goes through a temporary file, which must be gone afterwards.
  EXPECT_FALSE(std::filesystem::exists(root() / "!ORVCVT.TMP"));
  auto file = orvtest::ReadFileBytes(PathOf("W.ORV"));
  // Four live records remain, and the count of slots ever appended is reset to 4.
  EXPECT_EQ(vkr::LoadLE32(file.data() + 10), 4u);
  std::vector<std::string> names;
  for (bool ok = db.First(); ok; ok = db.Next()) {
    names.push_back(db.KeyName(db.Record()));
    // Every record is re-signed by the current signer.
    EXPECT_EQ(vkr::LoadFixedText(db.Record() + 12 + 16 + 164, 100), "NEWPRIMARY");
    EXPECT_TRUE(db.VerifyRecord(db.Record(), false, &v));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"U0", "U2", "U3", "U5"}));
  EXPECT_TRUE(vkr::Kernel().DatabaseRewritten());
}

}  // namespace
}  // namespace storagetest
