// Fuzz target: the fuzz input is a user export record handed to the
// import, with and without the signature check, on a workstation made at
// start-up (alice logged on, bob added). A user that gets in is deleted
// again, so every input meets the same workstation. CVKRException is the
// expected refusal; anything else is a fault.
//
// Run: build/fuzz/fuzz/fuzz_import CORPUS_DIR -max_total_time=1800 -timeout=20
// A starting corpus of bob's export records: ORV_FUZZ_IMPORT_CORPUS=DIR build/fuzz/fuzz/fuzz_import
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/accounts/kernel_creation.h"
#include "core/accounts/transfer.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "../support/fuzz_workstation.h"
#include "vkr/vkr.h"

namespace {

constexpr size_t kPayloadName = 28;

void WriteCorpus(const std::string& dir) {
  for (int with_key = 0; with_key < 2; ++with_key) {
    tdVKRTRANSFER t{};
    std::memcpy(t.szName, "bob", 3);
    t.bPrivateKey = static_cast<uint16_t>(with_key);
    std::vector<uint8_t> record(VKR_TRANSFER_RECORD_SIZE);
    tdVKRVALIDATE v{};
    if (!VKRUserExport(&t, record.data(), nullptr, &v)) orvfuzz::SetUpFailed("fuzz_import", "export");
    const size_t used = vkr::LoadLE32(record.data() + 4);
    std::ofstream out(dir + (with_key ? "/bob-key" : "/bob"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(used));
  }
}

// The signer and the built-in users stay as they are.
bool Protected(const uint8_t* record) {
  char name[101] = {};
  std::memcpy(name, record + kPayloadName, 100);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::strcmp(name, "ALICE") == 0 || std::strncmp(name, "VKR_", 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvfuzz::UseTemporaryRoot("orvfuzzimport");
  tdVKRVALIDATE status{};
  VKRInit(&status);  // no databases yet
  orvfuzz::MakeAliceAndBob("fuzz_import", VKR_RIGHT_SET_PASSWORD);
  if (const char* corpus = std::getenv("ORV_FUZZ_IMPORT_CORPUS")) {
    WriteCorpus(corpus);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > VKR_TRANSFER_RECORD_SIZE) return 0;
  std::vector<uint8_t> record(VKR_TRANSFER_RECORD_SIZE, 0);
  if (size) std::memcpy(record.data(), data, size);
  try {
    vkr::SummariseExportRecord(record.data(), size);
  } catch (const CVKRException&) {
  }
  try {
    vkr::DecodeExportRecord(record.data(), size);
  } catch (const CVKRException&) {
  }
  if (Protected(record.data())) return 0;
  static const uint16_t kClasses[] = {VKR_CLASS_SECONDARY, VKR_CLASS_KEYLIST, VKR_CLASS_GUEST};
  for (uint16_t accept = 0; accept < 2; ++accept) {
    tdVKRTRANSFER t{};
    t.iClass = kClasses[size % 3];
    t.bAcceptUnsigned = accept;
    t.lRights = static_cast<uint32_t>(size);
    tdVKRVALIDATE v{};
    if (VKRUserImport(&t, record.data(), &v)) {
      char name[101] = {};
      std::memcpy(name, record.data() + kPayloadName, 100);
      tdVKRVALIDATE d{};
      VKRUserDelete(name, &d);
    }
  }
  return 0;
}
