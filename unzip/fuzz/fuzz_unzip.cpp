// libFuzzer target: a whole extraction run over an in-memory archive.
#include <cstddef>
#include <cstdint>

#include "extract.h"
#include "memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvunz::MemoryArchive archive(data, size);
  orvunz::MemoryFolder dest(false);
  // The password of the protected samples, so their entries get decoded.
  orvunz::Extract(archive, dest, "1234", orvunz::kOptionPaths);
  return 0;
}
