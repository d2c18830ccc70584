// `orvessa console ...`: the console side of the console database (users the
// console hands to workstations, workstations that reported their primary
// user). The console-database library is loaded by name, like the core
// loads it, from the folder of the core library: never through the library
// search path, so no other file of that name can answer.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "consoledb/include/qdadb.h"
#include "platform/module.h"
#include "platform/root.h"
#include "vkr/vkr.h"

namespace orvessa {
// Asks which loaded module holds the address of VKRInit, then keeps only the folder part of that
// module's path. An empty result means the folder is unknown, and ConsoleLibrary refuses to load
// in that case.
std::string CoreLibraryFolder() {
  return orv::SplitPath(orv::Module::PathOfAddress(reinterpret_cast<const void*>(&VKRInit))).dir;
}

namespace {

constexpr const char* kConsoleDetails =
    "The console database is named by --db: a file path is an SQLite database\n"
    "(made on first use, readable by its owner only); a postgresql:// or\n"
    "postgres:// URI is a PostgreSQL server. The tables are made on first use.\n";

// The library's calls, found by name in the module beside the core.
class ConsoleLibrary {
 public:
  // Loads the module by its name from the core's folder alone, then resolves every entry point at
  // once. A missing symbol throws here, so no command ever runs with a null function pointer.
  ConsoleLibrary() {
    const std::string dir = CoreLibraryFolder();
    if (dir.empty()) throw Failure("the folder of the core library is not known: the console library is not loaded");
    if (!module_.Load("QDADB32.DLL", dir))
      throw Failure("the console-database library cannot be loaded from " + dir + ": " + module_.error());
    init = Find<decltype(init)>("QDADB_AdminInit");
    add = Find<decltype(add)>("QDADB_AdminAddUser");
    remove = Find<decltype(remove)>("QDADB_AdminRemoveUser");
    list_users = Find<decltype(list_users)>("QDADB_AdminListUsers");
    list_workstations = Find<decltype(list_workstations)>("QDADB_AdminListWorkstations");
    last_error = Find<decltype(last_error)>("QDADB_LastError");
  }

  // Throws Failure with the library's words unless `code` is QDADB_OK.
  void Check(uint16_t code, const std::string& what) const {
    if (code == QDADB_OK) return;
    std::string words = last_error();
    // An empty message from the library is replaced by "failed", so the Failure text never ends in
    // a bare colon; the numeric code is kept beside it.
    if (words.empty()) words = "failed";
    throw Failure(what + ": " + words + " (code " + std::to_string(code) + ")");
  }

  // Each pointer stays null only until the constructor fills it; a constructed object has all six
  // set, because a failed lookup throws.
  uint16_t (*init)(const char*) = nullptr;
  uint16_t (*add)(const char*, const uint8_t*, size_t, const char*, uint16_t) = nullptr;
  uint16_t (*remove)(const char*, const char*) = nullptr;
  uint16_t (*list_users)(const char*, void (*)(const QDADB_UserRow*, void*), void*) = nullptr;
  uint16_t (*list_workstations)(const char*, void (*)(const QDADB_WorkstationRow*, void*), void*) = nullptr;
  const char* (*last_error)() = nullptr;

 private:
  // Fn is the exact pointer type of the member being filled (through decltype at the call), so the
  // module lookup casts the symbol to that member's signature.
  template <class Fn>
  Fn Find(const char* name) {
    Fn fn = module_.Function<Fn>(name);
    if (!fn) throw Failure(std::string("the console-database library has no ") + name + " in " + module_.path());
    return fn;
  }

