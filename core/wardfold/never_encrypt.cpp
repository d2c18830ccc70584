/*
 * Implements the shared list-file format, a wildcard matcher and the process-wide never-encrypt
 * list. LoadFile reads a list file, creating a missing one empty. ParseListFile deciphers it block
 * by block and checks each entry's checksum, while EncodeListFile and WriteListFile produce and
 * replace files through a temporary. PatternSet::Add splits each pattern into folder and name and
 * classifies it, and Matches tests paths through WildcardMatch. The cached PatternSet and the
 * decrypt table share g_mutex: FileOnList discards the cache when the driver's reload flag is set
 * or cannot be read, and BuildLocked rebuilds both and sends the table to the driver.
 */
#include "core/wardfold/never_encrypt.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/rc4.h"
#include "core/wardfold/wardfold_host.h"
#include "platform/file.h"
#include "platform/root.h"
#include "platform/text_case.h"
#include "vkr/vkr.h"

namespace vkr::neverenc {

namespace {

// Writing and reading must discard the same number of bytes. With another value, existing files
// decipher to a wrong magic, and ParseListFile rejects them.
constexpr size_t kRc4Discard = 20;
// The largest count the u16 header field can hold, so EncodeListFile's count always fits.
constexpr size_t kMaxNames = UINT16_MAX;
// 12 + 65535 × 263 = 17,235,717 bytes. LoadFile never reads more than this.
constexpr uint64_t kMaxFileBytes = kHeaderSize + kMaxNames * kEntrySize;
constexpr uint16_t kFieldName = 83;

// ---- Wildcards ------------------------------------------------------------

struct Token {
  enum Kind : uint8_t { kLiteral, kOne, kStar, kSet } kind = kLiteral;
  char c = 0;
  size_t min = 0;  // kStar: characters it must cover
  bool negate = false;
  std::vector<std::pair<char, char>> ranges;  // kSet

  static Token Of(Kind kind, char c = 0, size_t min = 0) {
    Token t;
    t.kind = kind;
    t.c = c;
    t.min = min;
    return t;
  }

  // A star never matches a single character here; WildcardMatch handles stars before it calls
  // this. Set bounds compare as unsigned bytes, so characters above 0x7F order correctly.
  bool Matches(char x) const {
    switch (kind) {
      case kLiteral: return x == c;
      case kOne: return true;
      case kSet: {
        const auto u = static_cast<unsigned char>(x);
        bool in = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
          return u >= static_cast<unsigned char>(r.first) && u <= static_cast<unsigned char>(r.second);
        });
        // negate flips membership: [!a-c] matches 'd' but not 'b'.
        return in != negate;
      }
      case kStar: return false;
    }
    return false;
  }
};

// False for a malformed pattern.
bool Tokenise(std::string_view p, std::vector<Token>* out) {
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '*' || c == '?') {
      size_t stars = 0, ones = 0;
      while (i < p.size() && (p[i] == '*' || p[i] == '?')) (p[i++] == '*' ? stars : ones)++;
      if (stars) {
        out->push_back(Token::Of(Token::kStar, 0, ones));
      } else {
        for (size_t k = 0; k < ones; ++k) out->push_back(Token::Of(Token::kOne));
      }
      continue;
    }
    if (c == '\\') {
      // A trailing backslash escapes nothing and makes the pattern malformed.
      if (i + 1 >= p.size()) return false;
      out->push_back(Token::Of(Token::kLiteral, p[i + 1]));
      i += 2;
      continue;
    }
    if (c == '[') {
      Token t = Token::Of(Token::kSet);
      ++i;
      // '!' or '^' negates the set only directly after '['.
      if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        t.negate = true;
        ++i;
      }
      bool closed = false;
      while (i < p.size()) {
        char a = p[i];
        // A ']' in first position closes the set at once, so "[]" ends up with no ranges and is
        // rejected below.
        if (a == ']') {
          closed = true;
          ++i;
          break;
        }
        if (a == '\\') {
          if (i + 1 >= p.size()) return false;
          a = p[++i];
        }
        ++i;
        char b = a;
        // A '-' just before ']' is literal: "[a-]" holds the ranges a..a and -..-.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
          b = p[i + 1];
          if (b == '\\') {
            // An escaped range end consumes three characters: "[a-\z]" gives a..z.
            if (i + 2 >= p.size()) return false;
            b = p[i + 2];
            ++i;
          }
          i += 2;
        }
        // Reversed bounds are swapped, so [z-a] equals [a-z].
        if (static_cast<unsigned char>(a) > static_cast<unsigned char>(b)) std::swap(a, b);
        t.ranges.emplace_back(a, b);
      }
      if (!closed || t.ranges.empty()) return false;
      out->push_back(std::move(t));
      continue;
    }
    out->push_back(Token::Of(Token::kLiteral, c));
    ++i;
  }
  return true;
}

