// The archive and the destination on the host file system. Every system
// call of the library is in posix_io.cpp.
#pragma once

#include <memory>
#include <string>

#include "io.h"

namespace orvunz {

// Opens the archive read-only with a shared lock (others may not write it
// meanwhile). Null and *code = kOpenError on failure.
std::unique_ptr<ArchiveFile> OpenArchive(const char* path, int* code);

// The destination folder. Output never leaves it: components are created
// and opened one by one without following symbolic links, and an output that
// is the archive itself is refused.
std::unique_ptr<OutputFolder> OpenDestination(const std::string& path, const ArchiveFile& archive);

}  // namespace orvunz