  orv::Module module_;
};

std::string Database(const ParsedArgs& a) {
  // An absent --db and an empty --db are both usage errors, raised before the console library is
  // loaded.
  if (!a.Has("db")) throw UsageError("--db PATH-OR-URI is required");
  std::string db = a.Value("db");
  if (db.empty()) throw UsageError("--db must not be empty");
  return db;
}

// Names are the product's 8-bit texts: anything unprintable is shown escaped.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // The backslash is escaped too, so an escaped byte such as \x0A cannot be confused with a name
    // that holds those four characters. Example: a tab (0x09) is shown as \x09. Bytes of 0x80 and
    // above pass through unchanged.
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string UtcTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r fails for a time the platform cannot represent, and the column then shows "-".
  // Example: 0 becomes 1970-01-01T00:00:00Z.
  if (!gmtime_r(&t, &tm)) return "-";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::vector<uint8_t> ReadRecordFile(const std::string& file) {
  // '-' reads standard input, which is never closed here; any other file is closed before an error
  // is thrown.
  std::FILE* f = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (!f) throw Failure("cannot open " + file);
  std::vector<uint8_t> bytes;
  uint8_t buf[4096];
  size_t n;
  // One byte past the largest record is enough to know it is too long.
  while (bytes.size() <= QDADB_RECORD_SIZE && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    bytes.insert(bytes.end(), buf, buf + n);
  // The error state is taken before fclose, since it cannot be asked of a closed stream.
  const bool failed = std::ferror(f);
  if (f != stdin) std::fclose(f);
  if (failed) throw Failure("cannot read " + file);
  // Reading stops after the chunk that crosses the limit, so the buffer can exceed it by part of a
  // 4096-byte chunk; such input is refused, not trimmed.
  if (bytes.size() > QDADB_RECORD_SIZE)
    throw Failure(file + ": an export record has at most " + std::to_string(QDADB_RECORD_SIZE) + " bytes");
  return bytes;
}

constexpr OptionSyntax kDbOnly[] = {
    {"db", 0, "PATH-OR-URI", "the console database (required)"},
};

constexpr CommandSyntax kInitSyntax = {
    "console init", "", "Create the console database's tables when they are missing.", kDbOnly, 0, 0,
    kConsoleDetails};

// The arguments and --db are checked before ConsoleLibrary is built, so a usage error never needs
// the library on disk.
int RunConsoleInit(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kInitSyntax, args);
  if (a.help) return kExitOk;
  const std::string db = Database(a);
  ConsoleLibrary lib;
  lib.Check(lib.init(db.c_str()), "console init");
  return kExitOk;
}

constexpr OptionSyntax kAddOptions[] = {
    {"db", 0, "PATH-OR-URI", "the console database (required)"},
    {"answer", 0, "0|65|71",
     "0: the workstation imports the record (default); 65: the user is refused; 71: imported, password reset"},
    {"name", 0, "NAME", "the user's name: with --answer 65 instead of a record; with a record, checked against it"},
};
constexpr CommandSyntax kAddSyntax = {
    "console add-user", "[RECORD-FILE]",
    "Hold a user in the console: its export record and the answer a workstation gets.", kAddOptions, 0, 1,
    "RECORD-FILE is an export record as `orvessa user export` writes it ('-' reads\n"
    "standard input). A user added again replaces the one of that name; names are\n"
    "compared without regard to case.\n"
    "\n"
    "When a workstation adds its primary user, it asks the console. Answer 0 makes\n"
    "it import the console's record instead; 71 makes it take the record with the\n"
    "password reset by the administrator; 65 refuses the user.\n"};

int RunConsoleAddUser(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kAddSyntax, args);
  if (a.help) return kExitOk;
  const std::string db = Database(a);
  // ParseNumber bounds the value to 0..71, and the next check narrows it to the three answers;
  // without --answer, QDADB_ANSWER_FOUND is used.
  const uint16_t answer = a.Has("answer") ? static_cast<uint16_t>(ParseNumber(a.Value("answer"), 0, 71, "--answer"))
                                          : QDADB_ANSWER_FOUND;
  if (answer != QDADB_ANSWER_FOUND && answer != QDADB_ANSWER_REFUSED && answer != QDADB_ANSWER_RESET)
    throw UsageError("--answer must be 0, 65 or 71");
  const std::string name = a.Value("name");
  // Presence and emptiness are tested apart: an explicit empty --name is refused, while an absent
  // --name is allowed when a record is given.
  if (a.Has("name") && name.empty()) throw UsageError("--name must not be empty");
  if (a.operands.empty()) {
    // Without a record, only a refusal can be held: the library then gets a null record of size 0
    // and the name alone.
    if (answer != QDADB_ANSWER_REFUSED) throw UsageError("a RECORD-FILE is needed unless --answer is 65");
    if (!a.Has("name")) throw UsageError("--name NAME is needed without a RECORD-FILE");
    ConsoleLibrary lib;
    lib.Check(lib.add(db.c_str(), nullptr, 0, name.c_str(), answer), "console add-user");
    return kExitOk;
  }
  const std::vector<uint8_t> record = ReadRecordFile(a.operands[0]);
  ConsoleLibrary lib;
  // A null name is passed when --name is absent; when it is given, the option text says it is
  // checked against the record.
  lib.Check(lib.add(db.c_str(), record.data(), record.size(), a.Has("name") ? name.c_str() : nullptr, answer),
            "console add-user " + a.operands[0]);
  return kExitOk;
}

constexpr CommandSyntax kDelSyntax = {
    "console del-user", "NAME", "Stop holding a user in the console.", kDbOnly, 1, 1, nullptr};

int RunConsoleDelUser(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kDelSyntax, args);
  if (a.help) return kExitOk;
  const std::string db = Database(a);
  ConsoleLibrary lib;
  // operands[0] exists, because the syntax demands exactly one operand.
  lib.Check(lib.remove(db.c_str(), a.operands[0].c_str()), "console del-user " + a.operands[0]);
  return kExitOk;
}

