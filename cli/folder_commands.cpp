// `orvessa folder ...` and `orvessa never-encrypt ...`: Wardfold folders
// (their rules and the pass that brings their files in line) and the
// never-encrypt list.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/cipher_stream.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/root.h"
#include "cli/holder.h"
#include "cli/session.h"
#include "cli/status.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {

// Size of each path or pattern slot exchanged with the library: 260 bytes plus a terminating zero.
// This is why paths and patterns of 261 bytes or more are refused.
constexpr size_t kSlot = 261;

constexpr OptionSyntax kRuleOptions[] = {
    {"recipient", 'r', "USER", "a user who may open the folder's files (may be repeated); you are always one", true},
    {"method", 'm', "METHOD", "cipher method of the files, by number or name (default 1002)"},
    {"quiet", 'q', nullptr, "no progress bar"},
};
constexpr OptionSyntax kQuietOption[] = {{"quiet", 'q', nullptr, "no progress bar"}};
constexpr OptionSyntax kRemoveOptions[] = {
    {"decrypt", 0, nullptr, "decrypt the folder's files first"},
    {"quiet", 'q', nullptr, "no progress bar"},
};

constexpr CommandSyntax kAddSyntax = {
    "folder add", "DIR", "Make a folder a Wardfold folder and encrypt its files under its rule.", kRuleOptions, 1, 1,
    "The rule is kept in a hidden file inside the folder. Files whose names are on\n"
    "the never-encrypt list stay as they are; subfolders are not visited.\n"
    "\n"
    "Exit status 1 when a file could not be brought in line; the folder then stays\n"
    "out of line until 'orvessa folder sync DIR' succeeds.\n"};
constexpr CommandSyntax kListSyntax = {"folder list", "", "Show the Wardfold folders and whether each is in line.",
                                       {}, 0, 0, nullptr};
constexpr CommandSyntax kRuleSyntax = {
    "folder rule", "DIR", "Change a Wardfold folder's rule and bring its files in line.", kRuleOptions, 1, 1,
    "Without -m the folder keeps its method. Each file is rewritten beside itself\n"
    "and renamed into place: a pass that is stopped leaves every file whole, and\n"
    "'orvessa folder sync DIR' finishes it.\n"};
constexpr CommandSyntax kRemoveSyntax = {
    "folder remove", "DIR", "Stop a folder being a Wardfold folder.", kRemoveOptions, 1, 1,
    "Without --decrypt the files stay encrypted. With it, a file that cannot be\n"
    "decrypted keeps the folder in place and the command fails.\n"};
constexpr CommandSyntax kSyncSyntax = {"folder sync", "DIR", "Finish bringing a folder's files in line with its rule.",
                                       kQuietOption, 1, 1, nullptr};

constexpr OptionSyntax kNeverListOptions[] = {{"builtin", 0, nullptr, "also show the patterns that always apply"}};
constexpr CommandSyntax kNeverListSyntax = {"never-encrypt list", "", "Show the never-encrypt patterns.",
                                            kNeverListOptions, 0, 0, nullptr};
constexpr CommandSyntax kNeverAddSyntax = {
    "never-encrypt add", "PATTERN", "Add a pattern of files that are never encrypted.", {}, 1, 1,
    "A pattern is a file name (\"*.tmp\", \"report?.txt\", \"[a-c]*\") or a folder and\n"
    "a file name (\"/srv/data/*.log\"). Names compare without regard to case,\n"
    "folders exactly.\n"};
constexpr CommandSyntax kNeverRemoveSyntax = {"never-encrypt remove", "PATTERN", "Remove a never-encrypt pattern.",
                                              {}, 1, 1, nullptr};

