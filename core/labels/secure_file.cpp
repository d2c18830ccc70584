#include "core/labels/secure_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/accounts/audit.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "core/crypto/crypt_stream.h"
#include "core/crypto/wipe.h"
#include "core/labels/label_format.h"
#include "core/labels/wipe.h"
#include "core/storage/storage_host.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/root.h"

namespace vkr {
namespace {

FolderRules* g_rules = nullptr;

// Contents pass through in pieces the cipher calls take at once (their
// lengths are 16-bit); the output has room for a method's extra blocks.
constexpr size_t kChunk = 61440;
constexpr size_t kOutName = 261;
constexpr uint16_t kAuditAccessRefused = 12;

uint32_t Saturate(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// A file-system failure as the library reports it: FileSys with the
// system's error (EIO when there was none).
CVKRException FileFailure(const orv::FileError& e) {
  return CVKRException(VKR_FILESYS, static_cast<uint16_t>(e.os_error() > 0 ? e.os_error() : EIO));
}

[[noreturn]] void RaiseFile(const orv::FileError& e) { throw FileFailure(e); }

// The folder part of a path, as a prefix names are appended to, and as a
// folder to flush.
struct Folder {
  std::string prefix;
  std::string flushable;
  std::string name;
};
Folder FolderOf(const std::string& path) {
  orv::SplitPathResult parts = orv::SplitPath(path);
  std::string prefix = parts.dir;
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  std::string flushable = parts.dir.empty() ? std::string(1, '.') : std::move(parts.dir);
  return Folder{std::move(prefix), std::move(flushable), std::move(parts.name)};
}

bool IsPlainFile(const std::string& path) { return orv::KindOf(path) == orv::EntryKind::kFile; }

// ---- The journal --------------------------------------------------------------

std::vector<uint8_t> EncodeJournal(char op, uint8_t phase, uint32_t attributes, const std::string& name) {
  std::vector<uint8_t> b(journal::kName + name.size(), 0);
  std::memcpy(b.data(), journal::kMagic, sizeof journal::kMagic);
  b[journal::kOperation] = static_cast<uint8_t>(op);
  b[journal::kPhase] = phase;
  StoreLE32(b.data() + journal::kAttributes, attributes);
  StoreLE32(b.data() + journal::kNameLength, static_cast<uint32_t>(name.size()));
  std::memcpy(b.data() + journal::kName, name.data(), name.size());
  return b;
}

// One running operation's journal and the backup name it reserves. The
// journal is created exclusively and held with an exclusive share lock
// until End(), so that recovery in another process leaves it alone.
class Journal {
 public:
  // Reserves "~ENC%04x" (op 'E') or "~DEC%04x" (op 'D') in the source's
  // folder: neither the backup nor the journal may exist.
  void Begin(char op, const std::string& source, uint32_t attributes) {
    const Folder folder = FolderOf(source);
    if (folder.name.size() > journal::kMaxName) Raise(VKR_FILESYS, ENAMETOOLONG);
    unsigned counter = orv::TickCount() & 0xFFFFu;
    for (unsigned tries = 0; tries <= 0xFFFFu; ++tries, counter = (counter + 1) & 0xFFFFu) {
      char base[16];
      std::snprintf(base, sizeof base, "~%s%04x", op == 'E' ? "ENC" : "DEC", counter);
      const std::string backup = folder.prefix + base + ".BAK";
      const std::string path = folder.prefix + base + ".JNL";
      if (orv::Exists(backup) || orv::Exists(path)) continue;
      orv::File file;
      const orv::FileCause cause = file.TryOpen(path, orv::File::Access::kReadWrite,
                                                orv::File::Disposition::kCreateNew, orv::File::Share::kExclusive);
      if (cause != orv::FileCause::kNone) {
        if (orv::Exists(path)) continue;  // taken in the meantime
        try {
          file.Open(path, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateNew,
                    orv::File::Share::kExclusive);
        } catch (const orv::FileError& e) {
          RaiseFile(e);
        }
      }
      file_ = std::move(file);
      path_ = path;
      backup_ = backup;
      try {
        const std::vector<uint8_t> bytes = EncodeJournal(op, journal::kBegun, attributes, folder.name);
        file_.WriteAt(0, bytes.data(), bytes.size());
      } catch (const orv::FileError& e) {
        End();
        RaiseFile(e);
      }
      return;
    }
    Raise(VKR_FILESYS, EEXIST);
  }

  // The result is whole on the disk: from now on the backup is only to go.
  // Unflushed, the mark waits for a file-system commit of a whole batch.
  void MarkDone(bool flush = true) {
    const uint8_t phase = journal::kDone;
    try {
      file_.WriteAt(journal::kPhase, &phase, 1);
      if (flush) file_.Flush();
    } catch (const orv::FileError& e) {
      RaiseFile(e);
    }
  }

  // An undo is under way: should it be cut off, recovery is to finish it
  // from the backup, whatever an unflushed "done" said.
  void MarkBegun() noexcept {
    const uint8_t phase = journal::kBegun;
    try {
      if (file_.is_open()) file_.WriteAt(journal::kPhase, &phase, 1);
    } catch (const orv::FileError&) {
    }
  }

  // Commits everything written to the journal's file system: one wait for
  // every file of a batch there.
  void FlushFileSystem() {
    try {
      file_.FlushFileSystem();
    } catch (const orv::FileError& e) {
      RaiseFile(e);
    }
  }

  // The operation is over, one way or the other.
  void End() {
    if (path_.empty()) return;
    file_ = orv::File();
    try {
      orv::Remove(path_);
    } catch (const orv::FileError&) {
      // Recovery finds it later: its phase says what to do.
    }
    path_.clear();
  }

  // Let go without removing: recovery is to finish what this left.
  void Abandon() {
    file_ = orv::File();
    path_.clear();
  }

  const std::string& backup() const { return backup_; }
  bool active() const { return !path_.empty(); }

 private:
  orv::File file_;
  std::string path_;
  std::string backup_;
};

// Overwrites a backup in place under its own name and forces that to the
// disk, so that the name it is later moved to never holds its old bytes: a
// process killed half-way leaves it to recovery under a name recovery knows.
// Unflushed, the bytes wait for a file-system commit of a whole batch.
void OverwriteInPlace(const std::string& path, bool flush = true) {
  try {
    orv::File file(path, orv::File::Access::kReadWrite, orv::File::Disposition::kOpenExisting,
                   orv::File::Share::kDenyWrite);
    const uint64_t length = file.Length();
    std::vector<uint8_t> fill(static_cast<size_t>(std::min<uint64_t>(length, uint64_t{1} << 20)), 0x0A);
    for (uint64_t at = 0; at < length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length - at, fill.size()));
      file.WriteAt(at, fill.data(), n);
      at += n;
    }
    if (flush) file.Flush();
    file.Close();
  } catch (const orv::FileError& e) {
    RaiseFile(e);
  }
}

// Wipes a partly written file of ours; a file that resists the wipe is at
// least removed.
void WipeQuietly(const std::string& path) {
  try {
    if (IsPlainFile(path)) WipeFile(path, kWipeOnePass);
  } catch (const CVKRException&) {
    try {
      orv::Remove(path);
    } catch (const orv::FileError&) {
    }
  }
}

}  // namespace

void InstallFolderRules(FolderRules* rules) { g_rules = rules; }

bool IsDeviceName(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  static constexpr const char* kDevices[] = {"NUL", "CON", "AUX", "PRN", "EMMXXXX0", "XMSXXXX0"};
  for (const char* d : kDevices) {
    const size_t n = std::strlen(d);
    if (name.size() != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == d[i];
    }
    if (same) return true;
  }
  return false;
}

