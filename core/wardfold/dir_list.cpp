// CVKRSecureDirectoryList: walks, searches and rewrites "SECURDIR.LST".
// Every change reads the whole list, checks its digest, and writes the new
// list to "SECURDIR.BAK", which then replaces the list in one rename: a
// crash leaves the old list or the new one. Writers serialise on a lock
// file so that two processes do not lose each other's change.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "core/wardfold/dir_list_format.h"
#include "core/wardfold/dir_list_store.h"
#include "core/wardfold/wardfold_host.h"
#include "platform/file.h"
#include "platform/root.h"
#include "vkr/vkr.h"

namespace vkr::dirlist {

namespace {

// The validation block is optional; with a null pointer the status is simply dropped.
void SetCode(tdVKRVALIDATE* v, uint16_t code) {
  if (v) v->iReturn = code;
}

// A walk in progress: the list as it was checked at GetFirst, and the open
// file (the object's handle field shows its descriptor).
struct Walk {
  // Stays open from GetFirst until the walk ends; its native handle is copied into the object's
  // m_hFile.
  orv::File file;
  // The list as read and checked at GetFirst; changes other objects make later are not seen by
  // this walk.
  std::vector<Entry> entries;
  size_t next = 0;
};

// Walks are keyed by the list object's address. The mutex guards the map only, not the Walk a
// caller gets back.
std::mutex g_walksMutex;
std::map<const void*, std::unique_ptr<Walk>> g_walks;

// The pointer stays valid only until EndWalk runs for the same owner.
Walk* FindWalk(const void* owner) {
  std::lock_guard<std::mutex> lock(g_walksMutex);
  auto it = g_walks.find(owner);
  return it == g_walks.end() ? nullptr : it->second.get();
}

void EndWalk(const void* owner) {
  // Declared before the lock, so the moved-out Walk, and with it the open list file, is destroyed
  // after the mutex is released.
  std::unique_ptr<Walk> gone;
  std::lock_guard<std::mutex> lock(g_walksMutex);
  auto it = g_walks.find(owner);
  if (it == g_walks.end()) return;
  gone = std::move(it->second);
  g_walks.erase(it);
}

// The output must hold kPathSize bytes. Longer paths are cut: a 300-byte path yields its first 260
// bytes and a NUL.
void CopyPath(char* out, const std::string& path) {
  if (!out) return;
  size_t n = std::min(path.size(), kPathSize - 1);
  std::memcpy(out, path.data(), n);
  out[n] = '\0';
}

// A null pointer gives an empty string; the length is capped at 4096 bytes.
std::string Text(const char* p) { return p ? std::string(p, strnlen(p, 4096)) : std::string(); }

}  // namespace

std::string ListPath() { return wardfold::ProductFile(kListName); }

// The file is opened sharing everything, read whole into memory and handed to ParseList, so any
// read failure or short read yields kUnreadable.
uint16_t ReadList(std::vector<Entry>* entries, orv::File* keep) {
  orv::File file;
  if (file.TryOpen(ListPath(), orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
                   orv::File::Share::kDenyNone) != orv::FileCause::kNone) {
    return kUnreadable;
  }
  std::vector<uint8_t> bytes;
  try {
    const uint64_t length = file.Length();
    // The length is checked before the buffer grows, so an oversized file is refused without
    // allocating its size.
    if (length > kMaxListBytes) return kUnreadable;
    bytes.resize(length);
    if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) return kUnreadable;
  } catch (const orv::FileError&) {
    return kUnreadable;
  }
  uint16_t status = ParseList(bytes, entries);
  // The open file passes to `keep` only on kOk; otherwise it closes when `file` goes out of scope.
  if (status == kOk && keep) *keep = std::move(file);
  return status;
}

uint16_t WriteList(const std::vector<Entry>& entries) {
  const std::string temp = wardfold::ProductFile(kTempName);
  try {
    // The list is encoded before the temporary is opened, so a path EncodeList refuses leaves no
    // temporary behind.
    std::vector<uint8_t> bytes = EncodeList(entries);
    orv::File out(temp, orv::File::Access::kWrite, orv::File::Disposition::kCreateAlways,
                  orv::File::Share::kDenyWrite);
    out.Write(bytes.data(), bytes.size());
    out.Flush();
    out.Close();
    // The list is replaced only after the temporary is flushed and closed, and the directory is
    // flushed afterwards.
    orv::ReplaceFile(temp, ListPath());
    orv::FlushDirectory(wardfold::ProductDirectory());
  } catch (const orv::FileError&) {
    try {
      if (orv::Exists(temp)) orv::Remove(temp);
    } catch (const orv::FileError&) {
    }
    return kNotRewritten;
  } catch (const CVKRException&) {
    return kNotRewritten;
  }
  return kOk;
}

