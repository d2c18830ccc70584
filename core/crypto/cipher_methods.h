// The method table: flags and names of the cipher method numbers.
#pragma once

#include <cstdint>

#include "vkr/vkr.h"

namespace vkr::crypto {

// Fills info for method; an undefined number gets all flags 0 and number 1000.
void DescribeMethod(uint16_t method, tdVKRMETHODINFO& info);
bool MethodAvailable(uint16_t method);
// Export-strength methods (1012, 1013) are not full strength.
bool MethodFullStrength(uint16_t method);

}  // namespace vkr::crypto