// ---- Recovery -------------------------------------------------------------------

namespace {

bool IsJournalName(const std::string& name) {
  if (name.size() != 12) return false;
  if (name.compare(0, 4, "~ENC") != 0 && name.compare(0, 4, "~DEC") != 0) return false;
  for (size_t i = 4; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return name.compare(8, 4, ".JNL") == 0;
}

// What a journal says, or nothing when it cannot be understood.
struct JournalRecord {
  char op = 0;
  uint8_t phase = 0;
  uint32_t attributes = 0;
  std::string name;
};
std::optional<JournalRecord> ParseJournal(orv::File& file) {
  uint8_t head[journal::kName];
  if (file.ReadAt(0, head, sizeof head) != sizeof head) return std::nullopt;
  if (std::memcmp(head, journal::kMagic, sizeof journal::kMagic) != 0) return std::nullopt;
  JournalRecord r;
  r.op = static_cast<char>(head[journal::kOperation]);
  r.phase = head[journal::kPhase];
  r.attributes = LoadLE32(head + journal::kAttributes);
  const uint32_t n = LoadLE32(head + journal::kNameLength);
  if ((r.op != 'E' && r.op != 'D') || (r.phase != journal::kBegun && r.phase != journal::kDone)) return std::nullopt;
  if (n == 0 || n > journal::kMaxName) return std::nullopt;
  r.name.resize(n);
  if (file.ReadAt(journal::kName, r.name.data(), n) != n) return std::nullopt;
  // A name of this folder only: nothing that climbs out of it.
  if (r.name.find('/') != std::string::npos || r.name.find('\0') != std::string::npos || r.name == "." ||
      r.name == "..")
    return std::nullopt;
  return r;
}

}  // namespace

RecoveryCounts RecoverFolder(const std::string& folderPath) {
  RecoveryCounts counts;
  std::string prefix = folderPath.empty() ? std::string() : folderPath;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  orv::Finder finder;
  std::vector<std::string> names;
  if (finder.First(prefix + "~*.JNL")) {
    do {
      if (IsJournalName(finder.entry().name)) names.push_back(finder.entry().name);
    } while (finder.Next());
  } else if (finder.error() != orv::FileCause::kNone && finder.error() != orv::FileCause::kFileNotFound) {
    Raise(VKR_FILESYS, EACCES);
  }
  if (!folderPath.empty() && orv::KindOf(folderPath) != orv::EntryKind::kDirectory) Raise(VKR_FILESYS, ENOTDIR);
  std::optional<CVKRException> first;
  for (const std::string& name : names) {
    const std::string journalPath = prefix + name;
    const std::string backup = prefix + name.substr(0, 8) + ".BAK";
    // Only what this user's own operations left is acted on: in a folder
    // others may write to, a planted journal must not make us replace or
    // wipe a file on its behalf.
    if (!orv::OwnedByMe(journalPath) || (orv::Exists(backup) && !orv::OwnedByMe(backup))) continue;
    orv::File file;
    const orv::FileCause cause = file.TryOpen(journalPath, orv::File::Access::kReadWrite,
                                              orv::File::Disposition::kOpenExisting, orv::File::Share::kExclusive);
    if (cause == orv::FileCause::kSharingViolation || cause == orv::FileCause::kLockViolation) {
      ++counts.busy;
      continue;
    }
    if (cause != orv::FileCause::kNone) continue;  // gone in the meantime, or not ours to open
    try {
      std::optional<JournalRecord> r = ParseJournal(file);
      if (!r) {
        // Cut off before its first bytes were written: the backup was never
        // made, so there is nothing to undo and nothing to look at.
        if (file.Length() < journal::kName && !orv::Exists(backup)) {
          file = orv::File();
          orv::Remove(journalPath);
        }
        continue;  // else left with its backup for a person to look at
      }
      const std::string source = prefix + r->name;
      if (r->phase == journal::kBegun) {
        if (orv::Exists(backup)) {
          // The result, whole or not, is not the truth: the backup is.
          if (orv::Exists(source)) {
            if (!IsPlainFile(source) || !orv::OwnedByMe(source)) continue;
            WipeFile(source, kWipeOnePass);
          }
          orv::Rename(backup, source);
          orv::FlushDirectory(prefix.empty() ? "." : prefix);
          try {
            if (r->attributes & orv::kAttrReadOnly) orv::SetAttributes(source, r->attributes);
          } catch (const orv::FileError&) {
          }
          ++counts.restored;
        }
      } else if (orv::Exists(backup)) {
        if (r->op == 'E') WipeFile(backup, kWipeOnePass);  // plaintext
        else orv::Remove(backup);                         // ciphertext
        ++counts.finished;
      }
      file = orv::File();
      orv::Remove(journalPath);
    } catch (const CVKRException& e) {
      if (!first) first = e;
    } catch (const orv::FileError& e) {
      if (!first) first = FileFailure(e);
    }
  }
  if (first) throw *first;
  return counts;
}

}  // namespace vkr

// ---- CVKRSecureFile ---------------------------------------------------------------

using vkr::CVKRLabel;
using namespace vkr;  // the helpers above

namespace {

// What the object keeps behind m_pSaved: the saved status of the file and
// every name, of any length.
struct SecureFileState {
  orv::FileStatus saved;
  uint32_t permissions = 0600;
  std::string source, backup, work;
  std::optional<CVKRException> cause;
  uint64_t total = 0;
  uint64_t done = 0;
  std::unique_ptr<CVKRLabel> own;  // a label this object made (rule, inspection)
};

// An operation whose result is written whole but not yet forced to the
// disk: a batch commits many at once, then finishes each.
struct Deferred {
  Journal journal;
  Folder folder;
  bool created = false;
};

}  // namespace

// The operations, with access to the object's fields.
class CVKRSecureFileOps {
 public:
  explicit CVKRSecureFileOps(CVKRSecureFile& f) : f_(f) {}

  // Runs one operation: its result goes to the status field and the
  // caller's record; anything thrown is a failure whose cause is kept.
  template <class Body>
  uint32_t Run(tdVKRVALIDATE* v, Body&& body) {
    SecureFileState* st = State();
    uint16_t result;
    if (!st) {
      result = VKRSF_FAILED;
    } else {
      st->cause.reset();
      result = Guarded(std::forward<Body>(body));
    }
    Finish(result, v);
    return result == VKRSF_OK ? 1 : 0;
  }

  template <class Body>
  uint16_t Guarded(Body&& body) {
    try {
      return body();
    } catch (const CVKRException& e) {
      Cause(e);
    } catch (const std::bad_alloc&) {
      Cause(CVKRException(VKR_MEMORY, 0));
    } catch (const orv::FileError& e) {
      Cause(FileFailure(e));
    } catch (...) {
      Cause(CVKRException(VKR_UNKNOWN, 0));
    }
    return VKRSF_FAILED;
  }

  void Finish(uint16_t result, tdVKRVALIDATE* v) {
    f_.m_iStatus = result;
    if (v) v->iReturn = result;
  }

  SecureFileState* State() {
    if (!f_.m_pSaved) f_.m_pSaved = new (std::nothrow) SecureFileState;
    return static_cast<SecureFileState*>(f_.m_pSaved);
  }
  SecureFileState& St() { return *static_cast<SecureFileState*>(f_.m_pSaved); }

  void Cause(const CVKRException& e) {
    if (SecureFileState* st = static_cast<SecureFileState*>(f_.m_pSaved); st && !st->cause) st->cause = e;
  }

