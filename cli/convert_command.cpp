// `orvessa convert`: turns a set of version-1.6 databases into version 1.7 in
// place, all five or none, keeping the old files as "*.V16".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "orvconv.h"

namespace orvessa {
namespace {

constexpr OptionSyntax kConvertOptions[] = {
    {"quiet", 'q', nullptr, "no progress line"},
};
constexpr CommandSyntax kConvertSyntax = {
    "convert", "[DIR]", "Convert a set of version-1.6 databases to version 1.7 in place.", kConvertOptions, 0, 1,
    "DIR holds the five database files (QDUSER.ORV, QDMINI.ORV, QDCFG.ORV,\n"
    "QDDELLST.ORV, QDHIST.ORV); without it, the folders of the root in use.\n"
    "Each file is converted into a temporary first; only when all five have\n"
    "converted are they put in place, each old file keeping its bytes under the\n"
    "name *.V16 (QDUSER.V16 ...). A failure leaves the whole set as it was.\n"
    "A backup left by an earlier conversion is never replaced: the command\n"
    "refuses until it is moved away. Records already of version 1.7 are kept\n"
    "as they are; deleted records are left out, and so are records the\n"
    "converter cannot read (their count is reported). A set without a single\n"
    "record of version 1.6 is refused and left alone.\n"
    "\n"
    "The databases must not be in use: log out first. The command also\n"
    "registers the converter for the root, so that the library converts old\n"
    "records it meets on its own.\n"
    "\n"
    "Converted records cannot keep their old signatures. Until a primary or\n"
    "super user logs on, the workstation accepts them unsigned; that first\n"
    "logon signs every record again. Users whose records come from the old\n"
    "version get their new key at their first logon.\n"
    "\n"
    "Exit status 1 when the set was not converted.\n"};

// Adds a trailing '/', because Reason joins a folder and a file name by plain concatenation. An
// empty DIR becomes "/".
std::string FolderValue(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// "converting: 120/10000 records" on stderr, redrawn at most ten times a
// second and once at the end.
struct ProgressLine {
  bool shown = false;
  std::chrono::steady_clock::time_point last{};
  // With shown false, every call returns at once. Otherwise the line is redrawn at most every 100
  // ms, but the final call (done == total) always prints and ends the line. Example: 5000/10000
  // arrives 40 ms after the last redraw and is skipped.
  static void Step(void* context, uint32_t done, uint32_t total) {
    auto* self = static_cast<ProgressLine*>(context);
    if (!self->shown) return;
    auto now = std::chrono::steady_clock::now();
    if (done != total && now - self->last < std::chrono::milliseconds(100)) return;
    self->last = now;
    std::fprintf(stderr, "\rconverting: %u/%u records", done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  }
};

// Turns the converter's known result codes into advice. Any other code is printed in hex with the
// file it failed on. With no file, the folder alone is named.
std::string Reason(int32_t hr, const char* file, const std::string& folder) {
  std::string f = file ? folder + file : folder;
  switch (static_cast<uint32_t>(hr)) {
    case 0x80045207u: return "a backup from an earlier conversion is in the way beside " + f + " (move it away to convert again)";
    case 0x80045205u: return "no record of version 1.6 in the set (converted already?)";
    case 0x80045204u:
      return f + " cannot be read or written, or is not a database file (a missing file, or one in use: log out first)";
    default: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
      return std::string("the converter failed with ") + code + " on " + f;
    }
  }
}

}  // namespace

// Registration counts as done only when DllRegisterServer returns 0.
bool RegisterConverter() { return DllRegisterServer() == 0; }

int RunConvert(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kConvertSyntax, args);
  if (a.help) return kExitOk;
  std::string mini, database;
  if (!a.operands.empty()) {
    // One DIR serves as both the mini folder and the database folder. Without it, the converter
    // reports the two folders of the root, which may differ.
    mini = database = FolderValue(a.operands[0]);
  } else {
    char m[4096], d[4096];
    if (!OrvConvDatabaseFolders(m, sizeof m, d, sizeof d)) throw Failure("the database folders cannot be read");
    mini = m;
    database = d;
  }
  // A failed registration only warns; the conversion still goes ahead.
  if (!RegisterConverter())
    std::fprintf(stderr, "orvessa: warning: the converter could not be registered for this root\n");

  ProgressLine line;
  // The progress line is drawn only when stderr is a terminal, so redirected output gets no
  // carriage-return redraws.
  line.shown = !a.Has("quiet") && ::isatty(STDERR_FILENO);
  OrvConvSetReport report{};
  int32_t hr = OrvConvConvertSet(mini.c_str(), database.c_str(), 1, &ProgressLine::Step, &line, &report);
  if (hr < 0) {
    // The partly drawn progress line is ended first, so the error starts on its own line.
    if (line.shown) std::fputc('\n', stderr);
    // For the code meaning no 1.6 record, no single file is at fault, so only the folder is named.
    // Otherwise failed_file picks the file name, and index 1 is looked up in the mini folder.
    const char* file = hr == static_cast<int32_t>(0x80045205u) ? nullptr : OrvConvSetFileName(report.failed_file);
    const std::string& folder = report.failed_file == 1 ? mini : database;
    throw Failure("convert: " + Reason(hr, file, folder) + "; nothing was changed");
  }
  std::printf("converted %u records (%u of them from version 1.6) in %s", report.converted, report.upgraded,
              database.c_str());
  if (mini != database) std::printf(" and %s", mini.c_str());
  if (report.dropped) std::printf(" (%u deleted or unreadable records left out)", report.dropped);
  std::printf("; the old files are kept as *.V16\n");
  return kExitOk;
}

}  // namespace orvessa