// Patterns are the same pattern whatever the case of their ASCII letters.
bool SamePattern(std::string_view a, std::string_view b) {
  // Only ASCII a-z are folded, by subtracting 32 to reach A-Z; every other byte must match
  // exactly. Example: "*.TMP" matches "*.tmp", but a length difference fails at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}


std::string FolderPath(const std::string& operand) {
  if (operand.empty()) throw UsageError("the folder name is empty");
  std::error_code ec;
  // canonical resolves relative parts and links, so one folder always gives one list entry; it
  // fails for a path that does not exist.
  std::filesystem::path p = std::filesystem::canonical(operand, ec);
  if (ec) throw Failure(operand + ": " + ec.message());
  if (!std::filesystem::is_directory(p)) throw Failure(operand + ": not a directory");
  std::string s = p.string();
  if (s.size() >= kSlot) throw Failure(operand + ": the path is longer than 260 bytes");
  return s;
}

// Owns one library label: the constructor builds it through the library and throws on failure, and
// the destructor always hands it back.
struct Label {
  tdVKRFILE file{};
  Label() {
    file.hFile = -1;
    tdVKRVALIDATE v{};
    if (!VKRLabelConstructor(&file, &v)) FailWith("label", v);
  }
  ~Label() {
    tdVKRVALIDATE v{};
    VKRLabelDestructor(&file, &v);
  }
};

// A new rule: the current user, the named users, the method.
// Made before anything is changed: an unknown user or method ends the
// command with the folder as it was.
void MakeRule(Label& rule, const std::vector<std::string>& users, uint16_t method) {
  tdVKRVALIDATE v{};
  if (!VKRLabelNew(&rule.file, &v)) FailWith("new rule", v);
  if (!VKRLabelSetType(&rule.file, VKR_LABEL_RULE, &v)) FailWith("new rule", v);
  for (const std::string& user : users) {
    // A repeated user gives VKR_DUPLICATE, which is let pass; any other failure names the user who
    // was refused.
    if (!VKRLabelUserAdd(&rule.file, user.c_str(), &v) && v.iReturn != VKR_DUPLICATE) FailWith("user " + user, v);
  }
  if (!VKRLabelSetEncryption(&rule.file, method, &v)) FailWith("method", v);
}

void WriteRule(const std::string& dir, Label& rule) {
  tdVKRVALIDATE v{};
  if (!VKRFolderWriteRule(dir.c_str(), &rule.file, &v)) FailWith(dir + ": rule", v);
}

// Reads the folder's rule file and takes its method. When the label info cannot be read, the
// method falls back to RC4, the same default that `folder add` uses.
uint16_t CurrentMethod(const std::string& dir) {
  tdVKRFILE rule{};
  if (!QDAUTO_ReadDirectoryRule(dir.c_str(), &rule)) throw Failure(dir + ": the folder has no readable rule");
  tdVKRLABELINFO info{};
  tdVKRVALIDATE v{};
  uint16_t method = VKR_METHOD_RC4;
  if (VKRLabelInfo(&rule, &info, &v)) method = info.iMethod;
  VKRLabelDestructor(&rule, &v);
  return method;
}

struct Bar {
  bool shown;
  std::string label;
  // Redraws on every 16th file and on the last. It returns 1 on every call, whether shown or not.
  static uint32_t Tick(void* self, uint32_t done, uint32_t total) {
    auto* bar = static_cast<Bar*>(self);
    if (bar->shown && (done == total || done % 16 == 0)) {
      std::fprintf(stderr, "\r%s: %u/%u files", bar->label.c_str(), done, total);
      std::fflush(stderr);
    }
    return 1;
  }
  void End() {
    if (shown) std::fprintf(stderr, "\n");
  }
};

// The counts are printed unless quiet, but the out-of-line warning goes to stderr even when quiet.
// bComplete alone decides the exit status, and the warned number sums failed and busy files.
int Report(const std::string& dir, const tdVKRFOLDERPASS& r, bool quiet) {
  if (!quiet) {
    std::printf("%s: %u encrypted, %u re-encrypted, %u decrypted, %u already in line, %u never-encrypt", dir.c_str(),
                r.ulEncrypted, r.ulReencrypted, r.ulDecrypted, r.ulInLine, r.ulSkipped);
    if (r.ulBusy) std::printf(", %u in use", r.ulBusy);
    if (r.ulFailed) std::printf(", %u failed", r.ulFailed);
    std::printf("\n");
  }
  if (r.bComplete) return kExitOk;
  std::fprintf(stderr, "orvessa: %s: %u file(s) could not be brought in line; the folder stays out of line\n",
               dir.c_str(), r.ulFailed + r.ulBusy);
  return kExitFailed;
}

// `change` goes straight to VKRFolderUpdate; callers pass 1 when the method changed and 2
// otherwise.
int Pass(const std::string& dir, uint16_t change, bool quiet) {
  Bar bar{!quiet && ::isatty(STDERR_FILENO) == 1, dir};
  tdVKRFOLDERPASS r{};
  tdVKRVALIDATE v{};
  const bool ok = VKRFolderUpdate(dir.c_str(), change, &Bar::Tick, &bar, &r, &v);
  // The bar's line is ended before any error, so the error message starts on its own line.
  bar.End();
  if (!ok) FailWith(dir, v);
  return Report(dir, r, quiet);
}

// The folder's list entry: 0xFFFF when it is not listed.
uint16_t ListState(const std::string& dir) {
  CVKRSecureDirectoryList list;
  char l[kSlot], s[kSlot];
  uint16_t state = 0;
  tdVKRVALIDATE v{};
  // The canonical path is compared exactly with each entry, and the first match returns at once. A
  // damaged list is reported only when the scan ends without a match.
  for (bool more = list.GetFirst(l, s, &state, &v); more; more = list.GetNext(l, s, &state, &v)) {
    if (dir == l) return state;
  }
  if (v.iReturn == VKR_DIRLIST_DIGEST) throw Failure("the Wardfold folder list has been changed or damaged; it is left as it is");
  return 0xFFFF;
}

void CheckList(const tdVKRVALIDATE& v, const std::string& what) {
  switch (v.iReturn) {
    case VKR_DIRLIST_OK: return;
    case VKR_DIRLIST_DIGEST:
      throw Failure(what + ": the Wardfold folder list has been changed or damaged; it is left as it is");
    case VKR_DIRLIST_UNREADABLE: throw Failure(what + ": the Wardfold folder list cannot be read");
    case VKR_DIRLIST_NOTWRITTEN: throw Failure(what + ": the Wardfold folder list could not be rewritten");
    default: throw Failure(what + ": folder list status " + std::to_string(v.iReturn));
  }
}

int RunFolderAdd(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kAddSyntax, args);
  if (a.help) return kExitOk;
  const std::vector<std::string> users = a.All("recipient");
  const uint16_t method = a.Has("method") ? ParseMethod(a.Value("method")) : uint16_t{VKR_METHOD_RC4};
  const bool quiet = a.Has("quiet");
  Session session(Session::Logon::kRequired);
  const std::string dir = FolderPath(a.operands[0]);
  // A folder already listed, in any state, is refused before a rule is built.
  if (ListState(dir) != 0xFFFF) throw Failure(dir + ": already a Wardfold folder (change it with 'orvessa folder rule')");
  Label rule;
  MakeRule(rule, users, method);
  CVKRSecureDirectoryList list;
  tdVKRVALIDATE v{};
  // Add reports only through v, so CheckList must turn its status into a Failure before the rule
  // is written.
  list.Add(dir.c_str(), &v, 0);
  CheckList(v, dir);
  try {
    WriteRule(dir, rule);
  } catch (...) {
    // A folder without its rule is no Wardfold folder: the entry goes too.
    tdVKRVALIDATE ignored{};
    list.Remove(dir.c_str(), &ignored);
    throw;
  }
  // A pass that fails leaves the folder listed with its rule; `folder sync` can then finish it.
  return Pass(dir, 2, quiet);
}

