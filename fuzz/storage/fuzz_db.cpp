// Fuzz target: the fuzz input is a record database file. It is opened through
// a small test class and through the user, mini-user and configuration
// classes, and every read and change operation runs on it. CVKRException and
// orv::FileError are the expected refusals; anything else is a fault.
//
// Run: build/fuzz/fuzz/fuzz_db CORPUS_DIR -max_total_time=480 -rss_limit_mb=2048 -timeout=10
// A starting corpus of valid files: ORV_FUZZ_DB_CORPUS=CORPUS_DIR build/fuzz/fuzz/fuzz_db
#include <unistd.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/crypto/md5.h"
#include "core/policy/config.h"
#include "core/base/exception.h"
#include "core/session/kernel.h"
#include "core/storage/databases.h"
#include "core/storage/db.h"
#include "core/storage/record_signer.h"
#include "core/users/user.h"
#include "vkr/vkr.h"
#include "../support/fuzz_root.h"

namespace {

using namespace vkr::dbfmt;

// Payload: name (100), identifier (20), u32 id.
class FuzzDb : public vkr::CVKRDB {
 public:
  // cached_ alone decides both UsesSharedCache and CacheSuffix, so the two test runs differ only
  // in whether the shared cache with suffix "USR" is used.
  explicit FuzzDb(bool cached) : cached_(cached) {}
  std::string GetClassName() const override { return "CFuzzDb"; }
  std::string GetFilePath() const override { return vkr::Kernel().ProductDirectory() + "FUZZ.ORV"; }
  // The key readers follow the 124-byte payload that Compose writes: the name in bytes 0 to 99,
  // the identifier in bytes 100 to 119, and the little-endian id in bytes 120 to 123.
  std::string KeyName(const uint8_t* slot) const override { return vkr::LoadFixedText(slot + kPayload, 100); }
  vkr::UserIdentifier KeyUuid(const uint8_t* slot) const override {
    vkr::UserIdentifier id;
    std::memcpy(id.data(), slot + kPayload + 100, 20);
    return id;
  }
  uint32_t KeyId(const uint8_t* slot) const override { return vkr::LoadLE32(slot + kPayload + 120); }
  bool UsesSharedCache() const override { return cached_; }
  // The entry is 125 bytes: the 120 bytes of name and identifier, a 16-bit length 3 at offset 120,
  // and the three bytes "KEY" at 122 to 124.
  std::vector<uint8_t> MakeCacheEntry(const uint8_t* slot) override {
    std::vector<uint8_t> e(125, 0);
    std::memcpy(e.data(), slot + kPayload, 120);
    vkr::StoreLE16(e.data() + 120, 3);
    std::memcpy(e.data() + 122, "KEY", 3);
    return e;
  }
  uint16_t RecordClass() const override { return 3001; }
  const char* CacheSuffix() const override { return cached_ ? "USR" : nullptr; }

  // The identifier is twenty copies of the id's low byte, so ids 7 and 0x107 both give 0x07 bytes
  // while their stored ids differ. The record is signed before the caller adds it.
  void Compose(const std::string& name, uint32_t id) {
    uint8_t* p = BeginRecord(124);
    vkr::StoreFixedText(p, 100, name);
    std::memset(p + 100, static_cast<int>(id & 0xFF), 20);
    vkr::StoreLE32(p + 120, id);
    SignRecord(Record());
  }

