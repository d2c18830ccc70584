// Fuzz target: the fuzz input is the bytes of a labelled file. The label is
// parsed and verified, and when that succeeds every query and change of the
// label object runs on it. CVKRException is the expected refusal; anything
// else (a crash, an over-read, a huge allocation) is a fault.
//
// Run: build/fuzz/fuzz/fuzz_label CORPUS_DIR -max_total_time=600 -rss_limit_mb=2048 -timeout=10
// A starting corpus of valid labels: ORV_FUZZ_LABEL_CORPUS=CORPUS_DIR build/fuzz/fuzz/fuzz_label
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/der.h"
#include "core/crypto/random.h"
#include "core/crypto/rsa_keygen.h"
#include "core/labels/label.h"
#include "core/session/kernel.h"
#include "core/storage/databases.h"
#include "vkr/vkr.h"
#include "../support/fuzz_root.h"

namespace {

vkr::CVKRUser MakeUser(const char* name, uint16_t user_class, uint8_t id, vkr::crypto::RsaKeyHandle* key) {
  vkr::CVKRUser user;
  user.SetName(name);
  user.m_userId.bytes.fill(id);
  user.m_class.Set(user_class);
  user.m_creation.Set(3501);
  *key = vkr::crypto::GenerateRsaKey(512, vkr::crypto::SessionRandom());
  user.m_publicKey = vkr::crypto::EncodePublicKeyBer(**key);
  return user;
}

void MakeWorkstation() {
  tdVKRVALIDATE v{};
  VKRInit(&v);
  vkr::crypto::RsaKeyHandle alice_key, bob_key;
  static vkr::CVKRUser alice = MakeUser("alice", VKR_CLASS_PRIMARY, 0x41, &alice_key);
  vkr::CVKRUser bob = MakeUser("bob", VKR_CLASS_SECONDARY, 0x42, &bob_key);
  vkr::Kernel().SetCurrentUser(alice, alice_key, alice_key);
  for (auto kind : {vkr::DatabaseKind::kConfig, vkr::DatabaseKind::kUser, vkr::DatabaseKind::kMini,
                    vkr::DatabaseKind::kHistory, vkr::DatabaseKind::kDeleteList}) {
    auto* db = dynamic_cast<vkr::CVKRDB*>(vkr::Kernel().Database(kind));
    if (!db || !db->Create(&v)) std::abort();
  }
  vkr::UserDatabase().SaveUser(alice);
  vkr::UserDatabase().SaveUser(bob);
  for (auto kind : {vkr::DatabaseKind::kConfig, vkr::DatabaseKind::kUser, vkr::DatabaseKind::kMini,
                    vkr::DatabaseKind::kHistory, vkr::DatabaseKind::kDeleteList}) {
    auto* db = dynamic_cast<vkr::CVKRDB*>(vkr::Kernel().Database(kind));
    db->Close(&v);
    if (!db->Open(&v)) std::abort();
  }
}

void Save(const std::string& path, vkr::CVKRLabel& label, size_t contents) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  label.Write(path, -1);
  auto header = label.Info();
  std::filesystem::resize_file(path, vkr::LoadLE32(header.data()) + contents);
}

void WriteCorpus(const std::string& dir) {
  std::filesystem::create_directories(dir);
  vkr::CVKRLabel plain;
  plain.New();
  Save(dir + "/new.lbl", plain, 0);
  Save(dir + "/contents.lbl", plain, 100);
  plain.AddUser("bob");
  Save(dir + "/two_users.lbl", plain, 10);
  plain.SetType(3202);
  plain.SetFileName("rule");
  Save(dir + "/rule.lbl", plain, 0);
}

void Exercise(const uint8_t* data, size_t size) {
  vkr::CVKRLabel label;
  try {
    label.Parse({data, size}, size, true);
  } catch (const CVKRException& e) {
    // A readable label whose writer is unknown is still used by callers.
    if (e.Code() != VKR_BADSIGNATURE || e.Reason() != 2009) return;
  }
  auto step = [](auto&& f) {
    try {
      f();
    } catch (const CVKRException&) {
    }
  };
  uint8_t buffer[2000];
  step([&] { label.CheckCurrentUserMember(); });
  step([&] { label.UserCount(); });
  step([&] { label.ListIdentifiers(buffer, sizeof buffer); });
  step([&] { label.ListNames(buffer, sizeof buffer); });
  step([&] { label.UserInfo("alice"); });
  step([&] { label.Keys(); });
  step([&] { label.AddUser("bob"); });
  step([&] { label.DeleteUser("alice"); });
  step([&] { label.Info(); });
  step([&] { label.SetType(3202); });
  step([&] { label.SetType(3201); });
  step([&] { label.Info(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvfuzz::UseTemporaryRoot("orvfuzzlabel");
  MakeWorkstation();
  if (const char* corpus = std::getenv("ORV_FUZZ_LABEL_CORPUS")) {
    WriteCorpus(corpus);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;  // a label is at most 662 + 2 x 65535 bytes
  Exercise(data, size);
  return 0;
}
