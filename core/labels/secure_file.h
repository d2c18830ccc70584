// Encrypting and decrypting files in place (CVKRSecureFile, declared in
// vkr.h), the journal that makes each operation survive a killed process,
// and the recovery step that finishes or undoes an operation cut off.
//
// An operation on "f" in folder D keeps, while it runs:
//   D/~ENCxxxx.BAK  (encryption: the plaintext)  or  D/~DECxxxx.BAK (the ciphertext)
//   D/~ENCxxxx.JNL / D/~DECxxxx.JNL: the journal, held with an exclusive
//     share lock for the whole operation, naming "f" and a phase.
// Phase 1 (begun): the result under "f", if any, is not whole; the backup
// is the truth. Phase 2 (done): the result under "f" has been forced to the
// disk with its folder entry; the backup is only to be removed. The phase
// turns to 2 only after that flush and is itself forced to the disk before
// the backup is touched, so a power cut never leaves both copies spoiled.
// A journal whose lock is held belongs to a running operation and is left
// alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/labels/label.h"

namespace vkr {

// The folder layer's answers: a folder's rule label and the driver's
// automatic-encryption flag of a path. Until one is installed no folder
// has a rule.
class FolderRules {
 public:
  virtual ~FolderRules() = default;
  // Reads the rule of `folder` into `label`; false when it has none.
  virtual bool ReadRule(const std::string& folder, CVKRLabel& label) = 0;
  // The driver's automatic-encryption flag for the path; 1 when it does not answer.
  virtual uint32_t AutoEncrypt(const std::string& path) = 0;
};
void InstallFolderRules(FolderRules* rules);

// Whether the name part of a path is one of the reserved device names.
bool IsDeviceName(std::string_view path);

struct RecoveryCounts {
  uint32_t restored = 0;  // originals put back from their backup
  uint32_t finished = 0;  // finished results whose backup was removed
  uint32_t busy = 0;      // operations still running elsewhere, left alone
};

// Finishes or undoes the operations of a folder that were cut off (see
// above). Raises FileSys (6) with the system's error when the folder cannot
// be read or a step fails; the other journals are still dealt with first.
// A journal that cannot be understood is left in place, with its backup;
// one cut off before its header was written, with no backup, is removed.
RecoveryCounts RecoverFolder(const std::string& folder);

// The journal's byte layout (little-endian), for tests and tools.
namespace journal {
inline constexpr char kMagic[8] = {'O', 'R', 'V', 'J', 'N', 'L', 1, 0};
inline constexpr size_t kOperation = 8;   // u8: 'E' encryption, 'D' decryption
inline constexpr size_t kPhase = 9;       // u8: 1 begun, 2 done
inline constexpr size_t kAttributes = 12;  // u32: the file's attributes before
inline constexpr size_t kNameLength = 16;  // u32
inline constexpr size_t kName = 20;        // the file's name in its folder
inline constexpr size_t kMaxName = 4096;
inline constexpr uint8_t kBegun = 1;
inline constexpr uint8_t kDone = 2;
}  // namespace journal

}  // namespace vkr
