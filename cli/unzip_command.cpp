// `orvessa unzip`: extracts a ZIP archive with liborvunz32.so. The library
// reports one code per run, so the entries are listed from the archive's
// central directory (read here, read-only) and each is checked afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/password.h"
#include "cli/status.h"
#include "orvunz32.h"

namespace orvessa {
namespace {

constexpr OptionSyntax kUnzipOptions[] = {
    {"directory", 'd', "DIR", "extract into DIR (default: the current directory); created when missing"},
    {"junk-paths", 'j', nullptr, "do not recreate the archive's folders: every file goes straight into DIR"},
    {"password", 'P', "PASSWORD", "password of encrypted entries (VISIBLE to other users in 'ps' and the shell history)"},
    {"password-stdin", 0, nullptr, "read the password as one line from standard input"},
};
constexpr CommandSyntax kUnzipSyntax = {
    "unzip", "ARCHIVE", "Extract every file of a ZIP archive.", kUnzipOptions, 1, 1,
    "Methods: stored, shrunk, reduced, imploded and deflated, with traditional\n"
    "password protection. Entry names that are absolute or climb out of DIR are\n"
    "skipped, and symbolic links inside DIR are never followed.\n"
    "\n"
    "-P exists because zip users expect it; a password on the command line can be\n"
    "read by other users of the machine. Prefer --password-stdin, or give neither\n"
    "and be asked on the terminal when the archive holds encrypted entries.\n"
    "\n"
    "Exit status 1 when any entry was not extracted.\n"};

// One central directory record: the name as stored, the size read from it, the method number,
// whether flag bit 0 marks it encrypted, and whether it is a folder.
struct Entry {
  std::string name;
  uint64_t size = 0;
  uint16_t method = 0;
  bool encrypted = false;
  bool folder = false;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// A 32-bit little-endian value built from two 16-bit halves, low half first.
uint32_t Le32(const uint8_t* p) { return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16; }

// Reads the central directory, bounded by the end record's own numbers and
// the file's size. Returns false when it cannot be listed (the extraction
// still runs; the library has the last word).
bool ListArchive(const std::string& path, std::vector<Entry>& entries) {
  // Opened read-only; Closer closes fd on every return below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The file must be regular and at least 22 bytes long, the size of an end record with no
  // comment.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) return false;
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  // The end record sits in the last 22 + 65535 bytes.
  const uint64_t tail_len = std::min<uint64_t>(file_size, 22 + 65535);
  std::vector<uint8_t> tail(tail_len);
  if (::pread(fd, tail.data(), tail_len, static_cast<off_t>(file_size - tail_len)) != static_cast<ssize_t>(tail_len))
    return false;
  // The post-decrement makes tail_len - 22, the last place a record fits, the first index tried,
  // and the scan walks back from there. A signature counts only if its comment length makes the
  // record end exactly at the file's end: in a 100-byte file with no comment, index 78 matches
  // because 78 + 22 + 0 = 100.
  size_t at = tail_len - 22 + 1;
  bool found = false;
  while (at-- > 0) {
    if (Le32(&tail[at]) == 0x06054b50 && at + 22 + Le16(&tail[at + 20]) == tail_len) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  const uint16_t count = Le16(&tail[at + 10]);
  const uint32_t cd_size = Le32(&tail[at + 12]);
  const uint32_t cd_offset = Le32(&tail[at + 16]);
  // end_pos turns the index in tail into a file offset, and the directory must end at or before
  // it.
  const uint64_t end_pos = file_size - tail_len + at;
  // All-ones count or offset values are not followed, and listing gives up.
  if (count == 0xFFFF || cd_offset == 0xFFFFFFFF || uint64_t{cd_offset} + cd_size > end_pos) return false;
  std::vector<uint8_t> cd(cd_size);
  // When cd_size is 0 the read is skipped, and any nonzero count then fails the first size check
  // below.
  if (cd_size && ::pread(fd, cd.data(), cd_size, cd_offset) != static_cast<ssize_t>(cd_size)) return false;
  size_t p = 0;
  for (unsigned i = 0; i < count; ++i) {
    // Each record is 46 fixed bytes, then the name, extra field and comment. The checks are
    // written as cd.size() - p, which cannot wrap because p only advances after the whole record
    // was found to fit.
    if (cd.size() - p < 46 || Le32(&cd[p]) != 0x02014b50) return false;
    const size_t name_len = Le16(&cd[p + 28]), extra = Le16(&cd[p + 30]), comment = Le16(&cd[p + 32]);
    if (cd.size() - p - 46 < name_len + extra + comment) return false;
    Entry e;
    e.encrypted = Le16(&cd[p + 8]) & 1;
    e.method = Le16(&cd[p + 10]);
    e.size = Le32(&cd[p + 24]);
    e.name.assign(reinterpret_cast<const char*>(&cd[p + 46]), name_len);
    // A folder is a name ending in '/', or a record with bit 0x10 set in the low byte of its
    // external attributes.
    e.folder = !e.name.empty() && (e.name.back() == '/' || (cd[p + 38] & 0x10));
    entries.push_back(std::move(e));
    p += 46 + name_len + extra + comment;
  }
  return true;
}

// Control bytes and DEL become '?', so names cannot send control sequences to the terminal.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return out;
}

const char* MethodWord(uint16_t m) {
  switch (m) {
    case 0: return "stored";
    case 1: return "shrunk";
    case 2: case 3: case 4: case 5: return "reduced";
    case 6: return "imploded";
    case 8: return "deflated";
    default: return "unsupported method";
  }
}

const char* ResultWords(int code) {
  switch (code) {
    case ZIP_OK: return "all entries extracted";
    case ZIP_NOT_ZIP: return "not a ZIP archive (an unknown signature where an entry should be)";
    case ZIP_NO_MEMORY: return "out of memory";
    case ZIP_DATA_ERROR: return "damaged data: an entry failed its CRC-32 check or could not be decompressed";
    case ZIP_OPEN_ERROR: return "a file could not be opened or created";
    case ZIP_OTHER_ERROR: return "a file could not be removed, or another failure";
    case ZIP_FOLDER_ERROR: return "a folder could not be created";
    case ZIP_SHORT_READ: return "the archive ends before its data does (cut off?)";
    case ZIP_SHORT_WRITE: return "a file could not be written in full (disk full?)";
    case ZIP_SEEK_ERROR: return "the archive could not be positioned (seek error)";
    case ZIP_BAD_PASSWORD: return "wrong password for an encrypted entry";
    case ZIP_SKIPPED: return "an entry was skipped (unsupported method, unsafe name, hidden, or not creatable)";
    default: return "unknown result";
  }
}

// Where an entry lands, when its name is safe to look up; empty otherwise.
std::string TargetOf(const std::string& dir, const Entry& e, bool junk) {
  // Backslashes count as separators. An absolute name or any ".." part gives an empty result, and
  // empty and "." parts are dropped. For example, "a\.\b/c.txt" becomes DIR/a/b/c.txt, or
  // DIR/c.txt with junk, which keeps only the last part.
  std::string name = e.name;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/') return {};
  std::string rel;
  size_t start = 0;
  // The <= lets the part after the last slash be read, even when it is empty.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") rel = junk ? part : (rel.empty() ? part : rel + "/" + part);
    start = end + 1;
  }
  // A name made only of slashes and dots leaves nothing to extract to.
  if (rel.empty()) return {};
  return dir + "/" + rel;
}

struct Seen {
  bool exists = false;
  struct timespec mtime {};
  off_t size = 0;
  ino_t ino = 0;
};

// lstat describes a link at the target itself instead of following it. An empty path reads as not
// existing.
Seen Look(const std::string& path) {
  Seen s;
  struct stat st {};
  if (!path.empty() && ::lstat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.mtime = st.st_mtim;
    s.size = st.st_size;
    s.ino = st.st_ino;
  }
  return s;
}

}  // namespace

int RunUnzip(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kUnzipSyntax, args);
  if (a.help) return kExitOk;
  if (a.Has("password") && a.Has("password-stdin")) throw UsageError("give only one of -P and --password-stdin");
  const std::string archive = a.operands[0];
  const bool junk = a.Has("junk-paths");
  std::string dir = a.Value("directory", ".");
  if (dir.empty()) throw UsageError("-d: empty folder name");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  struct stat st {};
  // stat follows links, so a link to a regular archive is accepted.
  if (::stat(archive.c_str(), &st) != 0) FailErrno("cannot open " + archive, errno);
  if (S_ISDIR(st.st_mode)) throw Failure(archive + ": is a directory, not a ZIP archive");
  if (!S_ISREG(st.st_mode)) throw Failure(archive + ": not a regular file");
  std::error_code ec;
  // The error_code overloads do not throw, and a missing DIR is created together with its parents.
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) throw Failure("cannot create the folder " + dir + ": " + ec.message());
  } else if (!std::filesystem::is_directory(dir, ec)) {
    throw Failure(dir + ": not a folder");
  }

  std::vector<Entry> entries;
  // A listing failure is not fatal: extraction still runs, and only the per-entry report is
  // replaced by one line.
  const bool listed = ListArchive(archive, entries);
  bool any_encrypted = false;
  for (const Entry& e : entries) any_encrypted = any_encrypted || e.encrypted;

  std::string password;
  bool have_password = false;
  // The password comes from -P, else from --password-stdin, else from a prompt, which appears only
  // when an encrypted entry was listed and stdin is a terminal. Otherwise the library gets no
  // password.
  if (a.Has("password")) {
    password = a.Value("password");
    have_password = true;
  } else if (a.Has("password-stdin")) {
    password = ReadPassword("", true);
    have_password = true;
  } else if (any_encrypted && ::isatty(STDIN_FILENO)) {
    password = ReadPassword(("password for " + Printable(archive) + ": ").c_str(), false);
    have_password = true;
  }

  std::vector<std::string> targets;
  std::vector<Seen> before;
  // Each target's state is taken before extraction, so the report can tell new, replaced and
  // untouched files apart. Folders get an empty target and no lookup.
  for (const Entry& e : entries) {
    targets.push_back(e.folder ? std::string() : TargetOf(dir, e, junk));
    before.push_back(Look(targets.back()));
  }

  std::printf("Archive:  %s\n", Printable(archive).c_str());
  std::fflush(stdout);
  // Without -j, ZIP_OPT_PATHS is passed, matching -j's help that folders are otherwise recreated.
  int rc = ZIP_Decompress(archive.c_str(), dir.c_str(), 0, have_password ? password.c_str() : nullptr,
                          junk ? 0u : ZIP_OPT_PATHS);
  // The password is wiped as soon as the library returns.
  WipeString(password);

  if (listed) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const char* result;
      if (e.folder) {
        result = junk ? "folder (not recreated)" : "folder";
      } else if (targets[i].empty()) {
        result = "not extracted (unsafe name)";
      } else {
        // An existing target counts as replaced if its inode, size or modification time (to the
        // nanosecond) changed, so a rewrite with the same size is still noticed; otherwise it was
        // left as it was.
        Seen now = Look(targets[i]);
        const Seen& was = before[i];
        if (!now.exists) result = "NOT extracted";
        else if (!was.exists) result = "extracted";
        else if (now.ino != was.ino || now.size != was.size || now.mtime.tv_sec != was.mtime.tv_sec ||
                 now.mtime.tv_nsec != was.mtime.tv_nsec)
          result = "extracted (replaced an existing file)";
        else result = "left as it was";
      }
      std::printf("  %-40s %10llu  %-9s%s  %s\n", Printable(e.name).c_str(), static_cast<unsigned long long>(e.size),
                  MethodWord(e.method), e.encrypted ? " encrypted" : "", result);
    }
    std::printf("%zu entries\n", entries.size());
  } else {
    std::printf("  (the archive's directory could not be listed)\n");
  }
  std::fflush(stdout);
  // The library's single code decides the exit status, even when every listed entry reads as
  // extracted.
  if (rc != ZIP_OK) {
    std::fprintf(stderr, "orvessa: unzip %s: %s [code %d]\n", Printable(archive).c_str(), ResultWords(rc), rc);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace orvessa
