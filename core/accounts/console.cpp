/*
 * Calls into the console-database library, loaded for each call into a local orv::Module from the
 * absolute installation directory and looked up by entry-point name. One call reads a user's
 * export record from the console database by name. The other finds the primary user, reads its
 * record again by name, composes its export record with the private key and writes it to the
 * console database.
 */
#include "core/accounts/console.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/accounts/accounts_host.h"
#include "core/accounts/transfer.h"
#include "core/accounts/user_store.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/storage/databases.h"
#include "platform/module.h"

namespace vkr {
namespace {

using ReadUserRecordFn = uint16_t (*)(const char*, int32_t, const char*, uint8_t*);
using WriteUserRecordFn = uint16_t (*)(const char*, const uint8_t*);

// An absolute installation directory, or empty: a relative one would
// depend on the working directory of whichever process asks.
std::string LibraryDirectory(AccountsHost& host) {
  std::string dir = host.InstallDirectory();
  // A relative path is refused like a missing one: "opt/vkr" gives an empty result and nothing is
  // loaded.
  if (dir.empty() || dir.front() != '/') return {};
  return dir;
}

}  // namespace

bool LookUpConsoleUser(const std::string& name, uint8_t* record, tdVKRVALIDATE* status, uint16_t* answer_out) {
  if (!record) Raise(VKR_BADAREA);
  if (status) status->iReturn = status->iReason = 0;
  AccountsHost& host = Accounts();
  // Starts as 7, so every path that never reaches the library reports unreachable through
  // answer_out.
  uint16_t answer = kConsoleUnreachable;
  const std::string dir = LibraryDirectory(host);
  if (dir.empty()) {
    if (status) {
      status->iReturn = VKR_QDADB;
      status->iReason = kConsoleUnreachable;
    }
  } else {
    orv::Module library;
    if (library.Load(kConsoleLibrary, dir)) {
      if (auto read = library.Function<ReadUserRecordFn>(kReadUserEntry)) {
        const std::string path = host.ConsoleDatabasePath();
        char field[100] = {};
        // The name goes into a zeroed 100-byte field, cut at 99 bytes so the field always ends in
        // a zero byte; a 120-byte name loses its last 21 bytes.
        std::memcpy(field, name.data(), std::min(name.size(), sizeof field - 1));
        // Cleared before the call, so bytes the library leaves unwritten read as zero.
        std::memset(record, 0, kExportRecordSize);
        answer = read(path.c_str(), 1, field, record);
        if (status) {
          status->iReturn = VKR_QDADB;
          status->iReason = answer;
        }
      }
    }
  }
  if (answer_out) *answer_out = answer;
  // Answers 0, 65 and 71 give true; 7 or any other answer gives false.
  return answer == kConsoleHeld || answer == kConsoleRefused || answer == kConsoleAdminReset;
}

ReportOutcome ReportPrimaryUser() {
  AccountsHost& host = Accounts();
  if (!host.Configuration().Record().bConsoleReport) return ReportOutcome::kNotReporting;
  const std::string dir = LibraryDirectory(host);
  if (dir.empty()) return ReportOutcome::kNoDirectory;
  orv::Module library;
  if (!library.Load(kConsoleLibrary, dir)) return ReportOutcome::kNoLibrary;
  auto write = library.Function<WriteUserRecordFn>(kWriteUserEntry);
  CVKRUser primary;
  if (!UserDatabase().FindPrimaryUser(primary)) return ReportOutcome::kNoPrimary;
  // Found by class; read again by name with its signature checked.
  CVKRUser checked;
  checked.SetName(primary.Name());
  ReadUserRecord(checked);
  std::vector<uint8_t> record(kExportRecordSize, 0);
  ComposeExportRecord(checked, true, record.data());
  // A missing write entry point is reported only after the primary user was found and read, so
  // kNoPrimary or a read error comes first.
  if (!write) return ReportOutcome::kNoLibrary;
  const std::string path = host.ConsoleDatabasePath();
  // Any nonzero answer from the library counts as reported, zero as refused.
  return write(path.c_str(), record.data()) ? ReportOutcome::kReported : ReportOutcome::kRefused;
}

}  // namespace vkr