  // Clears the label handle and makes a label object of our own for it.
  void PrepareLabel() {
    SecureFileState& st = St();
    st.own.reset();
    std::memset(&f_.m_tLabel, 0, sizeof f_.m_tLabel);
    f_.m_tLabel.hFile = -1;
    if (st.source.size() < sizeof f_.m_tLabel.szFileName)
      std::memcpy(f_.m_tLabel.szFileName, st.source.c_str(), st.source.size() + 1);
    st.own = std::make_unique<CVKRLabel>();
    f_.m_tLabel.pLabel = st.own.get();
    f_.m_iOperation = VKRSF_OP_PREPARED;
  }

  void DropOwnLabel() {
    St().own.reset();
    f_.m_tLabel.pLabel = nullptr;
  }

  void Reset(const char* path) {
    SecureFileState& st = St();
    f_.m_hInput = f_.m_hOutput = -1;
    st.source = path ? path : "";
    st.backup.clear();
    st.work.clear();
    st.total = st.done = 0;
    f_.m_ulFileSize = f_.m_ulBytesDone = 0;
    f_.m_ulAttributes = 0;
  }

  // Device, missing or not a plain file: the file cannot be worked on.
  bool Workable() {
    const std::string& p = St().source;
    return !p.empty() && !vkr::IsDeviceName(p) && IsPlainFile(p);
  }

  // Encryption and decryption overwrite the file's old bytes once the new
  // ones are safe: a file with other names would lose its contents under
  // those names too, so it is refused and left as it is.
  bool SingleNamed() {
    try {
      if (orv::LinkCountOf(St().source) <= 1) return true;
      Cause(CVKRException(VKR_FILESYS, EMLINK));
    } catch (const orv::FileError& e) {
      Cause(FileFailure(e));
    }
    return false;
  }

  void SaveStatus() {
    SecureFileState& st = St();
    st.saved = orv::GetStatus(st.source);
    st.permissions = orv::GetPermissions(st.source);
    st.total = st.saved.size;
    f_.m_ulFileSize = Saturate(st.saved.size);
    f_.m_ulAttributes = st.saved.attributes;
  }

  void RestoreStatus(const std::string& path) {
    SecureFileState& st = St();
    try {
      orv::SetPermissions(path, st.permissions);
      orv::SetStatus(path, st.saved);
    } catch (const orv::FileError& e) {
      Cause(FileFailure(e));
    }
  }

  // Counts bytes and asks the caller's procedure whether to go on.
  bool Progress(size_t n) {
    SecureFileState& st = St();
    st.done += n;
    f_.m_ulBytesDone = Saturate(st.done);
    if (f_.m_pfnProgress && f_.m_pProgress) {
      f_.m_pProgress->ulDone = f_.m_ulBytesDone;
      if (f_.m_pfnProgress(f_.m_pProgress) == VKRSF_STOP) {
        Cause(CVKRException(VKR_CANCELLED, 0));
        return false;
      }
    }
    return true;
  }

  void StartProgress() {
    if (f_.m_pfnProgress && f_.m_pProgress) f_.m_pProgress->ulTotal = f_.m_ulFileSize;
  }

  // Streams `in` from its position through the cipher into `out` at its
  // position. False when the caller's procedure stopped it.
  bool Stream(orv::File& in, orv::File& out, uint16_t method, bool encrypt, const std::array<uint8_t, 32>& keys) {
    std::array<uint8_t, 32> k = keys;
    tdVKRCRYPT b{};
    b.iMethod = method;
    b.iDirection = encrypt ? 1 : 0;
    b.pKey = k.data();
    b.iKeyLength = 16;
    b.pIV = k.data() + 16;
    // A small file needs no more than itself of the buffers.
    const size_t size = static_cast<size_t>(std::min<uint64_t>(St().total, kChunk));
    std::vector<uint8_t> inBuf(std::max<size_t>((size + 4095) / 4096 * 4096, 4096)), outBuf(inBuf.size() + 64);
    b.pOutput = outBuf.data();
    b.iOutputCapacity = static_cast<uint16_t>(outBuf.size());
    // Key, contents and a cipher state cut off half-way do not outlive the call.
    struct Cleanup {
      tdVKRCRYPT& b;
      std::array<uint8_t, 32>& k;
      std::vector<uint8_t>& in;
      std::vector<uint8_t>& out;
      ~Cleanup() {
        if (b.hCipher) {
          try {
            vkr::crypto::CryptoFinal(b, out.size());
          } catch (...) {
          }
        }
        vkr::crypto::Wipe(k.data(), k.size());
        vkr::crypto::Wipe(in.data(), in.size());
        vkr::crypto::Wipe(out.data(), out.size());
      }
    } cleanup{b, k, inBuf, outBuf};
    vkr::crypto::CryptoInit(b);
    for (;;) {
      const size_t n = in.Read(inBuf.data(), inBuf.size());
      if (n == 0) {
        const size_t last = encrypt ? vkr::crypto::CryptoFinal(b, outBuf.size())
                                    : vkr::crypto::CryptoFinalStrict(b, outBuf.size());
        if (last) out.Write(outBuf.data(), last);
        return true;
      }
      b.pInput = inBuf.data();
      b.iInputLength = static_cast<uint16_t>(n);
      const size_t produced = vkr::crypto::CryptoUpdate(b, outBuf.size());
      if (produced) out.Write(outBuf.data(), produced);
      if (!Progress(n)) return false;
    }
  }

  // The backup of an encryption starts like a self-decrypting executable.
  static bool SelfDecrypting(orv::File& in) {
    uint8_t first[6] = {};
    if (in.ReadAt(0, first, sizeof first) != sizeof first || first[0] != 'M' || first[1] != 'Z') return false;
    const uint64_t end = vkr::labelfmt::ExecutableEnd(std::span<const uint8_t, 6>(first, 6));
    if (end == 0) return false;
    uint8_t tail[100];
    const size_t t = in.ReadAt(end, tail, sizeof tail);
    return t >= 38 && std::memcmp(tail + 30, "VIDUDURU", 8) == 0;
  }

  // ---- Encryption ----------------------------------------------------------

