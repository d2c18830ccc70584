/* The base utility library: path names, file attributes, a file finder and
 * a memory allocator, as plain C functions.
 *
 * Paths use '/' as the separator. Path buffers hold ORVBASE_PATH_SIZE (260)
 * bytes, the terminator included: an input that is not terminated within
 * 260 bytes is refused, and no call writes more than 260 bytes (or the size
 * it is given) to an output. The Name calls return nonzero on success and 0
 * when they refuse; a refused call leaves an in-place path unchanged and
 * writes an empty text to out. */
#ifndef ORVBASE_H
#define ORVBASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVBASE_API __attribute__((visibility("default")))

#define ORVBASE_PATH_SIZE 260

/* Attribute bits of FileGetAttr, FileSetAttr and the find record. */
#define ORVBASE_ATTR_READONLY 0x01u
#define ORVBASE_ATTR_HIDDEN 0x02u
#define ORVBASE_ATTR_SYSTEM 0x04u
#define ORVBASE_ATTR_DIRECTORY 0x10u
#define ORVBASE_ATTR_ARCHIVE 0x20u
#define ORVBASE_ATTR_NORMAL 0x80u

/* MemAlloc flag: the block is zero-filled. Other bits are ignored. */
#define ORVBASE_MEM_ZEROINIT 0x40u

/* A time stamp: 100-nanosecond intervals since 1601-01-01 UTC, as two words. */
typedef struct tdORVFILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
} tdORVFILETIME;

/* One entry found, laid out as the original platform's find record. */
typedef struct tdORVFINDDATA {
  uint32_t dwFileAttributes;
  tdORVFILETIME ftCreationTime;
  tdORVFILETIME ftLastAccessTime;
  tdORVFILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;
  uint32_t dwReserved1;
  char cFileName[ORVBASE_PATH_SIZE];
  char cAlternateFileName[14]; /* short names do not exist here: always empty */
} tdORVFINDDATA;

/* A search in progress; null when nothing matched. */
typedef struct OrvFindSearch* ORVFINDHANDLE;

/* Appends name to the path in place with exactly one '/' between them. */
ORVBASE_API int NameAppendFile(char* path, const char* name);
/* The path without its last component: "/a/b" for "/a/b/c", "/" for "/a". */
ORVBASE_API int NameReturnPath(const char* path, char* out);
/* The last component: "c" for "/a/b/c", "" for "/a/b/". */
ORVBASE_API int NameReturnFile(const char* path, char* out);
ORVBASE_API int NameReturnFileEx(const char* path, char* out);
/* Removes the last component in place (as NameReturnPath). */
ORVBASE_API int NameStripFile(char* path);
/* The root directory of the path ("/"). Empty paths are refused. */
ORVBASE_API int NameReturnRoot(const char* path, char* out);
/* The extension of the last component without its dot; "" when none. */
ORVBASE_API int NameReturnExtension(const char* path, char* out);
/* As NameReturnExtension, writing at most out_size bytes (at most 260). */
ORVBASE_API int NameReturnExtensionEx(const char* path, char* out, uint32_t out_size);
/* Removes the dot and the extension of the last component in place. */
ORVBASE_API int NameStripExtension(char* path);
/* The long-name form of the path: the path itself (flags are unused). */
ORVBASE_API int NameReturnLongName(const char* path, char* out, uint32_t flags);
/* A form of the path at most max_chars characters long: the path itself
 * when it fits, else its middle replaced by "..." (leading folder and the
 * name kept where they fit). 0 when max_chars is below 4. */
ORVBASE_API int NameShortenFileNameRect(const char* path, char* out, uint32_t max_chars);

/* Attributes of a file or folder (ORVBASE_ATTR_ bits); nonzero on success. */
ORVBASE_API int FileGetAttr(const char* path, uint32_t* attributes);
ORVBASE_API int FileSetAttr(const char* path, uint32_t attributes);

/* Finds the entries of one folder matching "folder/pattern". Hidden, system
 * and directory entries only when the mask has their bit (0x27: files of
 * every kind, no folders). Returns null when nothing matches. */
ORVBASE_API ORVFINDHANDLE FileFindFirstAttr(const char* pattern, uint32_t mask, tdORVFINDDATA* found);
/* Nonzero when a further entry was found; 0 at the end or for a handle
 * that is not a live search. */
ORVBASE_API int FileFindNext(ORVFINDHANDLE handle, tdORVFINDDATA* found);
/* Ends the search; 0 for a handle that is not a live search. */
ORVBASE_API int FileFindClose(ORVFINDHANDLE handle);

/* A block of size bytes (at least one), or null. */
ORVBASE_API void* MemAlloc(size_t size, uint32_t flags);
ORVBASE_API void MemFree(void* block);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(offsetof(tdORVFINDDATA, ftCreationTime) == 4, "find record layout");
static_assert(offsetof(tdORVFINDDATA, nFileSizeHigh) == 28, "find record layout");
static_assert(offsetof(tdORVFINDDATA, cFileName) == 44, "find record layout");
static_assert(offsetof(tdORVFINDDATA, cAlternateFileName) == 304, "find record layout");
static_assert(sizeof(tdORVFINDDATA) == 320, "find record layout");
#else
_Static_assert(offsetof(tdORVFINDDATA, cFileName) == 44, "find record layout");
_Static_assert(sizeof(tdORVFINDDATA) == 320, "find record layout");
#endif

#endif /* ORVBASE_H */