// The writers' lock lives until the function returns, so the read, the change and the rewrite all
// happen under it. The change runs even when it will report a failure, and the list is then
// rewritten anyway: Remove of an absent path rewrites the unchanged list and returns kNotFound.
uint16_t ChangeList(const std::function<uint16_t(std::vector<Entry>&)>& change, bool createMissing) {
  orv::EnsureDirectory(wardfold::ProductDirectory());
  orv::File lockFile;
  orv::File::WriterLock lock;
  if (lockFile.TryOpen(wardfold::ProductFile(kLockName), orv::File::Access::kReadWrite,
                       orv::File::Disposition::kOpenAlways, orv::File::Share::kDenyNone) == orv::FileCause::kNone) {
    lock = lockFile.LockWriters();
  }
  std::vector<Entry> entries;
  uint16_t status = ReadList(&entries, nullptr);
  // Only a list that does not exist counts as empty; a list that exists but is unreadable is never
  // replaced with an empty one.
  if (status == kUnreadable && createMissing && !orv::Exists(ListPath())) {
    entries.clear();
    status = kOk;
  }
  // A list that fails its check is left as it stands for the user to see;
  // rewriting it would bless whatever changed it.
  if (status == kDigestMismatch) return kDigestMismatch;
  if (status != kOk) return kNotRewritten;
  uint16_t result = change(entries);
  uint16_t written = WriteList(entries);
  return written != kOk ? written : result;
}

}  // namespace vkr::dirlist

using namespace vkr::dirlist;

// A handle of -1 marks that no walk is open.
CVKRSecureDirectoryList::CVKRSecureDirectoryList() : m_hFile(-1), m_ulReserved(0), m_abDigest{} {}

// Ends any walk this object still has open, closing its file.
CVKRSecureDirectoryList::~CVKRSecureDirectoryList() { EndWalk(this); }

// When this object already has a walk, GetFirst does not restart it but hands out the walk's next
// entry. Any exception Guard catches leaves `status` at kUnreadable unless ReadList had already
// returned.
VKRBOOL CVKRSecureDirectoryList::GetFirst(char* pszLong, char* pszShort, uint16_t* pState, tdVKRVALIDATE* v) {
  if (!FindWalk(this)) {
    uint16_t status = kUnreadable;
    tdVKRVALIDATE ignored{};
    vkr::Guard(&ignored, vkr::kCatchStorage, [&] {
      auto walk = std::make_unique<Walk>();
      status = ReadList(&walk->entries, &walk->file);
      if (status != kOk) return;
      m_hFile = walk->file.native_handle();
      std::lock_guard<std::mutex> lock(g_walksMutex);
      g_walks[this] = std::move(walk);
    });
    if (status != kOk) {
      CopyPath(pszLong, "");
      CopyPath(pszShort, "");
      SetCode(v, status);
      return 0;
    }
  }
  return GetNext(pszLong, pszShort, pState, v);
}

VKRBOOL CVKRSecureDirectoryList::GetFirst(char* pszLong, char* pszShort, tdVKRVALIDATE* v) {
  return GetFirst(pszLong, pszShort, nullptr, v);
}

// Entries come out in file order. Example: with two folders listed, GetFirst and then GetNext each
// return 1, and the following GetNext returns 0 with kEndOfList, closes the file and resets
// m_hFile, so the next GetFirst reads the list afresh.
VKRBOOL CVKRSecureDirectoryList::GetNext(char* pszLong, char* pszShort, uint16_t* pState, tdVKRVALIDATE* v) {
  Walk* walk = FindWalk(this);
  if (!walk) {
    SetCode(v, kNotFound);
    return 0;
  }
  if (walk->next >= walk->entries.size()) {
    CopyPath(pszLong, "");
    CopyPath(pszShort, "");
    EndWalk(this);
    m_hFile = -1;
    SetCode(v, kEndOfList);
    return 0;
  }
  const Entry& e = walk->entries[walk->next++];
  CopyPath(pszLong, e.longPath);
  CopyPath(pszShort, e.shortPath);
  if (pState) *pState = e.state;
  SetCode(v, kOk);
  return 1;
}

VKRBOOL CVKRSecureDirectoryList::GetNext(char* pszLong, char* pszShort, tdVKRVALIDATE* v) {
  return GetNext(pszLong, pszShort, nullptr, v);
}

// The path must be 1 to 260 bytes long. A missing list is created only if the user agrees
// (kDeclined otherwise). A path already named by an entry, long or short, is not added twice and
// still reports kOk; a new entry starts in sync.
VKRBOOL CVKRSecureDirectoryList::Add(const char* pszPath, tdVKRVALIDATE* v, int /*bNotify*/) {
  const std::string path = Text(pszPath);
  if (path.empty() || path.size() >= kPathSize) {
    SetCode(v, kNotRewritten);
    return 0;
  }
  if (!orv::Exists(ListPath()) && !CreateSecureDirFile()) {
    SetCode(v, kDeclined);
    return 0;
  }
  uint16_t status = ChangeList(
      [&](std::vector<Entry>& entries) {
        for (const Entry& e : entries) {
          if (Names(e, path)) return uint16_t{kOk};
        }
        Entry e;
        e.longPath = path;  // there are no short names here
        entries.push_back(e);
        return uint16_t{kOk};
      },
      false);
  SetCode(v, status);
  return status == kOk;
}