  // label: the caller's (operation 1403), or nullptr to use the rule in the
  // object's own label (1401, already read). With `defer`, a result written
  // whole is handed over unflushed, with its journal, for a batch to finish.
  uint16_t Encrypt(CVKRLabel* callerLabel, const std::string& second, Deferred* defer = nullptr) {
    SecureFileState& st = St();
    CVKRLabel& label = callerLabel ? *callerLabel : *st.own;
    f_.m_hInput = f_.m_hOutput = -1;
    if (!Workable() || !SingleNamed()) return VKRSF_NOFILE;
    SaveStatus();
    if (st.saved.size == 0) return VKRSF_EMPTY;

    const Folder folder = FolderOf(st.source);
    Journal journal;
    uint16_t result = VKRSF_OK;
    bool created = false;
    try {
      journal.Begin('E', st.source, st.saved.attributes);
    } catch (const CVKRException& e) {
      Cause(e);
      return VKRSF_RENAME;
    }
    try {
      if (st.saved.attributes & orv::kAttrReadOnly)
        orv::SetAttributes(st.source, st.saved.attributes & ~orv::kAttrReadOnly);
      orv::Rename(st.source, journal.backup());
      st.backup = journal.backup();
    } catch (const orv::FileError& e) {
      Cause(FileFailure(e));
      journal.End();
      RestoreStatus(st.source);  // the read-only bit comes back too
      return VKRSF_RENAME;
    }

    std::array<uint8_t, 32> keys{};
    uint16_t method = 0;
    uint32_t dataOffset = 0;
    orv::File in, out;
    // Preparing: the new file, its label and the key.
    result = Guarded([&]() -> uint16_t {
      {
        orv::File fresh(st.source, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateNew,
                        orv::File::Share::kDenyWrite);
        created = true;
        orv::SetPermissions(st.source, 0600);
        fresh.Close();
      }
      if (!callerLabel) {
        // The current user can always open what a folder rule encrypts.
        try {
          label.CheckCurrentUserMember();
        } catch (const CVKRException& e) {
          if (e.Code() != VKR_NOTFOUND) throw;
          const vkr::CVKRUser* user = vkr::HasStorageHost() ? vkr::Host().LoggedOnUser() : nullptr;
          if (!user) vkr::Raise(VKR_NOIANDA);
          label.AddUser(user->Name());
        }
        label.SetType(vkr::labelfmt::kTypeKeyed);
        label.SetAutoEncrypt(g_rules ? g_rules->AutoEncrypt(st.source) : 1);
      }
      keys = label.Keys();
      label.Write(st.source, -1);
      method = label.Header().method;
      dataOffset = label.Header().dataOffset;
      in.Open(st.backup, orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
              orv::File::Share::kDenyNone);
      out.Open(st.source, orv::File::Access::kReadWrite, orv::File::Disposition::kOpenExisting,
               orv::File::Share::kDenyWrite);
      f_.m_hInput = in.native_handle();
      f_.m_hOutput = out.native_handle();
      return VKRSF_OK;
    });
    if (result != VKRSF_OK) result = VKRSF_PREPARE;
    if (result == VKRSF_OK && Guarded([&]() -> uint16_t { return SelfDecrypting(in) ? 1 : 0; }) == 1)
      result = VKRSF_SELFDECRYPTING;
    if (result == VKRSF_OK) {
      result = Guarded([&]() -> uint16_t {
        const uint64_t length = out.Length();
        if (length < dataOffset) {
          std::vector<uint8_t> zeros(dataOffset - length, 0);
          out.WriteAt(length, zeros.data(), zeros.size());
        }
        out.Seek(dataOffset);
        in.Seek(0);
        StartProgress();
        if (!Stream(in, out, method, true, keys)) return VKRSF_FAILED;
        if (!defer) out.Flush();
        out.Close();
        in.Close();
        return VKRSF_OK;
      });
    }
    vkr::crypto::Wipe(keys.data(), keys.size());
    in = orv::File();
    out = orv::File();
    f_.m_hInput = f_.m_hOutput = -1;

    if (result == VKRSF_OK) {
      RestoreStatus(st.source);
      if (defer) {
        defer->journal = std::move(journal);
        defer->folder = folder;
        defer->created = created;
        return VKRSF_OK;
      }
      // Whole on the disk, with its name, before the plaintext goes.
      result = Guarded([&]() -> uint16_t {
        orv::FlushDirectory(folder.flushable);
        journal.MarkDone();
        return VKRSF_OK;
      });
      if (result == VKRSF_OK) {
        result = OverwriteBackup(journal, true) ? DropBackup(journal) : static_cast<uint16_t>(VKRSF_FAILED);
        if (!second.empty()) WipeQuietly(second);
        return result;
      }
      // The result could not be made durable: undo as any failure.
    }
    return UndoEncrypt(journal, folder, created, result, second);
  }

  // The plaintext backup's bytes go, under its own name. False when they
  // could not: the file is encrypted, but its plaintext is still on the
  // disk beside it, which is no success. The journal stays for recovery.
  bool OverwriteBackup(Journal& journal, bool flush) {
    try {
      OverwriteInPlace(St().backup, flush);
      return true;
    } catch (const CVKRException& e) {
      Cause(e);
      journal.Abandon();
      return false;
    }
  }

  // The overwritten backup's bytes are on the disk and its name says
  // nothing: it only has to go.
  uint16_t DropBackup(Journal& journal) {
    try {
      orv::Remove(St().backup);
    } catch (const orv::FileError& e) {
      Cause(FileFailure(e));
      journal.Abandon();
      return VKRSF_FAILED;
    }
    journal.End();
    return VKRSF_OK;
  }

  // Undo: the partial file goes, the plaintext comes back.
  uint16_t UndoEncrypt(Journal& journal, const Folder& folder, bool created, uint16_t result,
                       const std::string& second) {
    SecureFileState& st = St();
    journal.MarkBegun();
    if (created) WipeQuietly(st.source);
    try {
      orv::Rename(st.backup, st.source);
      orv::FlushDirectory(folder.flushable);
      journal.End();
      RestoreStatus(st.source);
    } catch (const orv::FileError& e) {
      Cause(FileFailure(e));
      journal.Abandon();
    }
    if (result != VKRSF_SELFDECRYPTING && !second.empty()) WipeQuietly(second);
    return result;
  }

  // ---- Decryption ------------------------------------------------------------

  uint16_t Decrypt(bool automatic, Deferred* defer = nullptr) {
    SecureFileState& st = St();
    f_.m_hInput = f_.m_hOutput = -1;
    st.work.clear();
    st.backup.clear();
    PrepareLabel();
    CVKRLabel& label = *st.own;
    if (!Workable() || !SingleNamed()) return VKRSF_NOFILE;
    SaveStatus();

    try {
      label.Read(st.source, -1);
    } catch (const CVKRException& e) {
      if (e.Code() != VKR_BADSIGNATURE || e.Reason() != vkr::labelfmt::kReasonUnknownWriter) {
        Cause(e);
        return VKRSF_BADLABEL;
      }
    }
    try {
      label.CheckCurrentUserMember();
    } catch (const CVKRException& e) {
      Cause(e);
      if (e.Code() != VKR_NOTFOUND) return VKRSF_FAILED;
      vkr::AuditAccountEvent(kAuditAccessRefused, {st.source});
      return VKRSF_NOTMEMBER;
    }
    const vkr::labelfmt::Header header = label.Header();
    if (automatic && header.autoEncrypt == 0) return VKRSF_NOAUTO;
    std::array<uint8_t, 32> keys{};
    try {
      keys = label.Keys();
    } catch (const CVKRException& e) {
      Cause(e);
      return VKRSF_FAILED;
    }
    const uint16_t result = DecryptContents(header, keys, defer);
    vkr::crypto::Wipe(keys.data(), keys.size());
    RestoreStatus(st.source);
    return result;
  }

  uint16_t DecryptContents(const vkr::labelfmt::Header& header, const std::array<uint8_t, 32>& keys,
                           Deferred* defer) {
    SecureFileState& st = St();
    const Folder folder = FolderOf(st.source);
    Journal journal;
    try {
      journal.Begin('D', st.source, st.saved.attributes);
    } catch (const CVKRException& e) {
      Cause(e);
      return VKRSF_FAILED;
    }
    try {
      if (st.saved.attributes & orv::kAttrReadOnly)
        orv::SetAttributes(st.source, st.saved.attributes & ~orv::kAttrReadOnly);
      orv::Rename(st.source, journal.backup());
      st.work = journal.backup();
    } catch (const orv::FileError& e) {
      Cause(FileFailure(e));
      journal.End();
      return VKRSF_FAILED;
    }
    bool created = false;
    orv::File in, out;
    uint16_t result = Guarded([&]() -> uint16_t {
      in.Open(st.work, orv::File::Access::kRead, orv::File::Disposition::kOpenExisting, orv::File::Share::kDenyNone);
      out.Open(st.source, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateNew,
               orv::File::Share::kDenyWrite);
      created = true;
      orv::SetPermissions(st.source, 0600);
      f_.m_hInput = in.native_handle();
      f_.m_hOutput = out.native_handle();
      St().done = header.dataOffset;
      StartProgress();
      in.Seek(header.dataOffset);
      if (!Stream(in, out, header.method, false, keys)) return VKRSF_FAILED;
      if (!defer) out.Flush();
      out.Close();
      in.Close();
      return VKRSF_OK;
    });
    in = orv::File();
    out = orv::File();
    f_.m_hInput = f_.m_hOutput = -1;
    if (result == VKRSF_OK) {
      result = Guarded([&]() -> uint16_t {
        orv::SetPermissions(st.source, st.permissions);
        if (defer) return VKRSF_OK;
        orv::FlushDirectory(folder.flushable);
        journal.MarkDone();
        return VKRSF_OK;
      });
      if (result == VKRSF_OK) {
        if (!defer) return DropWork(journal);
        defer->journal = std::move(journal);
        defer->folder = folder;
        defer->created = created;
        return VKRSF_OK;
      }
    }
    return UndoDecrypt(journal, folder, created, result);
  }