// ---- Paths ----------------------------------------------------------------

struct PathParts {
  bool hasFolder = false;
  std::string folder;
  std::string name;
};

// "C:/d/f.txt" gives folder "C:/d" and name "f.txt". "/x" gives folder "/". "d/" gives an empty
// name, which Add refuses.
PathParts Split(std::string_view path) {
  PathParts parts;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    parts.name = path;
    return parts;
  }
  parts.hasFolder = true;
  parts.folder = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
  parts.name = path.substr(slash + 1);
  return parts;
}

// The extension of a name: what follows its last dot, empty without one.
std::string_view Extension(std::string_view name) {
  // "a.b.c" gives "c", "a." gives "", and "abc" gives "".
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string_view Base(std::string_view name) {
  // "a.b.c" gives "a.b". A name without a dot is returned whole.
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// ---- Files ----------------------------------------------------------------

std::vector<uint8_t> EmptyFile() { return EncodeListFile({}); }

// Reads a list file of the product directory, creating it empty when it is
// missing. nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> LoadFile(const char* name) {
  // A FileError from any step, creation included, makes the result nullopt instead of raising.
  const std::string path = wardfold::ProductFile(name);
  try {
    if (!orv::Exists(path)) {
      orv::EnsureDirectory(wardfold::ProductDirectory());
      std::vector<uint8_t> empty = EmptyFile();
      orv::File out(path, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateNew,
                    orv::File::Share::kDenyWrite);
      out.Write(empty.data(), empty.size());
      out.Close();
    }
    orv::File in(path, orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
                 orv::File::Share::kDenyNone);
    const uint64_t length = std::min<uint64_t>(in.Length(), kMaxFileBytes);
    std::vector<uint8_t> bytes(length);
    // The vector shrinks to the bytes actually read. A short read can leave a file that
    // ParseListFile rejects as cut short.
    bytes.resize(in.ReadAt(0, bytes.data(), bytes.size()));
    return bytes;
  } catch (const orv::FileError&) {
    return std::nullopt;
  }
}

bool ReadNames(const char* name, size_t maxNames, std::vector<std::string>* names) {
  auto bytes = LoadFile(name);
  if (!bytes) return false;
  return ParseListFile(*bytes, maxNames, names);
}

// ---- The process-wide list ------------------------------------------------

std::mutex g_mutex;
// An empty optional means the list must be rebuilt on next use.
std::optional<PatternSet> g_patterns;
// Ten slots of 261 bytes. Zero filling keeps each name NUL-terminated inside its slot.
DecryptTable g_decryptTable{};

// Builds the list under g_mutex: the built-in patterns first, so that they
// stand whatever happens to the files.
bool BuildLocked() {
  // The built-in patterns are set before either file is read, so g_patterns is always present once
  // this returns.
  g_patterns = PatternSet::WithBuiltIn();
  std::vector<std::string> patterns;
  bool ok = ReadNeverEncryptFile(&patterns);
  for (const std::string& p : patterns) g_patterns->Add(p);
  std::vector<std::string> apps;
  bool appsOk = ReadNeverDecryptFile(&apps);
  // The table is filled afresh: slots of an earlier load must not survive.
  g_decryptTable.fill(0);
  for (size_t i = 0; i < apps.size() && i < kDecryptSlots; ++i) {
    // Names are cut to 260 bytes, which keeps the slot's last byte zero. Names beyond the tenth
    // slot are not copied.
    std::memcpy(g_decryptTable.data() + i * kNameSize, apps[i].data(), std::min(apps[i].size(), kNameSize - 1));
  }
  // The table goes to the driver only when NEVERDEC.DAT was read.
  if (appsOk) SKSetNeverDecryptApps(g_decryptTable.data());
  return ok && appsOk;
}

}  // namespace

uint16_t Checksum(const uint8_t* p, size_t n) {
  uint16_t sum = kChecksumStart;
  // The sum wraps at 16 bits: bytes {1, 2} give 0x20E5 + 3 = 0x20E8.
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint16_t>(sum + p[i]);
  return sum;
}

void CipherBlock(uint8_t* p, size_t n, const uint8_t* key, size_t keyLength) {
  // A null or empty key is raised as an error, not used.
  if (!key || keyLength == 0) Raise(VKR_RSA, 2);
  crypto::Rc4 rc4(key, keyLength);
  // Every block starts its own keystream, so the header and each entry decipher independently of
  // one another.
  rc4.Skip(kRc4Discard);
  rc4.Process(p, p, n);
}

