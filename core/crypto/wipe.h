// Clearing key material so that freed memory does not keep it.
#pragma once

#include <cstddef>

namespace vkr::crypto {

inline void Wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

}  // namespace vkr::crypto
