// Attributes and the finder over the host layer, and the allocator.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "orvbase.h"
#include "platform/file.h"

// This is the object behind ORVFINDHANDLE; it owns the host finder for one search.
struct OrvFindSearch {
  orv::Finder finder;
};

namespace {

constexpr size_t kSize = ORVBASE_PATH_SIZE;

// A path is refused when it is null or not terminated within 260 bytes.
bool Input(const char* s) { return s && strnlen(s, kSize) < kSize; }

// Searches handed out and not yet closed: a handle that is not one of them
// is refused before it is used.
std::mutex g_mu;
// The set is created on first use and never destroyed; callers hold g_mu while using it.
std::unordered_set<OrvFindSearch*>& Live() {
  static auto* live = new std::unordered_set<OrvFindSearch*>;
  return *live;
}

tdORVFILETIME ToFileTime(orv::FileTime t) {
  // 100-ns ticks from 1601-01-01 to 1970-01-01.
  constexpr int64_t kEpochTicks = 116444736000000000LL;
  // Ticks are offset to start in 1601 and clamped to 0 before that; 0x100000002 ticks split into
  // low word 2 and high word 1.
  int64_t ticks = t.time_since_epoch().count() / 100 + kEpochTicks;
  if (ticks < 0) ticks = 0;
  return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32)};
}

void Fill(const orv::FindEntry& e, tdORVFINDDATA* out) {
  // Zeroing first leaves the reserved fields and the short name empty and terminates the name,
  // which is cut to 259 bytes.
  std::memset(out, 0, sizeof *out);
  out->dwFileAttributes = e.attributes;
  out->ftCreationTime = ToFileTime(e.times.creation);
  out->ftLastAccessTime = ToFileTime(e.times.last_access);
  out->ftLastWriteTime = ToFileTime(e.times.last_write);
  out->nFileSizeHigh = static_cast<uint32_t>(e.size >> 32);
  out->nFileSizeLow = static_cast<uint32_t>(e.size);
  const size_t n = e.name.size() < kSize - 1 ? e.name.size() : kSize - 1;
  std::memcpy(out->cFileName, e.name.data(), n);
}

}  // namespace

extern "C" {

int FileGetAttr(const char* path, uint32_t* attributes) {
  if (!Input(path) || !attributes) return 0;
  // Exceptions from the host layer become a 0 return.
  try {
    *attributes = orv::GetAttributes(path);
    return 1;
  } catch (...) {
    return 0;
  }
}

int FileSetAttr(const char* path, uint32_t attributes) {
  if (!Input(path)) return 0;
  try {
    orv::SetAttributes(path, attributes);
    return 1;
  } catch (...) {
    return 0;
  }
}

ORVFINDHANDLE FileFindFirstAttr(const char* pattern, uint32_t mask, tdORVFINDDATA* found) {
  if (!Input(pattern) || !found) return nullptr;
  try {
    auto* s = new OrvFindSearch;
    // The search is registered only after a first match; a search with no match is freed at once
    // and null returned.
    if (!s->finder.First(pattern, mask)) {
      delete s;
      return nullptr;
    }
    Fill(s->finder.entry(), found);
    std::lock_guard<std::mutex> lock(g_mu);
    Live().insert(s);
    return s;
  } catch (...) {
    return nullptr;
  }
}

int FileFindNext(ORVFINDHANDLE handle, tdORVFINDDATA* found) {
  if (!found) return 0;
  std::lock_guard<std::mutex> lock(g_mu);
  // The lock is held through Next and Fill, so a concurrent FileFindClose cannot free the search
  // while it is in use.
  if (!Live().count(handle)) return 0;
  if (!handle->finder.Next()) return 0;
  Fill(handle->finder.entry(), found);
  return 1;
}

int FileFindClose(ORVFINDHANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Only a live handle is erased, so a second close of the same handle returns 0 and deletes
  // nothing.
  if (!Live().erase(handle)) return 0;
  delete handle;
  return 1;
}

void* MemAlloc(size_t size, uint32_t flags) {
  // A zero size becomes 1, so even a request for nothing can return a non-null block.
  if (size == 0) size = 1;
  return (flags & ORVBASE_MEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
}

void MemFree(void* block) { std::free(block); }

}  // extern "C"
