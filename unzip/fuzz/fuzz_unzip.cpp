// libFuzzer target: a whole extraction run over an in-memory archive.
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= orvunz::kMaxFuzzInput) orvunz::RunArchiveInput(data, size);
  return 0;
}
