// Reading the boot audit file's data into records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvaudit.h"

namespace orvaudit {

std::vector<Record> ParseBootData(const uint8_t* p, size_t n);

}  // namespace orvaudit
