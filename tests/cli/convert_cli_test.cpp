// `orvessa convert` end to end: a workstation made by init is turned back
// into a version-1.6 set, converted, and used again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/cli/cli_fixture.h"
#include "tests/convert/old_records.h"
#include "tests/support/test_support.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;
using convtest::Bytes;
using convtest::Get16;
using convtest::Get32;
using convtest::Put16;
using convtest::Put32;

// Rewrites a database file of the current version as version 1.6: the same
// header area, every live record in its old form, unsigned.
void MakeOldFile(const fs::path& path, Bytes (*downgrade)(const Bytes&), size_t fixed_size = 0) {
  const Bytes file = ReadFileBytes(path);
  const uint32_t first = Get32(file, 18);
  Bytes out(file.begin(), file.begin() + first);
  Put16(out, 8, 6);
  uint32_t at = first, live = 0;
  for (uint32_t i = 0; i < Get32(file, 10); ++i) {
    const uint32_t slot_length = Get32(file, at);
    if (Get16(file, at + 26)) {
      Bytes slot(file.begin() + at, file.begin() + at + Get32(file, at + 4));
      Bytes old = downgrade(slot);
      out.insert(out.end(), old.begin(), old.end());
      ++live;
    }
    at += slot_length;
  }
  Put32(out, 10, live);
  if (fixed_size && out.size() < fixed_size) out.resize(fixed_size, 0xCD);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  WriteFileBytes(path, out);
}

using ConvertCliTest = CliRootTest;

// The signed bodies (bytes 0 ... S-1 of every live record) of a database file.
std::vector<Bytes> Bodies(const Bytes& file) {
  std::vector<Bytes> bodies;
  uint32_t at = Get32(file, 18);
  for (uint32_t i = 0; i < Get32(file, 10); ++i) {
    if (Get16(file, at + 26)) bodies.emplace_back(file.begin() + at + 12, file.begin() + at + 12 + Get32(file, at + 22));
    at += Get32(file, at);
  }
  return bodies;
}

// What of a current user or mini-user body the old layout holds: the fields
// its fixed part has lengths for (8 of 12, 7 of 8), the rest of the fixed
// part zero.
Bytes OldLayoutPart(const Bytes& body, size_t old_fixed, size_t new_fixed, size_t lengths_at) {
  Bytes part = body;
  size_t var = 0;
  for (size_t at = lengths_at; at < old_fixed; at += 2) var += Get16(body, 16 + at);
  std::fill(part.begin() + 16 + old_fixed, part.begin() + 16 + new_fixed, 0);
  part.resize(16 + new_fixed + var);
  Put32(part, 10, static_cast<uint32_t>(part.size()));
  return part;
}

