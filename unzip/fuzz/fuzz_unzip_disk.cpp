// libFuzzer target: a whole extraction run onto a real temporary folder
// with links in it; aborts when anything outside the destination changes or
// a temporary output is left behind.
#include <cstdio>
#include <cstdlib>

#include "disk_box.h"
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvunz::DiskBox box;  // removed with everything in it at exit
  if (!box.ok()) std::abort();
  if (size > orvunz::kMaxFuzzInput) return 0;
  std::string fault;
  box.Run(data, size, &fault);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
