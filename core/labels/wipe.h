// Secure wipe: overwrite a file's bytes in place, commit them to the
// device, then move the file to a meaningless name in its folder and delete
// it there, so that neither its contents nor its name stay behind.
#pragma once

#include <cstdint>
#include <string>

namespace vkr {

// Overwriting modes; any other value only renames and deletes.
inline constexpr uint16_t kWipeOnePass = 2;    // 0x0A
inline constexpr uint16_t kWipeThreePasses = 3;  // 0x0A, 0x05, 0x03

// Raises FileSys (6) with the system's error number as the reason when the
// path is empty or missing (ENOENT), names a directory (EISDIR) or anything
// but a plain file (EINVAL), or the file cannot be renamed, made writable,
// opened or removed; the file is then left as it was, except after a
// failed overwrite, when it is still removed.
void WipeFile(const std::string& path, uint16_t mode);

}  // namespace vkr