int RunFolderList(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kListSyntax, args);
  if (a.help) return kExitOk;
  CVKRSecureDirectoryList list;
  char l[kSlot], s[kSlot];
  uint16_t state = 0;
  tdVKRVALIDATE v{};
  for (bool more = list.GetFirst(l, s, &state, &v); more; more = list.GetNext(l, s, &state, &v)) {
    const char* words = state == VKR_DIR_IN_SYNC          ? "in-line"
                        : state == VKR_DIR_METHOD_CHANGED ? "out-of-line (method changed)"
                        : state == VKR_DIR_LABEL_CHANGED  ? "out-of-line (rule changed)"
                                                          : "out-of-line";
    std::printf("%s\t%s\n", words, l);
  }
  // A scan normally ends with VKR_DIRLIST_END. VKR_DIRLIST_UNREADABLE is let pass only when
  // SECURDIR.LST does not exist in that directory, and then nothing is printed.
  if (v.iReturn == VKR_DIRLIST_UNREADABLE) {
    // No list yet: no folders.
    char dir[260];
    if (QDAUTO_GetKeysteadDirectory(dir) && !std::filesystem::exists(std::string(dir) + "SECURDIR.LST")) return kExitOk;
  }
  if (v.iReturn != VKR_DIRLIST_END) CheckList(v, "folder list");
  return kExitOk;
}

