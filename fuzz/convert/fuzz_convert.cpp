// Fuzz target: the converter's record methods and its file conversion. The
// first input byte picks the record method (low three bits), the target
// capacity (bit 3: a short target) and whether the rest is converted as a
// whole database file instead (bit 7). The record sits in a buffer of
// exactly its own size, so that any read past it is caught.
//
// Run: build/fuzz/fuzz/fuzz_convert CORPUS_DIR -max_total_time=1800 -timeout=10
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/src/file_convert.h"
#include "convert/src/record_convert.h"
#include "core/base/coding.h"
#include "platform/file.h"

namespace {

using orvconv::RecordKind;

constexpr RecordKind kKinds[5] = {RecordKind::kUser, RecordKind::kMini, RecordKind::kConfig,
                                  RecordKind::kDeleteList, RecordKind::kHistory};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

const std::string& Folder() {
  static const std::string folder = [] {
    // A memory file system where there is one: every conversion forces its
    // files to the disk.
    char shm[] = "/dev/shm/fuzz_convert.XXXXXX";
    char tmp[] = "/tmp/fuzz_convert.XXXXXX";
    const char* dir = ::mkdtemp(shm);
    if (!dir) dir = ::mkdtemp(tmp);
    Check(dir != nullptr, "temporary folder");
    return std::string(dir) + "/";
  }();
  return folder;
}

void ConvertAsFile(RecordKind kind, const uint8_t* data, size_t size) {
  const std::string& folder = Folder();
  {
    orv::File f(folder + "FUZZ.ORV", orv::File::Access::kWrite, orv::File::Disposition::kCreateAlways,
                 orv::File::Share::kDenyNone);
    if (size) f.WriteAt(0, data, size);
  }
  orvconv::SetReport report;
  orv::HRESULT hr = orvconv::ConvertFile(kind, folder, "FUZZ.ORV", "FUZZ.V16", &report);
  Check(hr == orv::S_OK || hr == vkr::VKRCONV_E_FILE, "file result");
  Check(!orv::Exists(folder + "CVT.ORV"), "temporary left behind");
  if (hr == orv::S_OK) {
    Check(orv::Exists(folder + "FUZZ.V16"), "backup kept");
    orv::Remove(folder + "FUZZ.V16");
  }
  orv::Remove(folder + "FUZZ.ORV");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const RecordKind kind = kKinds[(selector & 7) % 5];
  ++data;
  --size;
  if (selector & 0x80) {
    ConvertAsFile(kind, data, size);
    return 0;
  }
  if (size > 8192) size = 8192;
  std::vector<uint8_t> source(data, data + size);
  const size_t capacity = (selector & 8) ? 600 : 8192;
  std::vector<uint8_t> target(capacity, 0xEE);
  uint16_t target_size = static_cast<uint16_t>(capacity);
  orv::HRESULT hr =
      orvconv::ConvertRecord(kind, static_cast<uint16_t>(size), source.data(), &target_size, target.data());
  if (hr != orv::S_OK) {
    for (uint8_t b : target) Check(b == 0xEE, "target left alone on a refusal");
    return 0;
  }
  Check(target_size <= capacity && target_size >= 28, "size within the target");
  Check(vkr::LoadLE32(target.data()) == target_size && vkr::LoadLE32(target.data() + 4) == target_size,
        "slot and data length");
  Check(vkr::LoadLE16(target.data() + 14) == 1 && vkr::LoadLE16(target.data() + 16) == 7, "version 1.7");
  const uint32_t s = vkr::LoadLE32(target.data() + 22);
  if (vkr::LoadLE16(source.data() + 16) == 6) {
    Check(12 + size_t{s} + 222 <= target_size, "signer block inside the record");
    Check(size_t{s} + 234 + vkr::LoadLE16(target.data() + 12 + s + 220) == target_size, "lengths agree");
  }
  return 0;
}