// Drops every entry whose long or short path equals the path. Success covers kNotFound too, so
// only the code in `v` tells whether anything was removed.
VKRBOOL CVKRSecureDirectoryList::Remove(const char* pszPath, tdVKRVALIDATE* v) {
  const std::string path = Text(pszPath);
  uint16_t status = ChangeList(
      [&](std::vector<Entry>& entries) {
        size_t removed = std::erase_if(entries, [&](const Entry& e) { return Names(e, path); });
        return removed ? uint16_t{kOk} : uint16_t{kNotFound};
      },
      false);
  SetCode(v, status);
  return status == kOk || status == kNotFound;
}

// Moves the entry at `from` and every entry below it; only long paths are compared. Example:
// renaming "/a/b" to "/x" turns "/a/b/c" into "/x/c", while "/a/bc" is untouched because the
// character after the prefix is not '/'. Short paths of moved entries are cleared.
VKRBOOL CVKRSecureDirectoryList::Rename(const char* pszOld, const char* pszNew, tdVKRVALIDATE* v) {
  const std::string from = Text(pszOld), to = Text(pszNew);
  if (from.empty() || to.empty()) {
    SetCode(v, kNotRewritten);
    return 0;
  }
  uint16_t status = ChangeList(
      [&](std::vector<Entry>& entries) {
        for (Entry& e : entries) {
          const bool at = e.longPath == from;
          const bool under = e.longPath.size() > from.size() && e.longPath.compare(0, from.size(), from) == 0 &&
                             e.longPath[from.size()] == '/';
          if (at || under) {
            std::string moved = to + e.longPath.substr(from.size());
            // An entry that would no longer fit keeps its place rather than
            // losing its tail.
            if (moved.size() < kPathSize) {
              e.longPath = std::move(moved);
              e.shortPath.clear();
            }
          }
        }
        return uint16_t{kOk};
      },
      false);
  SetCode(v, status);
  return status == kOk;
}

// While this object has a walk open, this reports kWalkInProgress without reading the list;
// otherwise the code is ReadList's status.
VKRBOOL CVKRSecureDirectoryList::IsValid(tdVKRVALIDATE* v) {
  if (FindWalk(this)) {
    SetCode(v, kWalkInProgress);
    return 0;
  }
  uint16_t status = ReadList(nullptr, nullptr);
  SetCode(v, status);
  return status == kOk;
}

// Only an exact match on a listed folder counts; a path inside a listed folder does not. A return
// of 0 means either not listed (code kOk) or an unreadable list, which only the code tells apart.
VKRBOOL CVKRSecureDirectoryList::IsSecure(const char* pszPath, tdVKRVALIDATE* v) {
  if (FindWalk(this)) {
    SetCode(v, kWalkInProgress);
    return 0;
  }
  const std::string path = Text(pszPath);
  std::vector<Entry> entries;
  uint16_t status = ReadList(&entries, nullptr);
  SetCode(v, status);
  if (status != kOk) return 0;
  for (const Entry& e : entries) {
    if (Names(e, path)) return 1;
  }
  return 0;
}

// Sets the state on every entry naming the path. A path not in the list still rewrites the list
// and reports kOk.
VKRBOOL CVKRSecureDirectoryList::SetState(const char* pszPath, uint16_t state, tdVKRVALIDATE* v) {
  const std::string path = Text(pszPath);
  uint16_t status = ChangeList(
      [&](std::vector<Entry>& entries) {
        for (Entry& e : entries) {
          if (Names(e, path)) e.state = state;
        }
        return uint16_t{kOk};
      },
      false);
  SetCode(v, status);
  return status == kOk;
}

VKRBOOL CVKRSecureDirectoryList::EncryptTypeChanged(const char* p, tdVKRVALIDATE* v) {
  return SetState(p, kStateMethodChanged, v);
}
VKRBOOL CVKRSecureDirectoryList::LabelChanged(const char* p, tdVKRVALIDATE* v) {
  return SetState(p, kStateLabelChanged, v);
}
VKRBOOL CVKRSecureDirectoryList::DirInSync(const char* p, tdVKRVALIDATE* v) { return SetState(p, kStateInSync, v); }

// After the user agrees, a missing list is written as an empty list: just the end record and the
// digest, 542 bytes. An existing readable list is rewritten unchanged.
VKRBOOL CVKRSecureDirectoryList::CreateSecureDirFile() {
  if (!vkr::wardfold::Ask(vkr::wardfold::kTextAgentCaption, vkr::wardfold::kTextCreateList)) return 0;
  return ChangeList([](std::vector<Entry>&) { return uint16_t{kOk}; }, true) == kOk;
}