  // The plaintext is whole on the disk: the ciphertext only has to go.
  uint16_t DropWork(Journal& journal) {
    try {
      orv::Remove(St().work);
    } catch (const orv::FileError&) {
      WipeQuietly(St().work);
    }
    journal.End();
    return VKRSF_OK;
  }

  // Undo: the partial plaintext is wiped, the ciphertext comes back.
  uint16_t UndoDecrypt(Journal& journal, const Folder& folder, bool created, uint16_t result) {
    SecureFileState& st = St();
    journal.MarkBegun();
    if (created) WipeQuietly(st.source);
    try {
      orv::Rename(st.work, st.source);
      orv::FlushDirectory(folder.flushable);
      journal.End();
    } catch (const orv::FileError& e) {
      Cause(FileFailure(e));
      journal.Abandon();
    }
    return result;
  }

  // The entry points with the caller's label and progress procedure; with
  // `defer`, a file written whole waits there for a batch to finish it.
  uint32_t LabelEncrypt(const char* path, tdVKRFILE* pLabel, VKRPROGRESSPROC pfnProgress, tagCryptProgress* pProgress,
                        tdVKRVALIDATE* v, Deferred* defer) {
    return Run(v, [&]() -> uint16_t {
      Reset(path);
      CVKRLabel* label = LabelOf(pLabel);
      if (!label) vkr::Raise(VKR_BADAREA);
      f_.m_tLabel = *pLabel;
      f_.m_iOperation = VKRSF_OP_LABEL;
      f_.m_bAutomatic = 0;
      f_.m_pfnProgress = pfnProgress;
      f_.m_pProgress = pProgress;
      const uint16_t r = Encrypt(label, {}, defer);
      f_.m_tLabel.pLabel = nullptr;  // the caller's: never destroyed here
      return r;
    });
  }

  uint32_t ProgressDecrypt(const char* path, VKRPROGRESSPROC pfnProgress, tagCryptProgress* pProgress,
                           tdVKRVALIDATE* v, Deferred* defer) {
    return Run(v, [&]() -> uint16_t {
      Reset(path);
      f_.m_bAutomatic = 0;
      f_.m_pfnProgress = pfnProgress;
      f_.m_pProgress = pProgress;
      const uint16_t r = Decrypt(false, defer);
      DropOwnLabel();
      return r;
    });
  }

  // The rule of the source's folder into the object's own label.
  bool ReadRule() {
    SecureFileState& st = St();
    PrepareLabel();
    if (!g_rules) return false;
    const orv::SplitPathResult parts = orv::SplitPath(st.source);
    return g_rules->ReadRule(parts.dir.empty() ? "." : parts.dir, *st.own);
  }

  uint32_t RuleEncrypt(const char* path, const char* second, bool automatic, tdVKRVALIDATE* v) {
    SecureFileState* st = State();
    if (!st) {
      Finish(VKRSF_FAILED, v);
      return 0;
    }
    Reset(path);
    bool hasRule = false;
    const uint16_t pre = Guarded([&]() -> uint16_t {
      hasRule = ReadRule();
      return VKRSF_OK;
    });
    if (pre != VKRSF_OK) {
      Finish(pre, v);
      return 0;
    }
    if (!hasRule) {
      DropOwnLabel();
      return 0;
    }
    f_.m_iOperation = VKRSF_OP_RULE;
    f_.m_bAutomatic = automatic ? 1 : 0;
    f_.m_pfnProgress = nullptr;
    f_.m_pProgress = nullptr;
    const std::string secondPath = second ? second : "";
    return Run(v, [&] {
      const uint16_t r = Encrypt(nullptr, secondPath);
      DropOwnLabel();
      return r;
    });
  }

  // The caller's live label object, or nullptr.
  static CVKRLabel* LabelOf(tdVKRFILE* file) {
    if (!file || !vkr::IsLiveLabel(file->pLabel)) return nullptr;
    return static_cast<CVKRLabel*>(file->pLabel);
  }

  static void CopyOutName(const std::string& name, char* out) {
    if (!out) return;
    if (name.size() < kOutName) std::memcpy(out, name.c_str(), name.size() + 1);
    else out[0] = '\0';
  }

  CVKRSecureFile& f_;
};

CVKRSecureFile::CVKRSecureFile()
    : m_hInput(-1),
      m_hOutput(-1),
      m_abNameArea{},
      m_iStatus(0),
      m_ulAttributes(0),
      m_ulFileSize(0),
      m_ulBytesDone(0),
      m_pfnProgress(nullptr),
      m_pProgress(nullptr),
      m_tLabel{},
      m_iOperation(VKRSF_OP_PREPARED),
      m_bAutomatic(0),
      m_pSaved(new (std::nothrow) SecureFileState),
      m_abReserved{} {
  m_tLabel.hFile = -1;
}

CVKRSecureFile::~CVKRSecureFile() { delete static_cast<SecureFileState*>(m_pSaved); }

uint32_t CVKRSecureFile::Encrypt(const char* pszPath, tdVKRFILE* pLabel, VKRPROGRESSPROC pfnProgress,
                                 tagCryptProgress* pProgress, tdVKRVALIDATE* pValidate) {
  return CVKRSecureFileOps(*this).LabelEncrypt(pszPath, pLabel, pfnProgress, pProgress, pValidate, nullptr);
}

uint32_t CVKRSecureFile::Encrypt(const char* pszPath, tdVKRVALIDATE* pValidate) {
  return CVKRSecureFileOps(*this).RuleEncrypt(pszPath, nullptr, false, pValidate);
}

uint32_t CVKRSecureFile::Encrypt(const char* pszPath, const char* pszSecondPath, tdVKRVALIDATE* pValidate) {
  return CVKRSecureFileOps(*this).RuleEncrypt(pszPath, pszSecondPath, false, pValidate);
}

uint32_t CVKRSecureFile::AutoEncrypt(const char* pszPath, tdVKRVALIDATE* pValidate) {
  return CVKRSecureFileOps(*this).RuleEncrypt(pszPath, nullptr, true, pValidate);
}

uint32_t CVKRSecureFile::AutoEncrypt(const char* pszPath, const char* pszSecondPath, tdVKRVALIDATE* pValidate) {
  return CVKRSecureFileOps(*this).RuleEncrypt(pszPath, pszSecondPath, true, pValidate);
}

uint32_t CVKRSecureFile::Decrypt(const char* pszPath, VKRPROGRESSPROC pfnProgress, tagCryptProgress* pProgress,
                                 tdVKRVALIDATE* pValidate) {
  return CVKRSecureFileOps(*this).ProgressDecrypt(pszPath, pfnProgress, pProgress, pValidate, nullptr);
}

