// libFuzzer target: the log reader and verifier over arbitrary bytes, and the
// boot audit file carried into a log and cleared.
//   byte 0 = 0: the bytes as a whole log file, checked with a fixed key
//   byte 0 = 1: the bytes after a valid header, so the records are reached
//   byte 0 = 2: the bytes as a boot audit file, moved into a log and cleared
//   otherwise: the bytes as boot audit data
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boot.h"
#include "log_format.h"
#include "log_io.h"
#include "orvaudit.h"

namespace {

const orvaudit::fmt::Key& FixedKey() {
  static const orvaudit::fmt::Key key = [] {
    orvaudit::fmt::Key k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA0 + i);
    return k;
  }();
  return key;
}

const std::string& WorkDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_audit.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    return std::string(d);
  }();
  return dir;
}

void Walk(const uint8_t* data, size_t size) {
  orvaudit::io::MemorySource with_key(data, size);
  orvaudit::io::Walk(with_key, &FixedKey(), nullptr);
  orvaudit::io::MemorySource plain(data, size);
  orvaudit::io::Walk(plain, nullptr, [](const orvaudit::Record& r) { return r.text.size() < 100000; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode == 0) {
    Walk(data, size);
  } else if (mode == 1) {
    const auto h = orvaudit::fmt::EncodeHeader(1, 2, FixedKey());
    std::vector<uint8_t> log(h.begin(), h.end());
    log.insert(log.end(), data, data + size);
    Walk(log.data(), log.size());
  } else if (mode == 2) {
    const std::string boot = WorkDir() + "/boot";
    const std::string log = WorkDir() + "/log.olg";
    if (FILE* f = std::fopen(boot.c_str(), "wb")) {
      if (size) std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    orvaudit::MoveBootAudit(boot, log, false);
    orvaudit::ClearBootAudit(boot);
    orvaudit::VerifyLog(log);
    unlink(log.c_str());
  } else {
    orvaudit::ParseBootData(data, size);
  }
  return 0;
}
