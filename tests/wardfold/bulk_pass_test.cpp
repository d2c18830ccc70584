// Folder rules and the pass that brings a folder's files in line: a folder
// of a thousand mixed files checked file by file afterwards, and passes
// killed at many moments that must leave every file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "core/base/coding.h"
#include "core/labels/label_format.h"
#include "core/wardfold/bulk_pass.h"
#include "core/wardfold/directory_rule.h"
#include "tests/wardfold/wardfold_fixture.h"

namespace {

using wardfoldtest::Bytes;
using wardfoldtest::Seen;
namespace fs = std::filesystem;
namespace wf = vkr::wardfold;

constexpr const char* kAcl = "~ Files in this folder are automatically encrypted and decrypted.acl";

class BulkPassTest : public wardfoldtest::WardfoldTest {};

TEST_F(BulkPassTest, RuleFileHasThePublishedLayout) {
  SetRule({"bob"}, VKR_METHOD_BLOWFISH_CBC);
  const fs::path path = folder_ / kAcl;
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_write, fs::perms::none);
  Bytes b = labeltest::ReadAll(path.string());
  ASSERT_GE(b.size(), 662u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 6)), "Quorvane RAZOVU");
  EXPECT_EQ(labeltest::U16(b, 294), VKR_LABEL_RULE);
  EXPECT_EQ(labeltest::U16(b, 300), VKR_METHOD_BLOWFISH_CBC);
  const uint16_t sig = labeltest::U16(b, 4), aclLength = labeltest::U16(b, 306), count = labeltest::U16(b, 304);
  EXPECT_EQ(b.size(), 662u + sig + aclLength);  // a rule file is its label and nothing more
  // Entries: alice (user), alice (recovery), bob; a rule wraps no key.
  ASSERT_EQ(count, 3);
  size_t at = 662 + sig;
  std::vector<uint16_t> types;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(labeltest::U16(b, at), 42);       // entry length: no wrapped key
    EXPECT_EQ(labeltest::U16(b, at + 40), 0);   // key length
    types.push_back(labeltest::U16(b, at + 30));
    at += 42;
  }
  EXPECT_EQ(types, (std::vector<uint16_t>{VKR_ACL_USER, VKR_ACL_RECOVERY, VKR_ACL_USER}));
  EXPECT_EQ(labeltest::ReferenceDigest(b).size(), 16u);

  tdVKRFILE rule{};
  ASSERT_EQ(QDAUTO_ReadDirectoryRule(Folder().c_str(), &rule), 1);
  tdVKRVALIDATE v{};
  uint16_t users = 0;
  EXPECT_EQ(VKRLabelUserCount(&rule, &users, &v), 1);
  EXPECT_EQ(users, 2);
  EXPECT_EQ(VKRLabelIsUserMember(&rule, "bob", &v), 1);
  EXPECT_STREQ(rule.szFileName, (folder_ / kAcl).c_str());
  VKRLabelDestructor(&rule, &v);
  EXPECT_EQ(QDAUTO_ReadDirectoryRule((root() / "nofolder").c_str(), &rule), 0);
  const void* label = rule.pLabel;  // a packed field: read by value
  EXPECT_EQ(label, nullptr);
}

