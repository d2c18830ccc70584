// libFuzzer target: one decoder on raw compressed bytes (see RunMethodInput).
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= orvunz::kMaxFuzzInput) orvunz::RunMethodInput(data, size);
  return 0;
}
