/*
 * Maps errno values onto file-error causes and throws them as FileError, keeping the cause, the
 * raw errno and the path together; codes not listed fall to kGeneric and zero to kNone.
 */
#include <cerrno>

#include "platform/file.h"

namespace orv {

FileCause CauseFromErrno(int err) {
  switch (err) {
    case 0: return FileCause::kNone;
    case ENOENT:
    case ENXIO:
    case ENODEV: return FileCause::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return FileCause::kBadPath;
    case EMFILE:
    case ENFILE: return FileCause::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR: return FileCause::kAccessDenied;
    case EBADF:
    case ESTALE: return FileCause::kInvalidFile;
    case EBUSY: return FileCause::kRemoveCurrentDir;
    case EMLINK: return FileCause::kDirectoryFull;
    case ESPIPE:
    case EOVERFLOW: return FileCause::kBadSeek;
    case EIO: return FileCause::kHardIO;
    case ETXTBSY: return FileCause::kSharingViolation;
    case EWOULDBLOCK:
    case EDEADLK:
    case ENOLCK: return FileCause::kLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileCause::kDiskFull;
    default: return FileCause::kGeneric;
  }
}

void ThrowFileError(const std::string& path, int err) {
  // Any negative err means read errno here, so callers that saved errno before further calls pass
  // it in instead.
  if (err < 0) err = errno;
  throw FileError(CauseFromErrno(err), err, path);
}

}  // namespace orv