uint32_t CVKRSecureFile::Decrypt(const char* pszPath, char* pszOutName, tdVKRVALIDATE* pValidate) {
  CVKRSecureFileOps ops(*this);
  const uint32_t ok = ops.Run(pValidate, [&]() -> uint16_t {
    ops.Reset(pszPath);
    m_bAutomatic = 0;
    m_pfnProgress = nullptr;
    m_pProgress = nullptr;
    const uint16_t r = ops.Decrypt(false);
    ops.DropOwnLabel();
    return r;
  });
  CVKRSecureFileOps::CopyOutName(ok && m_pSaved ? ops.St().work : std::string(), pszOutName);
  return ok;
}

uint32_t CVKRSecureFile::AutoDecrypt(const char* pszPath, char* pszOutName, tdVKRVALIDATE* pValidate) {
  CVKRSecureFileOps ops(*this);
  const uint32_t ok = ops.Run(pValidate, [&]() -> uint16_t {
    ops.Reset(pszPath);
    m_bAutomatic = 1;
    m_pfnProgress = nullptr;
    m_pProgress = nullptr;
    const uint16_t r = ops.Decrypt(true);
    ops.DropOwnLabel();
    return r;
  });
  CVKRSecureFileOps::CopyOutName(ok && m_pSaved ? ops.St().work : std::string(), pszOutName);
  return ok;
}

uint32_t CVKRSecureFile::ModifyLabel(const char* pszPath, tdVKRFILE* pLabel, VKRPROGRESSPROC pfnProgress,
                                     tagCryptProgress* pProgress, tdVKRVALIDATE* pValidate) {
  CVKRSecureFileOps ops(*this);
  if (!ops.State()) {
    ops.Finish(VKRSF_FAILED, pValidate);
    return 2;
  }
  CVKRLabel* label = CVKRSecureFileOps::LabelOf(pLabel);
  if (!label) {
    ops.Cause(CVKRException(VKR_BADAREA, 0));
    ops.Finish(VKRSF_FAILED, pValidate);
    return 2;
  }
  if (!Decrypt(pszPath, pfnProgress, pProgress, pValidate)) return 0;
  return Encrypt(pszPath, pLabel, pfnProgress, pProgress, pValidate) ? 1 : 0;
}

uint32_t CVKRSecureFile::ModifyLabel(const char* pszPath, tdVKRVALIDATE* pValidate) {
  CVKRSecureFileOps ops(*this);
  if (!ops.State()) {
    ops.Finish(VKRSF_FAILED, pValidate);
    return 0;
  }
  ops.Reset(pszPath);
  bool hasRule = false;
  if (ops.Guarded([&]() -> uint16_t {
        hasRule = ops.ReadRule();
        return VKRSF_OK;
      }) != VKRSF_OK) {
    ops.Finish(VKRSF_FAILED, pValidate);
    return 0;
  }
  if (!hasRule) {
    ops.DropOwnLabel();
    return 0;
  }
  // The rule waits aside while the decryption half uses a label of its own,
  // then encrypts as the folder-rule variants do.
  std::unique_ptr<CVKRLabel> rule = std::move(ops.St().own);
  ops.DropOwnLabel();
  if (!Decrypt(pszPath, nullptr, nullptr, pValidate)) return 0;
  return ops.Run(pValidate, [&]() -> uint16_t {
    ops.Reset(pszPath);
    ops.St().own = std::move(rule);
    m_tLabel.pLabel = ops.St().own.get();
    m_iOperation = VKRSF_OP_RULE;
    m_bAutomatic = 0;
    m_pfnProgress = nullptr;
    m_pProgress = nullptr;
    const uint16_t result = ops.Encrypt(nullptr, {});
    ops.DropOwnLabel();
    return result;
  });
}

uint32_t CVKRSecureFile::ReplaceLabel(const char* pszPath, tdVKRFILE* pLabel, tdVKRVALIDATE* pValidate) {
  return static_cast<uint32_t>(vkr::Guard(pValidate, vkr::kCatchStorage, [&] {
    CVKRLabel* label = CVKRSecureFileOps::LabelOf(pLabel);
    if (!label || !pszPath) vkr::Raise(VKR_BADAREA);
    const std::string path = pszPath;
    const size_t n = std::min(path.size(), sizeof pLabel->szFileName - 1);
    std::memcpy(pLabel->szFileName, path.data(), n);
    pLabel->szFileName[n] = '\0';
    pLabel->hFile = -1;
    // Write refuses a label that would reach into the contents.
    label->Write(path, -1);
  }));
}

uint32_t CVKRSecureFile::IsFileSecure(const char* pszPath, tdVKRVALIDATE* pValidate) {
  CVKRSecureFileOps ops(*this);
  if (!ops.State()) {
    ops.Finish(VKRSF_FAILED, pValidate);
    return 0;
  }
  ops.Reset(pszPath);
  if (!ops.Workable()) {
    ops.Finish(VKRSF_NOFILE, pValidate);
    return 0;
  }
  uint32_t secure = 0;
  const uint16_t r = ops.Guarded([&]() -> uint16_t {
    ops.PrepareLabel();
    m_iOperation = VKRSF_OP_INSPECT;
    try {
      ops.St().own->Read(ops.St().source, -1);
      secure = 1;
    } catch (const CVKRException& e) {
      if (e.Code() == VKR_BADSIGNATURE && e.Reason() == vkr::labelfmt::kReasonUnknownWriter) secure = 1;
      else if (e.Code() == VKR_NOLABEL && e.Reason() == vkr::labelfmt::kReasonSelfDecrypting) secure = 1;
      else ops.Cause(e);
    }
    return VKRSF_OK;
  });
  ops.DropOwnLabel();
  if (!secure && pValidate) {
    const auto& cause = ops.St().cause;
    pValidate->iReturn = cause ? cause->Code() : r;
  }
  m_iStatus = secure ? static_cast<uint16_t>(VKRSF_OK) : (ops.St().cause ? ops.St().cause->Code() : r);
  return secure;
}

uint32_t CVKRSecureFile::AccessOK(const char* pszPath, tdVKRVALIDATE* pValidate) {
  CVKRSecureFileOps ops(*this);
  if (!ops.State()) {
    ops.Finish(VKRSF_FAILED, pValidate);
    return 2;
  }
  ops.Reset(pszPath);
  if (!ops.Workable()) {
    ops.Finish(VKRSF_NOFILE, pValidate);
    return 1;
  }
  uint16_t status = VKRSF_OK;
  const uint16_t prepared = ops.Guarded([&]() -> uint16_t {
    ops.PrepareLabel();
    return VKRSF_OK;
  });
  if (prepared != VKRSF_OK) {
    ops.Finish(VKRSF_FAILED, pValidate);
    return 2;
  }
  m_iOperation = VKRSF_OP_INSPECT;
  ops.Guarded([&]() -> uint16_t {
    CVKRLabel& label = *ops.St().own;
    try {
      label.Read(ops.St().source, -1);
    } catch (const CVKRException& e) {
      if (e.Code() != VKR_BADSIGNATURE || e.Reason() != vkr::labelfmt::kReasonUnknownWriter) {
        ops.Cause(e);
        status = VKRSF_BADLABEL;
        return VKRSF_OK;
      }
    }
    try {
      label.CheckCurrentUserMember();
    } catch (const CVKRException& e) {
      ops.Cause(e);
      status = VKRSF_NOTMEMBER;
    }
    return VKRSF_OK;
  });
  ops.DropOwnLabel();
  ops.Finish(status, pValidate);
  if (status == VKRSF_NOTMEMBER) {
    vkr::AuditAccountEvent(kAuditAccessRefused, {ops.St().source});
    return 0;
  }
  return 1;
}