TEST_F(BulkPassTest, HandMadeRuleOfAnUnknownWriterIsRead) {
  // Header, signature and ACL block from the published offsets; the writer
  // is no user of this workstation, so the signature is not checked.
  Bytes b(662, 0);
  std::memcpy(b.data() + 6, "Quorvane RAZOVU", 15);
  labeltest::Put16(b, 294, VKR_LABEL_RULE);
  labeltest::Put16(b, 296, 1);
  labeltest::Put16(b, 300, VKR_METHOD_RC4);
  labeltest::Put16(b, 302, 3101);
  labeltest::Put16(b, 304, 1);
  labeltest::Put16(b, 306, 42);
  labeltest::Put16(b, 322, 1);
  labeltest::Put16(b, 324, 1);
  std::memset(b.data() + 342, 0x99, 20);  // writer
  labeltest::Put16(b, 4, 64);
  Bytes sig(64, 0x5A);
  b.insert(b.end(), sig.begin(), sig.end());
  Bytes entry(42, 0);
  labeltest::Put16(entry, 0, 42);
  std::memcpy(entry.data() + 2, bob_.m_userId.bytes.data(), 20);
  labeltest::Put16(entry, 30, VKR_ACL_USER);
  labeltest::Put16(entry, 32, 1);
  labeltest::Put16(entry, 36, 1);
  labeltest::Put16(entry, 38, 3301);
  b.insert(b.end(), entry.begin(), entry.end());
  labeltest::Put32(b, 0, 1024);
  labeltest::WriteAll(In(kAcl), b);
  tdVKRFILE rule{};
  ASSERT_EQ(QDAUTO_ReadDirectoryRule(Folder().c_str(), &rule), 1);
  tdVKRVALIDATE v{};
  EXPECT_EQ(VKRLabelIsUserMember(&rule, "bob", &v), 1);
  EXPECT_EQ(VKRLabelIsUserMember(&rule, "alice", &v), 0);
  VKRLabelDestructor(&rule, &v);
  // A rule that is not a label is no rule.
  labeltest::WriteAll(In(kAcl), Bytes(700, 'x'));
  EXPECT_EQ(QDAUTO_ReadDirectoryRule(Folder().c_str(), &rule), 0);
}

TEST_F(BulkPassTest, RewritingTheRuleReplacesItWhole) {
  SetRule({"bob"}, VKR_METHOD_RC4);
  SetRule({"carol"}, VKR_METHOD_DES_CBC);
  vkr::CVKRLabel rule;
  ASSERT_TRUE(wf::ReadRule(Folder(), rule));
  EXPECT_EQ(rule.Header().method, VKR_METHOD_DES_CBC);
  for (auto& e : fs::directory_iterator(folder_)) EXPECT_EQ(e.path().filename(), kAcl);
}

