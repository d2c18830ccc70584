// Where key generation and padding take their random bytes from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkr::crypto {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Fill(uint8_t* out, size_t n) = 0;
};

}  // namespace vkr::crypto