std::vector<uint8_t> EncodeListFile(const std::vector<std::string>& names) {
  if (names.size() > kMaxNames) Raise(VKR_BADCOUNT);
  // The buffer starts zeroed, so name bytes that StoreFixedText leaves unwritten are zero and the
  // checksum covers them consistently.
  std::vector<uint8_t> out(kHeaderSize + names.size() * kEntrySize, 0);
  std::memcpy(out.data(), kMagic, kMagicSize);
  StoreLE16(out.data() + kCount, static_cast<uint16_t>(names.size()));
  CipherBlock(out.data(), kHeaderSize);
  uint8_t* at = out.data() + kHeaderSize;
  for (const std::string& name : names) {
    // A name of 261 bytes or more, or one containing a NUL, is refused, which keeps room for the
    // terminator in the 261-byte field.
    if (name.size() >= kNameSize || name.find('\0') != std::string::npos) RaiseValidate(kFieldName);
    StoreFixedText(at + kName, kNameSize, name);
    // The checksum covers the plain name field and is computed before the entry is enciphered.
    StoreLE16(at + kChecksum, Checksum(at + kName, kNameSize));
    CipherBlock(at, kEntrySize);
    at += kEntrySize;
  }
  return out;
}

bool ParseListFile(std::span<const uint8_t> bytes, size_t maxNames, std::vector<std::string>* names) {
  if (bytes.size() < kHeaderSize) return false;
  uint8_t header[kHeaderSize];
  std::memcpy(header, bytes.data(), kHeaderSize);
  CipherBlock(header, kHeaderSize);
  if (std::memcmp(header, kMagic, kMagicSize) != 0) return false;
  size_t count = LoadLE16(header + kCount);
  // Entries past maxNames are not read: NEVERDEC.DAT yields at most 10 names even if its header
  // says 50.
  count = std::min(count, maxNames);
  size_t at = kHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    // A cut-short file returns false, but names pushed before that point stay in *names.
    if (bytes.size() - at < kEntrySize) return false;
    uint8_t entry[kEntrySize];
    std::memcpy(entry, bytes.data() + at, kEntrySize);
    at += kEntrySize;
    CipherBlock(entry, kEntrySize);
    // An entry with a wrong checksum is skipped, while the offset has already moved past it.
    if (LoadLE16(entry + kChecksum) != Checksum(entry + kName, kNameSize)) continue;
    std::string name = LoadFixedText(entry + kName, kNameSize);
    // names may be null, in which case the file is only checked.
    if (names) names->push_back(std::move(name));
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  std::vector<Token> t;
  if (!Tokenise(pattern, &t)) return false;
  size_t i = 0, j = 0;
  size_t starToken = SIZE_MAX, starText = 0;
  const size_t n = text.size();
  while (j < n) {
    if (i < t.size() && t[i].kind == Token::kStar) {
      // The star first takes its required characters, and the text must still hold them. On each
      // backtrack below, the star takes one more character and matching resumes after it.
      if (n - j < t[i].min) return false;
      j += t[i].min;
      starToken = i++;
      starText = j;
      continue;
    }
    if (i < t.size() && t[i].Matches(text[j])) {
      ++i;
      ++j;
      continue;
    }
    if (starToken != SIZE_MAX) {
      j = ++starText;
      i = starToken + 1;
      continue;
    }
    return false;
  }
  while (i < t.size() && t[i].kind == Token::kStar && t[i].min == 0) ++i;
  // The text is used up, so only trailing stars with no required characters may remain. "*"
  // matches "" but "*?" does not, and "abc" against "ab" fails here.
  return i == t.size();
}

bool PatternSet::Add(std::string_view pattern) {
  // The same limit as the stored name field, 260 bytes.
  if (pattern.empty() || pattern.size() >= kNameSize) return false;
  PathParts parts = Split(pattern);
  if (parts.name.empty()) return false;
  Pattern p;
  // Only a base of exactly "*" with a dot makes an extension pattern. "*.exe" is kind 3 with
  // "EXE", and "ex*.dat" is kind 1 with "EX*.DAT". "*.*" is kind 3 with "*", which also matches
  // names with no extension, because their extension is "" and "*" matches empty text.
  const bool star = parts.name.find('.') != std::string::npos && Base(parts.name) == "*";
  if (star) {
    p.kind = parts.hasFolder ? 4 : 3;
    p.text = orv::ToUpper(Extension(parts.name));
  } else {
    p.kind = parts.hasFolder ? 2 : 1;
    p.text = orv::ToUpper(parts.name);
  }
  // The folder is kept as written, not upper-cased.
  p.folder = parts.folder;
  patterns_.push_back(std::move(p));
  return true;
}