uint32_t CVKRSecureFile::FileIsDevice(const char* pszName) { return pszName && vkr::IsDeviceName(pszName) ? 1 : 0; }

uint32_t CVKRSecureFile::LastCause(tdVKRVALIDATE* pCause) const {
  const auto* st = static_cast<const SecureFileState*>(m_pSaved);
  if (!pCause) return 0;
  if (!st) {
    pCause->iReturn = VKR_MEMORY;
    pCause->iReason = 0;
    pCause->iDetail = 0;
    return 1;
  }
  if (!st->cause) {
    pCause->iReturn = 0;
    pCause->iReason = 0;
    pCause->iDetail = 0;
    return 0;
  }
  st->cause->CopyToStatus(pCause);
  return 1;
}

uint64_t CVKRSecureFile::BytesDone() const {
  const auto* st = static_cast<const SecureFileState*>(m_pSaved);
  return st ? st->done : 0;
}

uint64_t CVKRSecureFile::TotalBytes() const {
  const auto* st = static_cast<const SecureFileState*>(m_pSaved);
  return st ? st->total : 0;
}

extern "C" VKR_API VKRBOOL VKRRecoverFolder(const char* pszFolder, uint32_t* pulRestored, uint32_t* pulFinished,
                                            tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, vkr::kCatchStorage, [&] {
    const vkr::RecoveryCounts c = vkr::RecoverFolder(pszFolder && *pszFolder ? pszFolder : ".");
    if (pulRestored) *pulRestored = c.restored;
    if (pulFinished) *pulFinished = c.finished;
  });
}

// ---- CVKRSecureFileBatch ------------------------------------------------------------

namespace {

// Bounds of a batch: what waits for one commit, and what a kill puts back
// to recovery at once.
constexpr size_t kBatchFiles = 64;
constexpr uint64_t kBatchBytes = 32u << 20;
constexpr size_t kRemovalThreads = 16;

struct BatchEntry {
  CVKRSecureFile* file = nullptr;
  tdVKRVALIDATE* validate = nullptr;
  bool decrypting = false;
  Deferred deferred;
  orv::FileIdentity original;  // the backup, under its own name now
  orv::FileIdentity result;    // the new file under the source's name
  uint16_t status = VKRSF_OK;
  bool settled = false;  // undone or given up: no further step
};

// Files wait while the caller goes on; a commit runs on a thread of its
// own, so that the caller prepares the next batch while the disk is
// waited for. One commit at a time.
struct SecureFileBatchState {
  SecureFileBatchState() {
    waiting.reserve(kBatchFiles);
    committing.reserve(kBatchFiles);
  }
  ~SecureFileBatchState() {
    if (committer.joinable()) committer.join();
  }
  std::vector<BatchEntry> waiting;
  uint64_t bytes = 0;
  std::vector<BatchEntry> committing;
  std::thread committer;
  uint32_t failed = 0;  // of the commits not yet settled
};

SecureFileBatchState* BatchState(void* p) { return static_cast<SecureFileBatchState*>(p); }

// What the file system says about a name, or nothing.
std::optional<orv::FileIdentity> IdentityOrNothing(const std::string& path) {
  try {
    return orv::IdentityOf(path);
  } catch (const orv::FileError&) {
    return std::nullopt;
  }
}

// Whether a file is one of the entries, as a result or as a backup.
bool Holds(const std::vector<BatchEntry>& es, const std::optional<orv::FileIdentity>& id) {
  if (!id) return false;
  for (const BatchEntry& e : es)
    if (e.original == *id || e.result == *id) return true;
  return false;
}

}  // namespace

// The steps of a commit over the entries still going.
class CVKRSecureFileBatchOps {
 public:
  explicit CVKRSecureFileBatchOps(SecureFileBatchState& st) : st_(st) {}

  template <class Stage>
  uint32_t Add(CVKRSecureFile* file, const char* path, tdVKRVALIDATE* v, bool decrypting, Stage&& stage) {
    // One file is never two operations before both are finished: a file
    // the batch holds, as a result or as a backup, waits for its commit.
    const std::optional<orv::FileIdentity> original = path ? IdentityOrNothing(path) : std::nullopt;
    if (Holds(st_.waiting, original)) Commit();
    if (Holds(st_.committing, original)) Join();
    // Room was made when the batch began: waiting never needs memory.
    if (st_.waiting.size() >= st_.waiting.capacity()) Commit();
    BatchEntry entry;
    entry.file = file;
    entry.validate = v;
    entry.decrypting = decrypting;
    entry.original = original.value_or(orv::FileIdentity{});
    if (!stage(&entry.deferred)) return 0;
    CVKRSecureFileOps ops(*file);
    std::optional<orv::FileIdentity> id = IdentityOrNothing(ops.St().source);
    if (!id) id = IdentityOrNothing(entry.deferred.folder.flushable);
    // Unknown, it is a file system of its own: synced on its own.
    entry.result = id.value_or(orv::FileIdentity{~uint64_t{0} - st_.waiting.size(), 0});
    st_.bytes += ops.St().total;
    st_.waiting.push_back(std::move(entry));
    return 1;
  }

  // Hands the waiting files to the committer once the commit before has
  // finished; the number of that commit's files that failed.
  uint32_t Commit() {
    const uint32_t earlier = Settle();
    if (st_.waiting.empty()) return earlier;
    // The thread only adds to the count, and it is read after the join.
    std::swap(st_.committing, st_.waiting);  // both keep their room
    st_.bytes = 0;
    SecureFileBatchState& st = st_;
    try {
      st_.committer = std::thread([&st] { st.failed += FinishOrGiveUp(st.committing); });
    } catch (const std::system_error&) {
      st_.failed += FinishOrGiveUp(st_.committing);  // no thread: here and now
    }
    return earlier;
  }

  // Waits for the commit under way; the number of its files that failed.
  uint32_t Settle() {
    Join();
    const uint32_t failed = st_.failed;
    st_.failed = 0;
    return failed;
  }

 private:
  void Join() {
    if (st_.committer.joinable()) st_.committer.join();
    st_.committing.clear();
  }

  // Out of memory half-way, what is not finished is left to recovery,
  // whose journals say what to do, and reported as failed.
  static uint32_t FinishOrGiveUp(std::vector<BatchEntry>& es) noexcept {
    try {
      return Finish(es);
    } catch (...) {
      uint32_t failed = 0;
      for (BatchEntry& e : es) {
        if (!e.settled && e.status == VKRSF_OK) {
          Fail(e, CVKRException(VKR_MEMORY, 0));
          GiveUp(e);
        }
        CVKRSecureFileOps(*e.file).Finish(e.status, e.validate);
        if (e.status != VKRSF_OK) ++failed;
      }
      return failed;
    }
  }

