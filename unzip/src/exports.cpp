// The library's four entry points.
#include <new>

#include "error.h"
#include "extract.h"
#include "orvunz32.h"
#include "posix_io.h"

extern "C" {

int ZIP_Decompress(const char* archive, const char* destination, uintptr_t reserved,
                   const char* password, uint32_t options) {
  (void)reserved;  // kept for callers that pass it; nothing uses it
  try {
    int code = orvunz::kOk;
    // OpenArchive reports its failure through code; a null file returns that code before any
    // destination is opened.
    std::unique_ptr<orvunz::ArchiveFile> file = orvunz::OpenArchive(archive, &code);
    if (!file) return code;
    std::unique_ptr<orvunz::OutputFolder> dest =
        orvunz::OpenDestination(destination ? destination : "", *file);
    return orvunz::Extract(*file, *dest, password, options);
  } catch (const std::bad_alloc&) {
    return orvunz::kNoMemory;
  } catch (...) {
    return orvunz::kOtherError;
  }
}

uint32_t ZipGetVersion(void) { return 0x410; }

int32_t ZipRegister(void) { return 0; }

void ZipUnRegister(void) {}

}  // extern "C"