int RunFolderRule(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kRuleSyntax, args);
  if (a.help) return kExitOk;
  const std::vector<std::string> users = a.All("recipient");
  const bool quiet = a.Has("quiet");
  Session session(Session::Logon::kRequired);
  const std::string dir = FolderPath(a.operands[0]);
  if (ListState(dir) == 0xFFFF) throw Failure(dir + ": not a Wardfold folder (make it one with 'orvessa folder add')");
  // The old method is read before the new rule is written, so the pass can use 1 when the method
  // changed and 2 when it did not.
  const uint16_t before = CurrentMethod(dir);
  const uint16_t method = a.Has("method") ? ParseMethod(a.Value("method")) : before;
  Label rule;
  MakeRule(rule, users, method);
  WriteRule(dir, rule);
  return Pass(dir, method != before ? 1 : 2, quiet);
}

int RunFolderRemove(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kRemoveSyntax, args);
  if (a.help) return kExitOk;
  Session session(Session::Logon::kRequired);
  const std::string dir = FolderPath(a.operands[0]);
  if (ListState(dir) == 0xFFFF) throw Failure(dir + ": not a Wardfold folder");
  tdVKRVALIDATE v{};
  // Decryption comes before the entry and the rule are removed, so a file that stays encrypted
  // keeps the folder managed.
  if (a.Has("decrypt")) {
    Bar bar{!a.Has("quiet") && ::isatty(STDERR_FILENO) == 1, dir};
    tdVKRFOLDERPASS r{};
    const bool ok = VKRFolderDecrypt(dir.c_str(), &Bar::Tick, &bar, &r, &v);
    bar.End();
    if (!ok) FailWith(dir, v);
    if (r.ulFailed || r.ulBusy) {
      // Report is called here only for its printout; its exit code is dropped in favour of the
      // Failure.
      Report(dir, r, a.Has("quiet"));
      throw Failure(dir + ": not every file could be decrypted; the folder stays a Wardfold folder");
    }
    if (!a.Has("quiet")) std::printf("%s: %u decrypted\n", dir.c_str(), r.ulDecrypted);
  }
  CVKRSecureDirectoryList list;
  list.Remove(dir.c_str(), &v);
  // An entry that is already missing is let pass, so the rule file is still removed; any other
  // list status fails before the rule is touched.
  if (v.iReturn != VKR_DIRLIST_NOTFOUND) CheckList(v, dir);
  if (!VKRFolderRemoveRule(dir.c_str(), &v)) FailWith(dir + ": rule", v);
  return kExitOk;
}

int RunFolderSync(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kSyncSyntax, args);
  if (a.help) return kExitOk;
  Session session(Session::Logon::kRequired);
  const std::string dir = FolderPath(a.operands[0]);
  const uint16_t state = ListState(dir);
  if (state == 0xFFFF) throw Failure(dir + ": not a Wardfold folder");
  // The list state picks the change: a folder marked method-changed gets 1, and any other state
  // gets 2.
  return Pass(dir, state == VKR_DIR_METHOD_CHANGED ? 1 : 2, a.Has("quiet"));
}

// ---- never-encrypt ----------------------------------------------------------

std::vector<std::string> Patterns(bool builtin) {
  // Room for the largest count a uint16_t can report: 65535 slots of 261 bytes, about 17 MB.
  std::vector<char> buffer(65535 * kSlot);
  uint16_t count = 0;
  tdVKRVALIDATE v{};
  const bool ok = builtin ? VKRNeverEncryptBuiltIn(buffer.data(), static_cast<uint32_t>(buffer.size()), &count, &v)
                          : VKRNeverEncryptGet(buffer.data(), static_cast<uint32_t>(buffer.size()), &count, &v);
  if (!ok) FailWith("the never-encrypt list cannot be read (NEVERENC.DAT is damaged or unreadable)", v);
  std::vector<std::string> out;
  // strnlen stops at the slot's end, so a slot filled without a zero is still read within bounds.
  for (size_t i = 0; i < count; ++i) out.emplace_back(buffer.data() + i * kSlot, strnlen(buffer.data() + i * kSlot, kSlot));
  return out;
}

