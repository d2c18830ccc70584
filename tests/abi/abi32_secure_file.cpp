// Compiled with -m32 (and natively): the caller-allocated secure-file object
// keeps its size of 1095 bytes with 32-bit pointers; the header's own
// assertions check every field offset.
#include "vkr/vkr.h"

static_assert(sizeof(void*) != 4 || sizeof(CVKRSecureFile) == 1095, "CVKRSecureFile: 1095 bytes on 32 bits");
static_assert(sizeof(tagCryptProgress) == 18, "tagCryptProgress");