constexpr CommandSyntax kListSyntax = {
    "console list", "", "List the users the console holds, with their answers.", kDbOnly, 0, 0,
    "One line per user: name, answer, bytes of the record held, time added (UTC).\n"};

int RunConsoleList(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kListSyntax, args);
  if (a.help) return kExitOk;
  const std::string db = Database(a);
  ConsoleLibrary lib;
  std::vector<std::string> lines;
  // The capture-less lambda converts to the plain function pointer the library takes, and the
  // vector travels through the void* context. Rows are printed only after Check succeeds, so a
  // failed listing prints no partial output.
  lib.Check(lib.list_users(db.c_str(), [](const QDADB_UserRow* u, void* context) {
    auto* out = static_cast<std::vector<std::string>*>(context);
    out->push_back(Printable(u->name) + "\t" + std::to_string(u->answer) + "\t" + std::to_string(u->record_size) +
                   "\t" + UtcTime(u->added));
  }, &lines), "console list");
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return kExitOk;
}

constexpr CommandSyntax kWorkstationsSyntax = {
    "console workstations", "", "List the workstations that reported their primary user.", kDbOnly, 0, 0,
    "One line per workstation: host, product root, primary user, first and last\n"
    "report (UTC), number of reports.\n"};

int RunConsoleWorkstations(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kWorkstationsSyntax, args);
  if (a.help) return kExitOk;
  const std::string db = Database(a);
  ConsoleLibrary lib;
  std::vector<std::string> lines;
  lib.Check(lib.list_workstations(db.c_str(), [](const QDADB_WorkstationRow* w, void* context) {
    auto* out = static_cast<std::vector<std::string>*>(context);
    // Host, root and user all pass through Printable, as they come from the workstations' own
    // reports.
    out->push_back(Printable(w->host) + "\t" + Printable(w->root) + "\t" + Printable(w->primary_user) + "\t" +
                   UtcTime(w->first_reported) + "\t" + UtcTime(w->last_reported) + "\t" +
                   std::to_string(w->reports));
  }, &lines), "console workstations");
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return kExitOk;
}

// The row order here is the order in which --help lists the commands. The 'report' row runs a
// handler defined in account_commands.cpp.
constexpr Command kConsoleCommands[] = {
    {"init", "create the console database's tables", RunConsoleInit},
    {"add-user", "hold a user in the console with its export record and answer", RunConsoleAddUser},
    {"del-user", "stop holding a user in the console", RunConsoleDelUser},
    {"list", "list the users the console holds", RunConsoleList},
    {"workstations", "list the workstations that reported their primary user", RunConsoleWorkstations},
    {"report", "report this workstation's primary user to the console database", RunConsoleReport},
};

}  // namespace

int RunConsole(std::span<char* const> args) { return RunFamily("console", kConsoleCommands, args); }

}  // namespace orvessa