bool PatternSet::Matches(std::string_view path) const {
  if (path.empty()) return false;
  PathParts parts = Split(path);
  const std::string name = orv::ToUpper(parts.name);
  const std::string_view ext = Extension(name);
  for (const Pattern& p : patterns_) {
    if ((p.kind == 2 || p.kind == 4) && (!parts.hasFolder || p.folder != parts.folder)) continue;
    const bool hit = (p.kind == 1 || p.kind == 2) ? WildcardMatch(p.text, name) : WildcardMatch(p.text, ext);
    if (hit) return true;
  }
  return false;
}

const std::vector<std::string>& PatternSet::BuiltIn() {
  static const std::vector<std::string> kBuiltIn = {
      "*.386", "*.bat", "*.bin", "*.cfg", "*.cmb", "*.com", "*.dbn", "*.dll", "*.dos", "*.exe",
      "*.inf", "*.ini", "*.lnk", "*.lst", "*.ncp", "*.obj", "*.olb", "*.ovl", "*.pif", "*.scr",
      "*.swp", "*.sys", "*.tbb", "*.vxd", "*.win", "*.orv", "*.---", "agent.id", "dblspace.*",
      "descript.ion", "drvspace.*", "ex*.dat", "in*.dat", "kvs*.dat", "neverdec.dat", "neverenc.dat",
      "schedule.dat", "securdir.lst", "stacker.log", "stacvol.*", "vir*.dat", "winboot.*", "~*.*",
      "__audit.olg", "__boot*.*", "__ofid*.*", wardfold::kAclFileName, wardfold::kAclShortName,
  };
  return kBuiltIn;
}

PatternSet PatternSet::WithBuiltIn() {
  PatternSet set;
  for (const std::string& p : BuiltIn()) set.Add(p);
  return set;
}

bool ReadNeverEncryptFile(std::vector<std::string>* patterns) {
  return ReadNames(kNeverEncryptFile, kMaxNames, patterns);
}

bool ReadNeverDecryptFile(std::vector<std::string>* apps) { return ReadNames(kNeverDecryptFile, kDecryptSlots, apps); }

void WriteListFile(const char* name, const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes = EncodeListFile(names);
  const std::string path = wardfold::ProductFile(name);
  // The temporary sits next to the target, and ReplaceFile swaps it in only after it has been
  // written and flushed.
  const std::string temp = path + ".TMP";
  try {
    orv::EnsureDirectory(wardfold::ProductDirectory());
    orv::File out(temp, orv::File::Access::kWrite, orv::File::Disposition::kCreateAlways,
                  orv::File::Share::kDenyWrite);
    out.Write(bytes.data(), bytes.size());
    out.Flush();
    out.Close();
    orv::ReplaceFile(temp, path);
  } catch (const orv::FileError& e) {
    try {
      // Cleanup errors are ignored, so the error raised is always the one from the write.
      if (orv::Exists(temp)) orv::Remove(temp);
    } catch (const orv::FileError&) {
    }
    Raise(VKR_FILESYS, static_cast<uint16_t>(e.cause()));
  }
  // After a successful write, the driver's reload flag is set and the local cache is dropped, so
  // the next FileOnList rebuilds from the new file.
  SKSetReloadFlag();
  ShutdownList();
}

PatternSet LoadPatterns(bool* fileOk) {
  // Builds a separate set and leaves the cached list and the decrypt table untouched.
  PatternSet set = PatternSet::WithBuiltIn();
  std::vector<std::string> patterns;
  bool ok = ReadNeverEncryptFile(&patterns);
  for (const std::string& p : patterns) set.Add(p);
  if (fileOk) *fileOk = ok;
  return set;
}

bool FileOnList(std::string_view path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  uint32_t reload = 1;
  // reload starts at 1, so a failed query counts as changed, and the list is then rebuilt on every
  // call.
  if (SKGetReloadFlag(&reload) != SK_OK || reload) g_patterns.reset();
  if (!g_patterns) BuildLocked();
  return g_patterns->Matches(path);
}

int BuildList() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // 2 still leaves a usable list built from the built-in patterns and whatever the files yielded.
  return BuildLocked() ? 1 : 2;
}

void ShutdownList() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_patterns.reset();
}

DecryptTable CurrentDecryptTable() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_decryptTable;
}

}  // namespace vkr::neverenc
