// Creation of a workstation's security kernel from the installation record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkr {

// The installation record as the library reads it (55953 bytes).
namespace install {
inline constexpr size_t kSize = 55953;
inline constexpr size_t kFirstName = 0;          // 100, text
inline constexpr size_t kFirstPassword = 100;    // 256, text
inline constexpr size_t kImportFirst = 356;
inline constexpr size_t kImportSuper = 358;
inline constexpr size_t kMinLength = 360;
inline constexpr size_t kMaxLife = 362;
inline constexpr size_t kMinLife = 364;
inline constexpr size_t kHistory = 366;
inline constexpr size_t kRights = 368;
inline constexpr size_t kGuestLogons = 370;
inline constexpr size_t kKeySize = 372;
inline constexpr size_t kTimeout = 380;
inline constexpr size_t kCaseSensitive = 382;
inline constexpr size_t kMixedRule = 384;
inline constexpr size_t kAlphaRule = 386;
inline constexpr size_t kSwitchH = 388;
inline constexpr size_t kSwitchD = 390;
inline constexpr size_t kAuditing = 392;
inline constexpr size_t kConsoleReport = 394;
inline constexpr size_t kConsoleKey = 396;       // 2048
inline constexpr size_t kCreateConsole = 2444;
inline constexpr size_t kOtpKey = 2446;          // 2048
inline constexpr size_t kCreateOtp = 4494;
inline constexpr size_t kSecondaryCount = 4496;
inline constexpr size_t kKeyListCount = 4498;
inline constexpr size_t kFirstExport = 4500;      // 4096
inline constexpr size_t kSuperExport = 8596;      // 4096
inline constexpr size_t kSecondaryExports = 12692;  // 5 x 4096
inline constexpr size_t kKeyListExports = 33172;    // 5 x 4096
inline constexpr size_t kMessages = 53652;          // 6 x 256
inline constexpr size_t kMessageSize = 256;
inline constexpr size_t kConfigText = 55188;        // 255
inline constexpr size_t kRootDirectory = 55443;     // 255
inline constexpr size_t kProductDirectory = 55698;  // 255
inline constexpr size_t kTextField = 255;
inline constexpr size_t kKeyField = 2048;
static_assert(kProductDirectory + kTextField == kSize);
static_assert(kKeyListExports + 5 * 4096 == kMessages);
static_assert(kMessages + 6 * kMessageSize == kConfigText);
}  // namespace install

// Every check that can be made is made before anything is written: a
// refused creation leaves an existing workstation as it was. The export
// records of the users to import are read within their 4096-byte fields;
// their signers are no users of a workstation being created, so their
// signatures are not checked. A record whose framing holds no user:
// NotFound (10) with the record's offset as reason. More than five users of a kind: BadCount
// (8) with the offset of the count as reason; a super-user record of
// another class: DupSuper (23).
void CreateNewKernel(const uint8_t* record);

}  // namespace vkr
