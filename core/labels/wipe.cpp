#include "core/labels/wipe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/exception.h"
#include "core/labels/label.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/root.h"

namespace vkr {
namespace {

constexpr size_t kBlock = size_t{1} << 20;

[[noreturn]] void RaiseFile(int err) { Raise(VKR_FILESYS, static_cast<uint16_t>(err)); }

[[noreturn]] void RaiseFile(const orv::FileError& e) {
  RaiseFile(e.os_error() > 0 ? e.os_error() : EIO);
}

// Moves the file to "~TCH%04x.BAK" in its folder, the counter starting from
// the tick count and moving on past names that are taken.
std::string RenameAside(const std::string& path) {
  const orv::SplitPathResult parts = orv::SplitPath(path);
  const std::string dir = parts.dir.empty() ? std::string() : parts.dir + (parts.dir == "/" ? "" : "/");
  unsigned counter = orv::TickCount() & 0xFFFFu;
  for (unsigned tries = 0; tries <= 0xFFFFu; ++tries, counter = (counter + 1) & 0xFFFFu) {
    char name[16];
    std::snprintf(name, sizeof name, "~TCH%04x.BAK", counter);
    const std::string aside = dir + name;
    try {
      orv::Rename(path, aside);
      return aside;
    } catch (const orv::FileError& e) {
      if (e.os_error() != EEXIST) RaiseFile(e);
    }
  }
  RaiseFile(EEXIST);
}

// Writes the pass values over every byte, block by block. With several
// passes each is committed before the next, so that the device sees them all.
void Overwrite(orv::File& file, uint16_t mode) {
  static constexpr uint8_t kOne[] = {0x0A};
  static constexpr uint8_t kThree[] = {0x0A, 0x05, 0x03};
  const uint8_t* passes = mode == kWipeThreePasses ? kThree : kOne;
  const size_t count = mode == kWipeThreePasses ? 3 : 1;
  const uint64_t length = file.Length();
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, kBlock)));
  for (uint64_t at = 0; at < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length - at, kBlock));
    for (size_t p = 0; p < count; ++p) {
      std::memset(buffer.data(), passes[p], n);
      file.WriteAt(at, buffer.data(), n);
      if (count > 1) file.Flush();
    }
    at += n;
  }
  file.Flush();
}

}  // namespace

void WipeFile(const std::string& path, uint16_t mode) {
  ScopedFileOverride pass(path);
  if (path.empty()) RaiseFile(ENOENT);
  switch (orv::KindOf(path)) {
    case orv::EntryKind::kFile: break;
    case orv::EntryKind::kMissing: RaiseFile(ENOENT);
    case orv::EntryKind::kDirectory: RaiseFile(EISDIR);
    default: RaiseFile(EINVAL);  // a link, a device, a pipe: never written through
  }
  // Moving it aside first proves that the name can go before any byte is
  // changed: a file that cannot be removed is left whole.
  const std::string aside = RenameAside(path);
  auto putBack = [&] {
    try {
      orv::Rename(aside, path);
    } catch (const orv::FileError&) {
      // The file stays under the temporary name; the caller gets the first error.
    }
  };
  uint32_t attributes = 0;
  try {
    attributes = orv::GetAttributes(aside);
    if (attributes & orv::kAttrReadOnly) orv::SetAttributes(aside, attributes & ~orv::kAttrReadOnly);
  } catch (const orv::FileError& e) {
    putBack();
    RaiseFile(e);
  }
  if (mode == kWipeOnePass || mode == kWipeThreePasses) {
    orv::File file;
    try {
      file.Open(aside, orv::File::Access::kReadWrite, orv::File::Disposition::kOpenExisting,
                orv::File::Share::kDenyWrite);
    } catch (const orv::FileError& e) {
      try {
        if (attributes & orv::kAttrReadOnly) orv::SetAttributes(aside, attributes);
      } catch (const orv::FileError&) {
      }
      putBack();
      RaiseFile(e);
    }
    try {
      Overwrite(file, mode);
      file.Close();
    } catch (const orv::FileError& e) {
      // Part of the contents is gone already: finish the removal, then report.
      file = orv::File();
      try {
        orv::Remove(aside);
      } catch (const orv::FileError&) {
      }
      RaiseFile(e);
    }
  }
  try {
    orv::Remove(aside);
    const orv::SplitPathResult parts = orv::SplitPath(aside);
    orv::FlushDirectory(parts.dir.empty() ? "." : parts.dir);
  } catch (const orv::FileError& e) {
    RaiseFile(e);
  }
}

}  // namespace vkr
