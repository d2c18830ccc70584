// orvunz32_extract ARCHIVE DEST [PASSWORD]: one ZIP_Decompress run with
// folder paths, its code as the exit status.
#include <cstdio>

#include "orvunz32.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST [PASSWORD]\n", argv[0]);
    return 64;
  }
  return ZIP_Decompress(argv[1], argv[2], 0, argc == 4 ? argv[3] : nullptr, ZIP_OPT_PATHS);
}