void SetPatterns(const std::vector<std::string>& patterns) {
  // The slots start zeroed, and each pattern added here is under 261 bytes, so each slot written
  // this way keeps a terminating zero.
  std::vector<char> slots(patterns.size() * kSlot, 0);
  for (size_t i = 0; i < patterns.size(); ++i) std::memcpy(slots.data() + i * kSlot, patterns[i].data(), patterns[i].size());
  tdVKRVALIDATE v{};
  if (!VKRNeverEncryptSet(slots.data(), static_cast<uint16_t>(patterns.size()), &v)) FailWith("never-encrypt list", v);
}

int RunNeverList(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kNeverListSyntax, args);
  if (a.help) return kExitOk;
  if (a.Has("builtin")) {
    for (const std::string& p : Patterns(true)) std::printf("%s\t(built-in)\n", p.c_str());
  }
  for (const std::string& p : Patterns(false)) std::printf("%s\n", p.c_str());
  return kExitOk;
}

int RunNeverAdd(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kNeverAddSyntax, args);
  if (a.help) return kExitOk;
  const std::string& pattern = a.operands[0];
  // Checked before logon, so malformed input fails without a session.
  if (pattern.empty() || pattern.size() >= kSlot) throw UsageError("a pattern has 1 to 260 bytes");
  // A trailing '/' would name only a folder, with no file-name part to match.
  if (pattern.back() == '/') throw UsageError("a pattern ends in a file name");
  Session session(Session::Logon::kRequired);
  std::vector<std::string> patterns = Patterns(false);
  for (const std::string& p : patterns) {
    // A duplicate that differs only in the case of its letters counts as already present, and the
    // list is left unwritten.
    if (SamePattern(p, pattern)) {
      std::printf("%s is already on the list\n", pattern.c_str());
      return kExitOk;
    }
  }
  // The count travels to the library as uint16_t, so 65535 patterns is the limit.
  if (patterns.size() >= 65535) throw Failure("the never-encrypt list is full");
  patterns.push_back(pattern);
  SetPatterns(patterns);
  return kExitOk;
}

int RunNeverRemove(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kNeverRemoveSyntax, args);
  if (a.help) return kExitOk;
  Session session(Session::Logon::kRequired);
  std::vector<std::string> patterns = Patterns(false);
  // erase_if drops every matching entry, not just the first; built-in patterns are not in this
  // list, so they can never match here.
  const size_t removed = std::erase_if(patterns, [&](const std::string& p) { return SamePattern(p, a.operands[0]); });
  if (!removed) throw Failure(a.operands[0] + ": not on the never-encrypt list (built-in patterns cannot be removed)");
  SetPatterns(patterns);
  return kExitOk;
}

// The row order here is the order in which `folder --help` lists the commands.
constexpr Command kFolderCommands[] = {
    {"add", "make a folder a Wardfold folder and encrypt its files", RunFolderAdd},
    {"list", "show the Wardfold folders and their state", RunFolderList},
    {"rule", "change a folder's rule and bring its files in line", RunFolderRule},
    {"remove", "stop a folder being a Wardfold folder", RunFolderRemove},
    {"sync", "finish bringing a folder's files in line", RunFolderSync},
};

constexpr Command kNeverCommands[] = {
    {"list", "show the never-encrypt patterns", RunNeverList},
    {"add", "add a pattern", RunNeverAdd},
    {"remove", "remove a pattern", RunNeverRemove},
};

}  // namespace

int RunFolder(std::span<char* const> args) { return RunFamily("folder", kFolderCommands, args); }
int RunNeverEncrypt(std::span<char* const> args) { return RunFamily("never-encrypt", kNeverCommands, args); }

}  // namespace orvessa
