// The two calls into the console-database library: looking up a user the
// console holds, and reporting the workstation's primary user to it. The
// library is loaded from the installation directory for one call only and
// never by its bare name: the search path must not decide which code runs
// inside the core.
#pragma once

#include <cstdint>
#include <string>

#include "vkr/vkr.h"

namespace vkr {

inline constexpr const char* kConsoleLibrary = "QDADB32.DLL";
inline constexpr const char* kReadUserEntry = "_QDADB_VKRReadUserRecord@16";
inline constexpr const char* kWriteUserEntry = "_QDADB_WSInstallWriteUserRecord@8";

// The console's answers to a lookup.
enum ConsoleAnswer : uint16_t {
  kConsoleHeld = 0,        // the record was written
  kConsoleUnreachable = 7,  // no library, no entry point, no directory
  kConsoleRefused = 65,
  kConsoleAdminReset = 71,
};

// Asks the console for `name`; `record` receives kExportRecordSize bytes.
// When the library was called the status holds QDADB (34) with the answer;
// without an installation directory it holds 34 with reason 7 and nothing
// is loaded; a missing library or entry point leaves it alone. True for
// the answers 0, 65 and 71.
bool LookUpConsoleUser(const std::string& name, uint8_t* record, tdVKRVALIDATE* status, uint16_t* answer);

// How a report ended.
enum class ReportOutcome {
  kReported,
  kNotReporting,  // the workstation's console-report switch is off
  kNoDirectory,   // no installation directory: nothing was loaded
  kNoLibrary,     // library or entry point missing
  kNoPrimary,
  kRefused,       // the console answered 0
};

// Exports the primary user (private key included: the console hands it to
// the workstations where the user is added) and gives it to the console.
ReportOutcome ReportPrimaryUser();

}  // namespace vkr