TEST_F(ConvertCliTest, AnOldSetConvertsBackToTheRecordsItWasMadeFrom) {
  Init();
  CliResult r;
  const char* names[] = {"QDUSER.ORV", "QDMINI.ORV", "QDCFG.ORV", "QDDELLST.ORV", "QDHIST.ORV"};
  std::vector<std::vector<Bytes>> made;
  for (const char* name : names) made.push_back(Bodies(ReadFileBytes(root() / name)));
  for (Bytes& body : made[0]) body = OldLayoutPart(body, 336, 362, 320);
  for (Bytes& body : made[1]) body = OldLayoutPart(body, 140, 152, 126);
  MakeOldFile(root() / "QDUSER.ORV", convtest::DowngradeUser);
  MakeOldFile(root() / "QDMINI.ORV", convtest::DowngradeMini, 63000);
  for (const char* name : {"QDCFG.ORV", "QDDELLST.ORV", "QDHIST.ORV"})
    MakeOldFile(root() / name, convtest::DowngradeOther);
  const Bytes old_user = ReadFileBytes(root() / "QDUSER.ORV");

  // The library starts on the old set, converting each record it meets
  // (init registered the converter).
  r = Run({"status"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;

  r = Run({"convert", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("converted "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(root() / "QDUSER.V16"), old_user);
  for (size_t i = 0; i < 5; ++i) {
    const Bytes file = ReadFileBytes(root() / names[i]);
    EXPECT_EQ(Get16(file, 8), 7) << names[i];
    std::string backup = std::string(names[i]).substr(0, std::string(names[i]).size() - 3) + "V16";
    EXPECT_TRUE(fs::exists(root() / backup)) << backup;
    // Every record the workstation made comes back byte for byte, as far as
    // the old layout holds it.
    EXPECT_EQ(Bodies(file), made[i]) << names[i];
  }
  r = Run({"status"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;

  // Once converted, the set is not converted again.
  r = Run({"convert"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(root() / "QDUSER.V16"), old_user);
}

// The signer names of every live record of a database file.
std::vector<std::string> Signers(const Bytes& file) {
  std::vector<std::string> names;
  uint32_t at = Get32(file, 18);
  for (uint32_t i = 0; i < Get32(file, 10); ++i) {
    if (Get16(file, at + 26)) {
      const char* name = reinterpret_cast<const char*>(file.data() + at + 12 + Get32(file, at + 22));
      names.emplace_back(name, strnlen(name, 100));
    }
    at += Get32(file, at);
  }
  return names;
}

TEST_F(ConvertCliTest, AConvertedSetIsUsedAndTheFirstPrimaryLogonSignsIt) {
  Init();
  CliResult r;
  r = Run({"login", "alice", "--password-stdin"}, "alice-pw1\n");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"user", "add", "bob", "--class", "secondary", "--password-stdin"}, "bob-pw-12\n");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(Run({"logout"}).code, 0);
  const char* names[] = {"QDUSER.ORV", "QDMINI.ORV", "QDCFG.ORV", "QDDELLST.ORV", "QDHIST.ORV"};
  MakeOldFile(root() / "QDUSER.ORV", convtest::DowngradeUser);
  MakeOldFile(root() / "QDMINI.ORV", convtest::DowngradeMini, 63000);
  for (const char* name : {"QDCFG.ORV", "QDDELLST.ORV", "QDHIST.ORV"})
    MakeOldFile(root() / name, convtest::DowngradeOther);
  ASSERT_EQ(Run({"convert", "--quiet"}).code, 0);
  EXPECT_EQ(Signers(ReadFileBytes(root() / "QDUSER.ORV")), std::vector<std::string>(4, ""));

  // Before any primary logon the unsigned records are read as they are: a
  // secondary user logs on (his record, of a version without the fourth
  // key, gets one) and nothing is signed yet.
  r = Run({"login", "bob", "--password-stdin"}, "bob-pw-12\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_EQ(Run({"logout"}).code, 0);

  r = Run({"login", "alice", "--password-stdin"}, "alice-pw1\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = Run({"user", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("BOB"), std::string::npos) << r.out;
  ASSERT_EQ(Run({"logout"}).code, 0);
  for (const char* name : names) {
    for (const std::string& signer : Signers(ReadFileBytes(root() / name)))
      EXPECT_FALSE(signer.empty()) << name;
  }
  // Bob's new fourth key was kept: he logs on again from signed records.
  r = Run({"login", "bob", "--password-stdin"}, "bob-pw-12\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_EQ(Run({"logout"}).code, 0);

  // From now on a record without a signer is a forgery: bob's, stripped of
  // its signature, stops him at the door.
  Bytes user = ReadFileBytes(root() / "QDUSER.ORV");
  uint32_t at = Get32(user, 18);
  for (uint32_t i = 0; i < Get32(user, 10); ++i, at += Get32(user, at)) {
    const uint32_t s = Get32(user, at + 22);
    if (std::string(reinterpret_cast<const char*>(user.data() + at + 28)) != "BOB") continue;  // the name field
    std::fill(user.begin() + at + 12 + s, user.begin() + at + 12 + s + 222, 0);
    Put32(user, at + 4, s + 234);
  }
  WriteFileBytes(root() / "QDUSER.ORV", user);
  r = Run({"login", "bob", "--password-stdin"}, "bob-pw-12\n");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("BadSignature"), std::string::npos) << r.err;
}

TEST_F(ConvertCliTest, ADirectoryWithoutASetIsRefused) {
  TempDir empty;
  CliResult r = Run({"convert", empty.path().string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("QDUSER.ORV cannot be read"), std::string::npos) << r.err;
  r = Run({"convert", "a", "b"});
  EXPECT_EQ(r.code, 2);
}

}  // namespace
}  // namespace orvtest
