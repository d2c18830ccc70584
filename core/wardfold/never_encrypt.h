// The never-encrypt list: the built-in patterns plus those of "NEVERENC.DAT",
// and the never-decrypt table of "NEVERDEC.DAT" that the driver gets. Both
// files share one format: a 12-byte header ("TORVHDRSG", NUL, u16 count)
// and 263-byte entries (u16 checksum, 261-byte name), each block enciphered
// on its own with RC4 (method 1002) under a fixed key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::neverenc {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMagicSize = 10;
inline constexpr size_t kCount = 10;  // u16
inline constexpr size_t kEntrySize = 263;
inline constexpr size_t kChecksum = 0;  // u16
inline constexpr size_t kName = 2;
inline constexpr size_t kNameSize = 261;
static_assert(kMagicSize + 2 == kHeaderSize);
static_assert(kName + kNameSize == kEntrySize);
inline constexpr char kMagic[kMagicSize] = "TORVHDRSG";
inline constexpr uint8_t kKey[15] = {'Z', 'q', '8', '!', 'L', 'm', '3', '#', 'R', 't', '6', '$', 'W', 'p', '0'};
inline constexpr uint16_t kChecksumStart = 0x20E5;

inline constexpr const char* kNeverEncryptFile = "NEVERENC.DAT";
inline constexpr const char* kNeverDecryptFile = "NEVERDEC.DAT";

inline constexpr size_t kDecryptSlots = 10;
using DecryptTable = std::array<char, kDecryptSlots * kNameSize>;

// The 16-bit sum of the bytes, from 0x20E5.
uint16_t Checksum(const uint8_t* p, size_t n);
// Enciphers or deciphers one block in place (RC4 is its own inverse): a
// fresh keystream from the key, the first 20 bytes discarded.
void CipherBlock(uint8_t* p, size_t n, const uint8_t* key = kKey, size_t keyLength = sizeof kKey);

// A list file holding the names, each block enciphered. Names longer than
// 260 bytes or more than 65535 names: Validate.
std::vector<uint8_t> EncodeListFile(const std::vector<std::string>& names);
// The names of a list file, at most maxNames of them (the rest are not
// read). False for a wrong magic or a file cut short; entries whose
// checksum is wrong are skipped.
bool ParseListFile(std::span<const uint8_t> bytes, size_t maxNames, std::vector<std::string>* names);

// Whole-text wildcard match, case as given: '*', '?', sets with ranges and
// negation, '\' escapes. A malformed pattern matches nothing.
bool WildcardMatch(std::string_view pattern, std::string_view text);

// The patterns compiled for testing paths.
class PatternSet {
 public:
  // False for a pattern that cannot be kept (empty, or too long).
  bool Add(std::string_view pattern);
  // Folders compare exactly; names and extensions without regard to case.
  bool Matches(std::string_view path) const;
  size_t size() const { return patterns_.size(); }

  // The patterns that always apply: system and program files and the
  // product's own files, the folder rule file among them.
  static const std::vector<std::string>& BuiltIn();
  static PatternSet WithBuiltIn();

 private:
  struct Pattern {
    uint16_t kind;       // 1 name, 2 folder and name, 3 extension, 4 folder and extension
    std::string folder;  // kinds 2 and 4
    std::string text;    // upper case: the name pattern or the extension pattern
  };
  std::vector<Pattern> patterns_;
};

// The patterns of "NEVERENC.DAT" and the names of "NEVERDEC.DAT" in the
// product directory; a missing file is created empty. False when a file
// cannot be read or is damaged (what was read before the damage is kept).
bool ReadNeverEncryptFile(std::vector<std::string>* patterns);
bool ReadNeverDecryptFile(std::vector<std::string>* apps);
// Replaces a list file through a temporary and tells the driver to reload.
void WriteListFile(const char* name, const std::vector<std::string>& names);

// The built-in patterns and those of the file, as one set. `fileOk` tells
// whether the file was read.
PatternSet LoadPatterns(bool* fileOk = nullptr);

// The process-wide list behind QDAUTO_FileOnNeverEncryptList: rebuilt when
// the driver says the lists changed (and every time without a driver).
// The built-in patterns apply even when the file cannot be read.
bool FileOnList(std::string_view path);
// 1 built, 2 the list files could not be read (the built-in patterns stand).
int BuildList();
void ShutdownList();

// The table last handed to the driver.
DecryptTable CurrentDecryptTable();

}  // namespace vkr::neverenc
