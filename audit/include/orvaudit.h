// The workstation audit log: COrvaudit writes events to a tamper-evident,
// append-only log under the product root (and to the system log); the
// functions in namespace orvaudit read and verify it and carry the boot
// audit file over. The byte format is described in audit/FORMAT.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#define ORVAUDIT_API __attribute__((visibility("default")))

// One event as the core and the shell hand it over. Packed: the text
// pointer keeps its native width, so 14 bytes on 32-bit hosts.
// The core's public header declares the same record under the same guard.
#ifndef ORV_TAG_AUDIT_EVENT
#define ORV_TAG_AUDIT_EVENT
#pragma pack(push, 1)
struct tagAuditEvent {
  uint16_t iEvent;      // event code
  const char* pszText;  // NUL-terminated text, or null for none
  uint32_t dwData1;     // further values, 0 when unused
  uint32_t dwData2;
};
#pragma pack(pop)
#endif
static_assert(offsetof(tagAuditEvent, pszText) == 2);
static_assert(offsetof(tagAuditEvent, dwData1) == 2 + sizeof(void*));
static_assert(offsetof(tagAuditEvent, dwData2) == 6 + sizeof(void*));
static_assert(sizeof(tagAuditEvent) == 10 + sizeof(void*));

// Buffers given to the path calls hold this many bytes, the terminator included.
inline constexpr size_t kOrvauditPathSize = 260;

namespace orvaudit {

struct Options {
  // Also send every event to syslog(3) (facility LOG_AUTHPRIV, ident "orvessa").
  bool syslog = true;
  // The log file; empty: the workstation's log (LogPath()).
  std::string log_path;
  // Buffered bytes that force a write before the next event is buffered.
  size_t buffer_limit = 64 * 1024;
};

}  // namespace orvaudit

// A handle on the workstation's audit log. Events are buffered and written
// by WriteFile, StopAudit and the destructor; every write takes the log's
// lock and chains onto whatever record is last in the file, so any number of
// handles in any number of processes append without losing or mixing records.
class ORVAUDIT_API COrvaudit {
 public:
  COrvaudit();
  explicit COrvaudit(const orvaudit::Options& options);
  ~COrvaudit();  // writes what is buffered
  COrvaudit(const COrvaudit&) = delete;
  COrvaudit& operator=(const COrvaudit&) = delete;

  // Creates the folder, the key and the log when missing; nonzero when
  // events can be written.
  int PrepareToAudit();
  // Buffers one event (code, text, the two values, with the time, process,
  // user id and user name); nonzero on success. After StopAudit: 0.
  int AddRecord(const tagAuditEvent* event);
  // Writes the buffered events; nonzero on success (also when none were buffered).
  int WriteFile();
  // Empties the log: buffered events are written first, then the log is
  // replaced by a fresh chain whose first record is the purge event (code
  // kEventLogPurged, text naming the records removed and the old chain's last
  // digest). Nonzero on success.
  int PurgeFile();
  // Writes what is buffered and refuses further events; nonzero on success.
  int StopAudit();

 private:
  struct Impl;
  Impl* impl_;
};

// Full paths of the workstation's audit log and of the boot audit file,
// written to a buffer of kOrvauditPathSize bytes; nonzero on success, 0 (and
// an empty text) when the path does not fit or the buffer is null.
ORVAUDIT_API int ReturnOrvauditPath(char* buffer);
ORVAUDIT_API int ReturnBootAuditPath(char* buffer);

namespace orvaudit {

// Codes the library writes itself, apart from the callers' codes.
inline constexpr uint16_t kEventLogPurged = 900;
inline constexpr uint16_t kEventBootDataUnreadable = 901;

// Record flags.
inline constexpr uint16_t kFlagFromBoot = 0x0001;  // carried over from the boot audit file

enum class Result : int {
  kOk = 0,
  kNoLog = 1,          // the file does not exist
  kIoError = 2,        // the system refused a read or write
  kNoKey = 3,          // the key beside the log is missing or not 32 bytes
  kBadHeader = 4,      // not a log of this format or version, or its header digest fails
  kBadRecord = 5,      // a record's lengths or sequence number are inconsistent
  kBadDigest = 6,      // a record's chain digest does not match
  kTruncated = 7,      // the file ends inside a record
  kBadLength = 8,      // the boot audit file's length does not fit the file
  kBadArgument = 9,
};

// A short English description of a result.
ORVAUDIT_API const char* ResultText(Result result);

// A short English description of an event code; null for a code the
// library does not know.
ORVAUDIT_API const char* EventText(uint16_t code);

ORVAUDIT_API std::string LogPath();        // $ORVESSA_ROOT/audit/__audit.olg
ORVAUDIT_API std::string BootAuditPath();  // $ORVESSA_ROOT/audit/__boot.olg
// The key file of a log: the log's path with ".key" in place of its extension.
ORVAUDIT_API std::string KeyPath(const std::string& log_path);

struct Record {
  uint64_t number = 0;  // 1 for the first record of the chain
  int64_t time_us = 0;  // microseconds since 1970-01-01 UTC
  uint16_t code = 0;
  uint16_t flags = 0;
  uint32_t pid = 0;
  uint32_t uid = 0;
  uint32_t data1 = 0;
  uint32_t data2 = 0;
  std::string user;
  std::string text;  // bytes as recorded; not necessarily printable
};

struct Filter {
  std::optional<int64_t> since_us;  // records at or after this time
  std::optional<uint16_t> code;     // records with this code
};

// Reads the records of a log in order and hands those the filter passes to
// visit (which returns false to stop). Checks the structure only, not the
// chain (no key needed). The result says why reading stopped early.
ORVAUDIT_API Result ReadLog(const std::string& log_path, const Filter& filter,
                            const std::function<bool(const Record&)>& visit);

struct Verification {
  Result result = Result::kOk;
  uint64_t records = 0;    // records that verified
  uint64_t first_bad = 0;  // number of the first record that did not (0: none, or the header)
  uint64_t offset = 0;     // its byte offset in the file
};

// Verifies the log's header and whole chain with the key beside it. A
// removed, changed, reordered or cut record makes the chain fail at the
// first record after the change.
ORVAUDIT_API Verification VerifyLog(const std::string& log_path);
// The same over bytes in memory with the given 32-byte key.
ORVAUDIT_API Verification VerifyLogBytes(const uint8_t* data, size_t size, const uint8_t key[32]);

struct BootTransfer {
  Result result = Result::kOk;
  uint32_t records = 0;  // records appended to the log
};

// Appends the boot audit file's data to the log as chained records (flag
// kFlagFromBoot), in one locked write. A missing or empty (0xFFFFFFFF) file
// appends nothing. A length that does not fit the file leaves the file and
// the log unchanged and gives kBadLength. The boot file itself is not changed.
// Empty paths mean the workstation's files.
ORVAUDIT_API BootTransfer MoveBootAudit(const std::string& boot_path = {},
                                        const std::string& log_path = {}, bool syslog = true);

// Marks the boot audit file empty: its first n + 4 bytes become 0xFF. A
// missing or already empty file is left as it is (kOk); a length that does
// not fit the file leaves it unchanged and gives kBadLength.
ORVAUDIT_API Result ClearBootAudit(const std::string& boot_path = {});

}  // namespace orvaudit