// A thousand files: plain ones of many sizes (empty among them), files under
// the old rule, names on the never-encrypt list, a subfolder.
TEST_F(BulkPassTest, FolderOfAThousandMixedFilesIsBroughtInLine) {
  orvtest::TestRng rng(42);
  std::map<std::string, Bytes> plain, older, never, below;
  auto put = [&](std::map<std::string, Bytes>& into, const std::string& path, size_t size) {
    Bytes b = rng.Bytes(size);
    labeltest::WriteAll(path, b);
    into[path] = b;
  };
  SetRule({}, VKR_METHOD_RC4);
  for (int i = 0; i < 300; ++i) put(older, In(wardfoldtest::Numbered("old", i, ".doc")), rng.Below(5000));
  wf::PassResult first = wf::RunPass(Folder(), wf::kChangeLabel);
  ASSERT_TRUE(first.complete);
  for (auto& [path, b] : older) ASSERT_EQ(Look(path).labelled, !b.empty()) << path;
  for (int i = 0; i < 560; ++i) put(plain, In(wardfoldtest::Numbered("p", i, ".txt")), i % 50 == 0 ? 0 : rng.Below(9000));
  const std::pair<const char*, const char*> neverNames[] = {{"setup", ".exe"}, {"LIB", ".DLL"}, {"~scratch", ".tmp"},
                                                            {"boot", ".ini"},  {"run", ".bat"}, {"list", ".lst"}};
  for (int i = 0; i < 120; ++i) {
    put(never, In(wardfoldtest::Numbered(neverNames[i % 6].first, i, neverNames[i % 6].second)), 100 + rng.Below(500));
  }
  fs::create_directory(folder_ / "sub");
  for (int i = 0; i < 20; ++i) put(below, (folder_ / "sub" / (wardfoldtest::Numbered("s", i))).string(), 300);
  fs::create_directory(folder_ / "subdir.doc");

  SetRule({"bob"}, VKR_METHOD_BLOWFISH_CBC);
  EXPECT_EQ(ListState(Folder()), wf::kChangeLabel);  // out of line as soon as the rule changed
  uint32_t calls = 0, lastTotal = 0;
  wf::PassResult r = wf::RunPass(Folder(), wf::kChangeMethod, [&](uint32_t done, uint32_t total) {
    ++calls;
    EXPECT_LE(done, total);
    lastTotal = total;
    return true;
  });
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(r.files, 300u + 560u + 120u + 1u);  // and the rule file
  EXPECT_EQ(r.skipped, 121u);
  EXPECT_EQ(r.encrypted, 560u - 12u);
  EXPECT_EQ(r.inLine, 12u + std::count_if(older.begin(), older.end(), [](auto& p) { return p.second.empty(); }));
  EXPECT_EQ(calls, lastTotal);
  EXPECT_EQ(ListState(Folder()), 0);

  for (auto* group : {&plain, &older}) {
    for (auto& [path, want] : *group) {
      Seen s = Look(path);
      EXPECT_EQ(s.contents, want) << path;
      if (want.empty()) {
        EXPECT_FALSE(s.labelled) << path;
        continue;
      }
      EXPECT_TRUE(s.labelled) << path;
      EXPECT_EQ(s.users, (std::set<std::string>{"alice", "bob"})) << path;
      EXPECT_EQ(s.method, VKR_METHOD_BLOWFISH_CBC) << path;
      EXPECT_EQ(s.dataOffset % 1024, 0u);
    }
  }
  for (auto* group : {&never, &below}) {
    for (auto& [path, want] : *group) EXPECT_EQ(labeltest::ReadAll(path), want) << path;
  }
  EXPECT_TRUE(fs::is_directory(folder_ / "subdir.doc"));
  for (auto& e : fs::directory_iterator(folder_)) {
    EXPECT_NE(e.path().filename().string().rfind("~WFP", 0), 0u) << e.path();
  }

  // A second pass finds everything in line and rewrites nothing.
  wf::PassResult again = wf::RunPass(Folder(), wf::kChangeLabel);
  EXPECT_TRUE(again.complete);
  EXPECT_EQ(again.encrypted + again.reencrypted, 0u);
  EXPECT_EQ(again.bytes, 0u);
}

TEST_F(BulkPassTest, FolderStaysOutOfLineWhileAFileCannotBeBroughtIn) {
  SetRule({}, VKR_METHOD_RC4);
  labeltest::WriteAll(In("mine.txt"), Bytes(100, 'a'));
  ASSERT_TRUE(wf::RunPass(Folder(), wf::kChangeLabel).complete);
  const Bytes before = labeltest::ReadAll(In("mine.txt"));
  // carol gives the folder to herself and bob; alice's file is not hers to open.
  LogOn(carol_, carol_key_);
  SetRule({"bob"}, VKR_METHOD_RC4);
  labeltest::WriteAll(In("hers.txt"), Bytes(50, 'c'));
  wf::PassResult r = wf::RunPass(Folder(), wf::kChangeLabel);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.encrypted, 1u);
  EXPECT_EQ(labeltest::ReadAll(In("mine.txt")), before);
  EXPECT_EQ(ListState(Folder()), wf::kChangeLabel);
  // A stopped pass stays out of line too.
  wf::PassResult stopped = wf::RunPass(Folder(), wf::kChangeMethod, [](uint32_t, uint32_t) { return false; });
  EXPECT_FALSE(stopped.complete);
  EXPECT_EQ(ListState(Folder()), wf::kChangeMethod);
  // alice, the recovery user of carol's rule, finishes it.
  LogOn(alice_, alice_key_);
  EXPECT_TRUE(wf::RunPass(Folder(), wf::kChangeMethod).complete);
  EXPECT_EQ(ListState(Folder()), 0);
  EXPECT_EQ(Look(In("mine.txt")).users, (std::set<std::string>{"bob", "carol"}));
  EXPECT_EQ(Look(In("mine.txt")).contents, Bytes(100, 'a'));
  EXPECT_EQ(Look(In("hers.txt")).contents, Bytes(50, 'c'));
  EXPECT_THROW(wf::RunPass(Folder(), 3), CVKRException);
  EXPECT_THROW(wf::RunPass((root() / "norule").string(), 1), CVKRException);
}

