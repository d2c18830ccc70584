// One extraction run over an archive into a destination folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io.h"

namespace orvunz {

constexpr uint32_t kOptionPaths = 0x1;

// Runs the whole extraction; returns the code of the first fatal condition,
// else the last warning met, else kOk.
int Extract(ArchiveFile& archive, OutputFolder& dest, const char* password, uint32_t options);

// The entry name as a path below the destination: '\' and '/' both
// separate, empty and "." components are dropped. Empty when the name is
// absolute, climbs with "..", or holds a NUL byte.
std::optional<RelPath> SafePath(const std::string& name);

}  // namespace orvunz