 private:
  bool cached_;
};

// An MD5 over the signer's name and the data: tells a changed record apart.
class FuzzSigner : public vkr::RecordSigner {
 public:
  vkr::SignerIdentity Identity() override {
    vkr::SignerIdentity who;
    who.name = "ALICE";
    who.id.fill(0xA1);
    who.text = "signer text";
    return who;
  }
  // Sign always uses the name "ALICE". Verify accepts a record only when its signer name and data
  // hash to the same 16 bytes, and raises VKR_RSA with reason 1 for any other name or changed
  // data.
  std::vector<uint8_t> Sign(std::span<const uint8_t> data) override { return Mac("ALICE", data); }
  void Verify(std::string_view signer, std::span<const uint8_t> data, std::span<const uint8_t> sig) override {
    auto expect = Mac(signer, data);
    if (sig.size() != expect.size() || std::memcmp(sig.data(), expect.data(), expect.size()) != 0)
      vkr::Raise(VKR_RSA, 1);
  }
  // The digest is MD5 over the signer's name bytes and then the data, with nothing between them.
  static std::vector<uint8_t> Mac(std::string_view signer, std::span<const uint8_t> data) {
    vkr::crypto::Md5 md5;
    md5.Update(signer.data(), signer.size());
    md5.Update(data);
    std::vector<uint8_t> out(16);
    md5.Final(out.data());
    return out;
  }
};

// A global, so it stays alive for every record signed or checked after InstallRecordSigner.
FuzzSigner g_signer;

// Runs one step; the expected refusals end only that step.
void Step(const std::function<void()>& f) {
  // Only these two exception types are swallowed; any other exception leaves the target, and the
  // fuzzer reports it.
  try {
    f();
  } catch (const CVKRException&) {
  } catch (const orv::FileError&) {
  }
}

// The old file is unlinked first, and a failed write aborts, so every opening starts from exactly
// the input bytes.
void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  ::unlink(path.c_str());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

// The keys of every live record, through the cursor.
template <class Key>
std::vector<Key> CursorKeys(vkr::CVKRDB& db, const std::function<Key(const uint8_t*)>& key) {
  // keys lives outside Step, so a refusal partway through the walk keeps the keys already
  // gathered.
  std::vector<Key> keys;
  Step([&] {
    for (bool more = db.First(); more; more = db.Next()) keys.push_back(key(db.Record()));
  });
  return keys;
}

// What every class shares: finds, counts, the cursor, reads and checks.
void ReadAll(vkr::CVKRDB& db) {
  uint32_t offset = 0;
  Step([&] { db.FindByName("ALICE", &offset); });
  Step([&] {
    vkr::UserIdentifier id;
    id.fill(1);
    db.FindByUuid(id, &offset);
  });
  Step([&] { db.FindById(1, &offset); });
  Step([&] { db.CountLive(); });
  Step([&] { db.EndOffset(); });
  Step([&] {
    // kMaxRecord bytes hold any single record that ReadRecord copies out.
    std::vector<uint8_t> buffer(kMaxRecord);
    for (bool more = db.First(); more; more = db.Next()) {
      tdVKRVALIDATE status{};
      db.ReadRecord(buffer.data(), db.CursorOffset());
      db.VerifyRecord(buffer.data(), false, &status);
      // This inner Step lets a CheckAndConvert refusal end only that record. A ReadRecord or
      // VerifyRecord refusal ends the whole walk.
      Step([&] { db.CheckAndConvert(true); });
    }
  });
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  // A file that cannot be stat'ed counts as 0 bytes.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void Changes(vkr::CVKRDB& db, const std::function<void()>& add) {
  off_t before = FileSize(db.GetFilePath());
  Step(add);
  // One added record grows the file by at most one slot, wherever the
  // header points.
  if (FileSize(db.GetFilePath()) > before + static_cast<off_t>(kMaxRecord)) std::abort();
  // This deletes the first live record found by the cursor, if there is one.
  Step([&] {
    if (db.First()) db.DeleteAt(db.CursorOffset());
  });
  Step([&] {
    tdVKRVALIDATE status{};
    // After the rewrite, ReadAll runs again on the changed file.
    db.RewriteFile(0, &status);
  });
  ReadAll(db);
}

void FuzzTestClass(const uint8_t* data, size_t size, bool cached) {
  FuzzDb db(cached);
  WriteInput(db.GetFilePath(), data, size);
  tdVKRVALIDATE status{};
  bool open = false;
  // A refused or failed Open skips every later step; nothing has to be closed then.
  Step([&] { open = db.Open(&status); });
  if (!open) return;
  ReadAll(db);
  Changes(db, [&] {
    db.Compose("FRESH", 7);
    db.AddRecord(db.Record());
  });
  db.Close(nullptr);
}

void FuzzUser(const uint8_t* data, size_t size) {
  vkr::CVKRDBUser db;
  WriteInput(db.GetFilePath(), data, size);
  tdVKRVALIDATE status{};
  bool open = false;
  Step([&] { open = db.Open(&status); });
  if (!open) return;
  ReadAll(db);
  // Names and identifiers are gathered in full before the lookups below, so those lookups never
  // run inside the cursor walk.
  auto names = CursorKeys<std::string>(db, [&](const uint8_t* s) { return db.KeyName(s); });
  auto ids = CursorKeys<vkr::UserIdentifier>(db, [&](const uint8_t* s) { return db.KeyUuid(s); });
  for (const std::string& name : names) {
    // Each name is read once without verification and once with it.
    for (bool verify : {false, true}) {
      Step([&] {
        vkr::CVKRUser user;
        user.SetName(name);
        db.ReadUser(user, verify);
      });
    }
    Step([&] { db.IdentifierForName(name); });
    Step([&] { db.PublicKeyForName(name); });
  }
  for (const auto& id : ids) Step([&] { db.NameForIdentifier(id); });
  Step([&] {
    vkr::CVKRUser user;
    db.FindSuperUser(user);
  });
  Step([&] {
    vkr::CVKRUser user;
    db.FindPrimaryUser(user);
  });
  Step([&] {
    // Listing needs a logon; a user without keys will do.
    bool logged_on = vkr::Kernel().IsLoggedOn();
    // The logon is made only when none exists, and cleared only in that case. The inner Step
    // around ListUsers ensures the clear still runs when the listing refuses.
    if (!logged_on) vkr::Kernel().SetCurrentUser(vkr::CVKRUser(), {}, {});
    // Seven names of kNameSize bytes each, matching the count passed to ListUsers.
    std::vector<uint8_t> list(7 * kNameSize);
    Step([&] { db.ListUsers(list.data(), 7); });
    if (!logged_on) vkr::Kernel().ClearCurrentUser();
  });
  db.Close(nullptr);
}

void FuzzMini(const uint8_t* data, size_t size) {
  vkr::CVKRDBMini db;
  WriteInput(db.GetFilePath(), data, size);
  tdVKRVALIDATE status{};
  bool open = false;
  Step([&] { open = db.Open(&status); });
  if (!open) return;
  ReadAll(db);
  auto names = CursorKeys<std::string>(db, [&](const uint8_t* s) { return db.KeyName(s); });
  for (const std::string& name : names) {
    Step([&] {
      vkr::CVKRUser user;
      db.ReadMini(name, user);
    });
  }
  // This calls the CVKRDB base Close directly, with a status block.
  db.CVKRDB::Close(&status);
}

void FuzzConfig(const uint8_t* data, size_t size) {
  vkr::CVKRDBConfig db;
  WriteInput(db.GetFilePath(), data, size);
  tdVKRVALIDATE status{};
  bool open = false;
  Step([&] { open = db.Open(&status); });
  if (!open) return;
  ReadAll(db);
  auto ids = CursorKeys<uint32_t>(db, [&](const uint8_t* s) { return db.KeyId(s); });
  for (uint32_t id : ids) {
    Step([&] {
      // The id is cut to 16 bits, so a stored id of 65537 looks up 1.
      db.ReadConfig(static_cast<uint16_t>(id));
    });
    Step([&] {
      std::string text;
      db.GetValue(static_cast<uint16_t>(id), text);
    });
  }
  db.Close(nullptr);
}

// Small valid files: a few records, one deleted, of each class.
void WriteCorpus(const std::string& dir) {
  // save copies the class's file from disk into the corpus folder under the given name. Each call
  // comes after Close.
  auto save = [&](vkr::CVKRDB& db, const std::string& name) {
    std::ifstream in(db.GetFilePath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  tdVKRVALIDATE status{};
  {
    FuzzDb db(false);
    db.Create(&status);
    // Records 1 to 4 are ALICE, USER2, USER3 and USER4. USER3 is then deleted, so the file holds a
    // deleted slot between live ones.
    for (uint32_t i = 1; i <= 4; ++i) {
      db.Compose(i == 1 ? "ALICE" : "USER" + std::to_string(i), i);
      db.AddRecord(db.Record());
    }
    uint32_t offset;
    if (db.FindByName("USER3", &offset)) db.DeleteAt(offset);
    db.Close(nullptr);
    save(db, "testdb");
  }
  {
    vkr::CVKRDBUser db;
    db.Create(&status);
    for (const char* name : {"ALICE", "BOB"}) {
      vkr::CVKRUser user;
      user.SetName(name);
      db.SaveUser(user);
    }
    db.Close(nullptr);
    save(db, "user");
  }
  {
    vkr::CVKRDBMini db;
    db.Create(&status);
    for (const char* name : {"ALICE", "BOB"}) {
      vkr::CVKRUser user;
      user.SetName(name);
      db.SaveMini(user);
    }
    // The end offset is read while the file is still open; the truncate below cuts the file at
    // that offset.
    uint32_t end = db.EndOffset();
    db.CVKRDB::Close(&status);
    // Without the fill after the last record: the walk never goes there.
    ::truncate(db.GetFilePath().c_str(), end);
    save(db, "mini");
  }
  {
    vkr::CVKRDBConfig db;
    db.Create(&status);
    // The configuration file holds a base record and two values, "Welcome" (1001) and "Goodbye"
    // (1002).
    db.SaveConfig(vkr::CVKRConfig().Record());
    db.SetValue("Welcome", 1001);
    db.SetValue("Goodbye", 1002);
    db.Close(nullptr);
    save(db, "config");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // ORVESSA_ROOT is set to the temporary folder before VKRInit runs and before the signer is
  // installed.
  orvfuzz::UseTemporaryRoot("orvfuzzdb");
  tdVKRVALIDATE status{};
  VKRInit(&status);  // no database files: the session starts without them
  vkr::InstallRecordSigner(&g_signer);
  // In corpus mode the process writes the four files and exits without fuzzing.
  if (const char* corpus = std::getenv("ORV_FUZZ_DB_CORPUS")) {
    WriteCorpus(corpus);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 70000 bytes are skipped.
  if (size > 70000) return 0;  // the mini-user file is 63000 bytes; nothing needs more
  FuzzTestClass(data, size, false);
  // Both test-class runs use FUZZ.ORV, but WriteInput rewrites it from the input each time. The
  // cached run therefore never sees the first run's added or deleted records.
  FuzzTestClass(data, size, true);
  // The user, mini-user and configuration classes each open the same bytes through their own file
  // path.
  FuzzUser(data, size);
  FuzzMini(data, size);
  FuzzConfig(data, size);
  return 0;
}