TEST_F(BulkPassTest, RemovingAFolderDecryptsItsFiles) {
  SetRule({"bob"}, VKR_METHOD_DES_CBC);
  orvtest::TestRng rng(3);
  Bytes a = rng.Bytes(10000), b = rng.Bytes(1);
  labeltest::WriteAll(In("a"), a);
  labeltest::WriteAll(In("b"), b);
  ASSERT_TRUE(wf::RunPass(Folder(), wf::kChangeLabel).complete);
  ASSERT_TRUE(Look(In("a")).labelled);
  wf::PassResult r = wf::DecryptFolder(Folder());
  EXPECT_EQ(r.decrypted, 2u);
  EXPECT_EQ(labeltest::ReadAll(In("a")), a);
  EXPECT_EQ(labeltest::ReadAll(In("b")), b);
  tdVKRFILE rule{};
  EXPECT_EQ(QDAUTO_ReadDirectoryRule(Folder().c_str(), &rule), 1);  // the rule file is not touched
  tdVKRVALIDATE v{};
  VKRLabelDestructor(&rule, &v);
}

TEST_F(BulkPassTest, BackgroundAndForegroundEntryPoints) {
  SetRule({"bob"}, VKR_METHOD_RC4);
  labeltest::WriteAll(In("a"), Bytes(5000, 'a'));
  CVKRSecureDirectoryList list;
  tdVKRVALIDATE v{};
  ASSERT_EQ(list.DirInSync(Folder().c_str(), &v), 1);
  EXPECT_EQ(QDAUTO_UpdateFilesInBackground(Folder().c_str(), 3), 0);
  ASSERT_EQ(QDAUTO_UpdateFilesInBackground(Folder().c_str(), wf::kChangeMethod), 1);
  // The folder is out of line from the start until the thread has finished.
  bool inLine = false;
  for (int i = 0; i < 400 && !inLine; ++i) {
    inLine = ListState(Folder()) == 0 && Look(In("a")).labelled;
    if (!inLine) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(inLine);
  EXPECT_EQ(Look(In("a")).contents, Bytes(5000, 'a'));
  SetRule({"carol"}, VKR_METHOD_RC4);
  EXPECT_EQ(QDAUTO_UpdateFilesInForeground(Folder().c_str(), wf::kChangeLabel), 1);
  EXPECT_EQ(ListState(Folder()), 0);
  EXPECT_EQ(Look(In("a")).users, (std::set<std::string>{"alice", "carol"}));
  tdQDAUTOJOB job{};
  job.iChange = 7;
  EXPECT_EQ(QDAUTO_UpdateFilesAfterRuleChange(&job), 0);
}

TEST_F(BulkPassTest, LeftoverTemporariesAreRemovedPlaintextWiped) {
  SetRule({}, VKR_METHOD_RC4);
  labeltest::WriteAll(In("~WFP1a2b.TMP"), Bytes(100, 'p'));
  labeltest::WriteAll(In("~WFPzzzz.TMP"), Bytes(100, 'q'));  // not one of ours
  labeltest::WriteAll(In("doc"), Bytes(10, 'd'));
  ASSERT_TRUE(wf::RunPass(Folder(), wf::kChangeLabel).complete);
  EXPECT_FALSE(fs::exists(In("~WFP1a2b.TMP")));
  EXPECT_TRUE(fs::exists(In("~WFPzzzz.TMP")));
}

// Kills the pass at many moments; after each, every file is whole: under a
// rule it has had, readable by its members, or still the plaintext it was.
TEST_F(BulkPassTest, PassKilledAtAnyMomentLosesNothing) {
  orvtest::TestRng rng(99);
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 16; ++i) {
    Bytes b = rng.Bytes(1 + rng.Below(8000));
    const std::string path = In(wardfoldtest::Numbered("f", i, ".dat"));
    labeltest::WriteAll(path, b);
    files[path] = b;
  }
  struct Rule {
    std::vector<std::string> users;
    uint16_t method;
    std::set<std::string> names;
  };
  const Rule rules[] = {{{"bob"}, VKR_METHOD_RC4, {"alice", "bob"}},
                        {{"carol"}, VKR_METHOD_BLOWFISH_CBC, {"alice", "carol"}}};
  // With `at` > 0 the child kills itself when the pass reports its file
  // number `at`: a moment that does not depend on how fast the machine is.
  auto runChild = [&](uint32_t at = 0) {
    return orvtest::StartChild([&, at] {
      wf::PassProgress progress = [at](uint32_t done, uint32_t) {
        if (at && done >= at) ::kill(::getpid(), SIGKILL);
        return true;
      };
      return wf::RunPass(Folder(), wf::kChangeLabel, progress).complete ? 0 : 3;
    });
  };
  // How long a whole pass takes here, to spread the kills over it.
  SetRule(rules[0].users, rules[0].method);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(orvtest::WaitChild(runChild()), 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();

  constexpr int kMoments = 44;
  int killed = 0;
  for (int moment = 0; moment < kMoments; ++moment) {
    const Rule& rule = rules[(moment + 1) % 2];
    SetRule(rule.users, rule.method);
    // Three moments in four are at a file the pass reports; the fourth is
    // timed, so it can land inside a file's rewrite as well.
    const bool timed = moment % 4 == 0;
    const int pid = runChild(timed ? 0 : static_cast<uint32_t>(moment % 16 + 1));
    if (timed) {
      std::this_thread::sleep_for(std::chrono::microseconds(span * (moment % 8 + 1) / 12 + rng.Below(100)));
      kill(pid, SIGKILL);
    }
    const int rc = orvtest::WaitChild(pid);
    if (rc == 128 + SIGKILL) ++killed;
    for (auto& [path, want] : files) {
      Seen s = Look(path);
      ASSERT_EQ(s.contents, want) << path << " after moment " << moment;
      if (s.labelled) {
        const bool known = (s.users == rules[0].names && s.method == rules[0].method) ||
                           (s.users == rules[1].names && s.method == rules[1].method);
        EXPECT_TRUE(known) << path;
      }
    }
    for (auto& e : fs::directory_iterator(folder_)) {
      const std::string name = e.path().filename();
      // A temporary holds a label and ciphertext, or not even a whole header.
      if (name.rfind("~WFP", 0) == 0) {
        const Bytes raw = labeltest::ReadAll(e.path());
        const bool labelled = raw.size() >= 662 && std::memcmp(raw.data() + 6, "Quorvane RAZOVU", 16) == 0;
        EXPECT_TRUE(labelled || raw.size() < 662) << "plaintext left in " << name;
      }
    }
    // In sync only when every file is under the rule now in force.
    if (ListState(Folder()) == 0) {
      for (auto& [path, want] : files) {
        Seen s = Look(path);
        EXPECT_TRUE(s.users == rule.names && s.method == rule.method) << path << " moment " << moment;
      }
    } else {
      EXPECT_NE(rc, 0);
    }
  }
  EXPECT_GE(killed, 30);
  // The next pass finishes the work.
  wf::PassResult done = wf::RunPass(Folder(), wf::kChangeLabel);
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(ListState(Folder()), 0);
  const Rule& last = rules[kMoments % 2];
  for (auto& [path, want] : files) {
    Seen s = Look(path);
    EXPECT_EQ(s.contents, want);
    EXPECT_EQ(s.users, last.names);
    EXPECT_EQ(s.method, last.method);
  }
  for (auto& e : fs::directory_iterator(folder_)) {
    EXPECT_NE(e.path().filename().string().rfind("~WFP", 0), 0u) << e.path();
  }
}

}  // namespace