  static uint32_t Finish(std::vector<BatchEntry>& es) {
    // Every result on the disk, then its folder entry: the journals still
    // say "begun", so until here a kill gives every original back.
    SyncFileSystems(es, [](BatchEntry&) { return true; });
    std::vector<std::pair<std::string, bool>> folders;  // flushed, and how it went
    for (BatchEntry& e : es) {
      if (!Going(e)) continue;
      auto it = std::find_if(folders.begin(), folders.end(),
                             [&](const auto& f) { return f.first == e.deferred.folder.flushable; });
      if (it == folders.end()) {
        bool ok = true;
        try {
          orv::FlushDirectory(e.deferred.folder.flushable);
        } catch (const orv::FileError& err) {
          ok = false;
          Fail(e, FileFailure(err));
        }
        folders.emplace_back(e.deferred.folder.flushable, ok);
      } else if (!it->second) {
        Fail(e, CVKRException(VKR_FILESYS, EIO));
      }
    }
    // Each journal says "done", and that is on the disk before any backup
    // is touched.
    for (BatchEntry& e : es) {
      if (!Going(e)) continue;
      try {
        e.deferred.journal.MarkDone(false);
      } catch (const CVKRException& err) {
        Fail(e, err);
      }
    }
    SyncFileSystems(es, [](BatchEntry&) { return true; });
    // Whatever could not be made durable is undone, each on its own.
    for (BatchEntry& e : es) {
      if (e.settled || e.status == VKRSF_OK) continue;
      Undo(e);
    }
    // The plaintext backups are overwritten in place, and that reaches the
    // disk before their names go.
    for (BatchEntry& e : es) {
      if (!Going(e) || e.decrypting) continue;
      CVKRSecureFileOps ops(*e.file);
      if (!ops.OverwriteBackup(e.deferred.journal, false)) GiveUp(e);
    }
    SyncFileSystems(es, [](BatchEntry& e) { return !e.decrypting; }, true);
    // The backups go, then the journals. Removing a file that holds data
    // waits for the file system (milliseconds on some); the files of a
    // batch do not depend on each other, so their removals overlap.
    ForEachAtOnce(es, [](BatchEntry& e) {
      if (!Going(e)) return;
      CVKRSecureFileOps ops(*e.file);
      e.status = e.decrypting ? ops.DropWork(e.deferred.journal) : ops.DropBackup(e.deferred.journal);
    });
    uint32_t failed = 0;
    for (BatchEntry& e : es) {
      CVKRSecureFileOps(*e.file).Finish(e.status, e.validate);
      if (e.status != VKRSF_OK) ++failed;
    }
    return failed;
  }

  // Runs `step` on every entry, on a few threads; each entry is one
  // thread's alone. Without threads, in turn.
  template <class Step>
  static void ForEachAtOnce(std::vector<BatchEntry>& es, Step step) {
    const size_t lanes = std::min<size_t>(kRemovalThreads, es.size());
    auto lane = [&](size_t first) noexcept {
      for (size_t i = first; i < es.size(); i += lanes) {
        try {
          step(es[i]);
        } catch (...) {
          Fail(es[i], CVKRException(VKR_UNKNOWN, 0));
        }
      }
    };
    std::vector<std::thread> threads;
    size_t started = 1;
    try {
      threads.reserve(lanes);
      for (; started < lanes; ++started) threads.emplace_back(lane, started);
    } catch (...) {
      // Fewer threads: the lanes not started run here.
    }
    lane(0);
    for (size_t l = started; l < lanes; ++l) lane(l);
    for (std::thread& t : threads) t.join();
  }

  static bool Going(const BatchEntry& e) { return !e.settled && e.status == VKRSF_OK; }

  static void Fail(BatchEntry& e, const CVKRException& cause) {
    CVKRSecureFileOps(*e.file).Cause(cause);
    e.status = VKRSF_FAILED;
  }

  // Encrypted, with the plaintext maybe still on the disk: no success, and
  // the journal stays for recovery.
  static void GiveUp(BatchEntry& e) {
    e.status = VKRSF_FAILED;
    e.settled = true;
    e.deferred.journal.Abandon();
  }

  static void Undo(BatchEntry& e) {
    CVKRSecureFileOps ops(*e.file);
    Deferred& d = e.deferred;
    if (e.decrypting) {
      ops.UndoDecrypt(d.journal, d.folder, d.created, e.status);
      ops.RestoreStatus(ops.St().source);
    } else {
      ops.UndoEncrypt(d.journal, d.folder, d.created, e.status, {});
    }
    e.settled = true;
  }

  // One commit per file system among the entries still going that `which`
  // picks, through a journal held there. When one fails, its entries fail
  // with the cause; `giveUp` says they are past undoing.
  template <class Which>
  static void SyncFileSystems(std::vector<BatchEntry>& es, Which&& which, bool giveUp = false) {
    std::vector<uint64_t> synced;
    for (BatchEntry& e : es) {
      if (!Going(e) || !which(e)) continue;
      const uint64_t device = e.result.device;
      if (std::find(synced.begin(), synced.end(), device) != synced.end()) continue;
      synced.push_back(device);
      try {
        e.deferred.journal.FlushFileSystem();
      } catch (const CVKRException& err) {
        for (BatchEntry& o : es) {
          if (!Going(o) || !which(o) || o.result.device != device) continue;
          Fail(o, err);
          if (giveUp) GiveUp(o);
        }
      }
    }
  }

  SecureFileBatchState& st_;
};

CVKRSecureFileBatch::CVKRSecureFileBatch() : m_pState(nullptr) {
  try {
    m_pState = new SecureFileBatchState;
  } catch (const std::bad_alloc&) {
    // Without its state, the batch does each file on its own at once.
  }
}

CVKRSecureFileBatch::~CVKRSecureFileBatch() {
  Commit();
  Settle();
  delete BatchState(m_pState);
}

uint32_t CVKRSecureFileBatch::Encrypt(CVKRSecureFile* pFile, const char* pszPath, tdVKRFILE* pLabel,
                                      VKRPROGRESSPROC pfnProgress, tagCryptProgress* pProgress,
                                      tdVKRVALIDATE* pValidate) {
  if (!pFile) {
    if (pValidate) pValidate->iReturn = VKRSF_FAILED;
    return 0;
  }
  SecureFileBatchState* st = BatchState(m_pState);
  if (!st) return pFile->Encrypt(pszPath, pLabel, pfnProgress, pProgress, pValidate);
  return CVKRSecureFileBatchOps(*st).Add(pFile, pszPath, pValidate, false, [&](Deferred* defer) {
    return CVKRSecureFileOps(*pFile).LabelEncrypt(pszPath, pLabel, pfnProgress, pProgress, pValidate, defer) != 0;
  });
}

uint32_t CVKRSecureFileBatch::Decrypt(CVKRSecureFile* pFile, const char* pszPath, VKRPROGRESSPROC pfnProgress,
                                      tagCryptProgress* pProgress, tdVKRVALIDATE* pValidate) {
  if (!pFile) {
    if (pValidate) pValidate->iReturn = VKRSF_FAILED;
    return 0;
  }
  SecureFileBatchState* st = BatchState(m_pState);
  if (!st) return pFile->Decrypt(pszPath, pfnProgress, pProgress, pValidate);
  return CVKRSecureFileBatchOps(*st).Add(pFile, pszPath, pValidate, true, [&](Deferred* defer) {
    return CVKRSecureFileOps(*pFile).ProgressDecrypt(pszPath, pfnProgress, pProgress, pValidate, defer) != 0;
  });
}

uint32_t CVKRSecureFileBatch::Waiting() const {
  const SecureFileBatchState* st = BatchState(m_pState);
  return st ? static_cast<uint32_t>(st->waiting.size()) : 0;
}

uint32_t CVKRSecureFileBatch::IsFull() const {
  const SecureFileBatchState* st = BatchState(m_pState);
  return st && (st->waiting.size() >= kBatchFiles || st->bytes >= kBatchBytes) ? 1 : 0;
}

uint32_t CVKRSecureFileBatch::Commit() {
  SecureFileBatchState* st = BatchState(m_pState);
  return st ? CVKRSecureFileBatchOps(*st).Commit() : 0;
}

uint32_t CVKRSecureFileBatch::Settle() {
  SecureFileBatchState* st = BatchState(m_pState);
  return st ? CVKRSecureFileBatchOps(*st).Settle() : 0;
}
