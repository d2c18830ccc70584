// Workstation set-up, logon and users: init, login, logout, whoami, passwd,
// user add/del/list/show and policy show.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/holder.h"
#include "cli/output.h"
#include "cli/password.h"
#include "cli/root.h"
#include "cli/session.h"
#include "cli/status.h"
#include "platform/settings.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {

// Offsets of the installation record that `init` fills.
namespace rec {
// These are byte offsets into the kSize-byte record that VKRCreateNewKernel receives. The name
// field runs from 0 up to kPassword, so it is 100 bytes wide, and Put16 writes each numeric field
// as two bytes.
constexpr size_t kSize = 55953, kName = 0, kPassword = 100, kMinLength = 360, kMaxLife = 362, kMinLife = 364,
                 kHistory = 366, kRights = 368, kGuestLogons = 370, kKeySize = 372, kTimeout = 380,
                 kCaseSensitive = 382, kMixed = 384, kAlpha = 386, kAuditing = 392;
}

// Writes the low 16 bits of v, low byte first, and drops any higher bits. For 1024 it writes 0x00
// at at and 0x04 at at + 1. The ranges the callers parse stay within 65535, so no option value is
// cut.
void Put16(std::vector<uint8_t>& r, size_t at, uint64_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Holds a password and calls WipeString on it when it goes out of scope, both on a normal return
// and when an exception unwinds the stack.
struct Secret {
  std::string text;
  ~Secret() { WipeString(text); }
};


// Reads a fixed-width character field that may lack a terminating zero. strnlen stops at the first
// zero or at width, so a 100-byte field filled to the end gives 100 characters.
std::string Name(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Maps a class code to the word used on the command line and in output; any other code prints as
// "unknown".
const char* ClassName(uint16_t c) {
  switch (c) {
    case VKR_CLASS_SUPER: return "super";
    case VKR_CLASS_PRIMARY: return "primary";
    case VKR_CLASS_SECONDARY: return "secondary";
    case VKR_CLASS_GUEST: return "guest";
    case VKR_CLASS_KEYLIST: return "keylist";
    case VKR_CLASS_INTERNAL: return "internal";
    default: return "unknown";
  }
}

// Tries each class code from VKR_CLASS_SUPER through VKR_CLASS_KEYLIST and returns the first whose
// name matches exactly. The match is case-sensitive, and only codes in that range can be chosen.
uint16_t ParseClass(const std::string& text) {
  for (uint16_t c = VKR_CLASS_SUPER; c <= VKR_CLASS_KEYLIST; ++c)
    if (text == ClassName(c)) return c;
  throw UsageError("--class must be one of super, primary, secondary, guest, keylist");
}

// On a terminal the password is asked for twice and both entries must match; from stdin it is read
// once. The length limit is checked after the match. The returned copy is the caller's to wipe,
// and each caller stores it in a Secret for that.
std::string NewPassword(bool from_stdin, const char* prompt) {
  Secret first;
  first.text = ReadPassword(prompt, from_stdin);
  if (!from_stdin) {
    Secret again;
    again.text = ReadPassword("Repeat it: ", false);
    if (again.text != first.text) throw Failure("the two passwords differ");
  }
  if (first.text.size() > VKR_MAX_PASSWORD)
    throw Failure("a password holds at most " + std::to_string(VKR_MAX_PASSWORD) + " characters");
  return first.text;
}

// Explains the iReason that comes with VKR_PWCHANGE after an accepted logon; any other reason gets
// a general message.
const char* ChangeReason(uint16_t reason) {
  switch (reason) {
    case VKR_PW_AGE: return "the password is old: please change it";
    case VKR_PW_RULES: return "the password no longer meets the workstation's rules: change it";
    case VKR_PW_ADMINSET: return "the password was set by an administrator: set your own with 'orvessa passwd'";
    case VKR_PW_EXPIRED: return "the password has expired and the account is now disabled: change it now";
    default: return "the password must be changed";
  }
}

// ---- init -----------------------------------------------------------------

constexpr OptionSyntax kInitOptions[] = {
    {"user", 'u', "NAME", "name of the first (primary) user"},
    {"key-bits", 0, "N", "RSA key size of new users, 360-2048 (default 1024)"},
    {"min-length", 0, "N", "minimum password length (default 8)"},
    {"max-life", 0, "DAYS", "maximum password life, 0 for none (default 90)"},
    {"min-life", 0, "DAYS", "password age from which a change is asked, 0 for none (default 0)"},
    {"history", 0, "N", "previous passwords that may not be reused, 0-150 (default 5)"},
    {"timeout", 0, "MINUTES", "a logon ends after this long without use, 0 for never (default 60)"},
    {"case-insensitive", 0, nullptr, "passwords ignore letter case"},
    {"mixed-case", 0, nullptr, "passwords need an upper-case and a lower-case letter"},
    {"letters-and-others", 0, nullptr, "passwords need a letter and a character that is not one"},
    {"guest-logons", 0, "N", "enable the guest user with this many logons (default 0: disabled)"},
    {"force", 0, nullptr, "replace an existing workstation in the root"},
    {"password-stdin", 0, nullptr, "read the first user's password as one line from stdin"},
};
constexpr CommandSyntax kInitSyntax = {
    "init", "", "Create the workstation: its databases, built-in users and first user.", kInitOptions, 0, 0,
    "The first user is the primary user; the first password is also the password\n"
    "the kernel's own key is kept under. Without --force an existing workstation\n"
    "is left alone.\n"};

// Checks every option, builds the installation record and refuses an existing workstation unless
// forced, and only then asks for the password, so a usage error never prompts. The record is wiped
// as soon as the kernel has used it.
int RunInit(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kInitSyntax, args);
  if (a.help) return kExitOk;
  if (!a.Has("user")) throw UsageError("init needs --user NAME");
  std::string user = a.Value("user");
  // A limit of 99 characters leaves a zero after the name in its 100-byte field. The zero-filled
  // record supplies that terminator and zeros every field not set below.
  if (user.empty() || user.size() > 99) throw UsageError("--user: a name of 1 to 99 characters");
  std::vector<uint8_t> r(rec::kSize, 0);
  std::memcpy(r.data() + rec::kName, user.data(), user.size());
  // Each numeric option falls back to its default text when absent and is range-checked by
  // ParseNumber. For example, --key-bits 4096 is refused before anything is written.
  Put16(r, rec::kKeySize, ParseNumber(a.Value("key-bits", "1024"), 360, 2048, "--key-bits"));
  Put16(r, rec::kMinLength, ParseNumber(a.Value("min-length", "8"), 0, VKR_MAX_PASSWORD, "--min-length"));
  Put16(r, rec::kMaxLife, ParseNumber(a.Value("max-life", "90"), 0, 65535, "--max-life"));
  Put16(r, rec::kMinLife, ParseNumber(a.Value("min-life", "0"), 0, 65535, "--min-life"));
  Put16(r, rec::kHistory, ParseNumber(a.Value("history", "5"), 0, 150, "--history"));
  Put16(r, rec::kTimeout, ParseNumber(a.Value("timeout", "60"), 0, 65535, "--timeout"));
  Put16(r, rec::kGuestLogons, ParseNumber(a.Value("guest-logons", "0"), 0, 65535, "--guest-logons"));
  // The record holds case sensitivity, so the --case-insensitive flag is stored inverted: present
  // gives 0, absent gives 1.
  Put16(r, rec::kCaseSensitive, a.Has("case-insensitive") ? 0 : 1);
  Put16(r, rec::kMixed, a.Has("mixed-case") ? 1 : 0);
  Put16(r, rec::kAlpha, a.Has("letters-and-others") ? 1 : 0);
  // The first user administers the workstation.
  Put16(r, rec::kRights, VKR_RIGHT_SET_PASSWORD | VKR_RIGHT_MESSAGES | VKR_RIGHT_POLICY | VKR_RIGHT_UNINSTALL |
                             VKR_RIGHT_BOOTLOCK);
  Put16(r, rec::kAuditing, 1);

  const std::string root = RootInUse();
  struct stat st;
  // The presence of the user database file counts as an existing workstation. --force skips the
  // check and goes on to create over it.
  if (!a.Has("force") && ::stat((root + "/QDUSER.ORV").c_str(), &st) == 0)
    throw Failure("a workstation exists in " + root + " already (--force replaces it)");
  Secret password;
  password.text = NewPassword(a.Has("password-stdin"), "Password of the first user: ");
  // NewPassword has already limited the length to VKR_MAX_PASSWORD, so the password fits in the
  // record at kPassword.
  std::memcpy(r.data() + rec::kPassword, password.text.data(), password.text.size());
  ::mkdir(root.c_str(), 0700);

  tdVKRVALIDATE v{};
  VKRInit(&v);  // no databases yet: the creation makes them
  // v is reset so the creation's status is not mixed with what VKRInit left in it.
  v = tdVKRVALIDATE{};
  VKRBOOL ok = VKRCreateNewKernel(r.data(), &v);
  // The record holds the password in clear, so it is zeroed right after the creation call, before
  // any error is raised.
  std::fill(r.begin(), r.end(), 0);
  tdVKRVALIDATE ignored{};
  // VKRTerm gets its own status structure so it cannot overwrite v, which FailWith reports just
  // after.
  VKRTerm(&ignored);
  if (!ok) FailWith("the workstation could not be created", v);
  // Old records met later convert through the registered converter.
  if (!RegisterConverter())
    std::fprintf(stderr, "orvessa: warning: the converter could not be registered for this root\n");
  // The name is upper-cased only for the message printed here; the record was built with the name
  // as typed.
  for (char& c : user) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::printf("workstation created in %s; first user %s\n", root.c_str(), user.c_str());
  return kExitOk;
}

// ---- login, logout, whoami -----------------------------------------------

constexpr OptionSyntax kPasswordStdin[] = {
    {"password-stdin", 0, nullptr, "read the password as one line from stdin"},
};
constexpr CommandSyntax kLoginSyntax = {
    "login", "NAME", "Log on; the logon lasts until logout, the time-out or the holder's end.", kPasswordStdin, 1,
    1,
    "A small holder process keeps the logon for the other orvessa commands of this\n"
    "root. Its socket and pid file are in the root's run/ folder (mode 0600).\n"};

// Refuses a second logon, then authenticates with the name and password in a fixed-size structure
// that is zeroed straight after. It then hands the logon to a holder process and leaves at once.
int RunLogin(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kLoginSyntax, args);
  if (a.help) return kExitOk;
  std::string name = a.operands[0];
  // The same 1-to-99 limit as the other commands, so the name and its terminating zero fit in
  // szName.
  if (name.empty() || name.size() > 99) throw UsageError("NAME: 1 to 99 characters");
  Session session;
  tdVKRUSER current{};
  if (session.LoggedOn(&current))
    throw Failure("already logged on as " + Name(current.szName, 100) + ": run 'orvessa logout' first");
  Secret password;
  password.text = ReadPassword("Password: ", a.Has("password-stdin"));
  if (password.text.size() > VKR_MAX_PASSWORD) throw Failure("the password is too long");
  tdVKRLOGON logon{};
  std::memcpy(logon.szName, name.data(), name.size());
  std::memcpy(logon.szPassword, password.text.data(), password.text.size());
  tdVKRVALIDATE v{};
  VKRBOOL ok = VKRUserAuthenticate(&logon, &v);
  std::memset(&logon, 0, sizeof logon);
  // A refusal that only asks for a password change is let through: ok is false but the logon
  // stands, and the reason is printed once the holder has started.
  if (!ok && v.iReturn != VKR_PWCHANGE) FailWith("logon refused", v);
  tdVKRWSCONFIG config{};
  tdVKRVALIDATE cv{};
  // The holder's time-out comes from the workstation configuration; when that cannot be read, 0 is
  // passed.
  unsigned timeout = VKRWSConfigGet(&config, &cv) ? config.iTimeout : 0;
  // Reads the logged-on user again for the name printed below; the result is not checked.
  session.LoggedOn(&current);
  FlushAuditBuffer();  // the holder would otherwise inherit a copy of the buffer
  StartHolder(timeout);
  // The parent: the child holds the session now. Nothing of it is torn down
  // here, so the process leaves without running destructors.
  std::printf("logged on as %s\n", Name(current.szName, 100).c_str());
  if (!ok) std::fprintf(stderr, "orvessa: %s\n", ChangeReason(v.iReason));
  // _exit skips destructors and stdio's own flushing, so all streams are flushed first; otherwise
  // the messages above could be lost.
  std::fflush(nullptr);
  _exit(kExitOk);
}

constexpr CommandSyntax kLogoutSyntax = {"logout", "", "End the logon of this root.", {}, 0, 0, nullptr};

// Asks the holder to end the logon, then also logs off through the library directly. VKRTerm runs
// even when VKRInit fails. The message depends only on whether a holder answered.
int RunLogout(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kLogoutSyntax, args);
  if (a.help) return kExitOk;
  bool had_holder = TellHolder("logout");
  // The shared logon may also be held by another program: withdraw it.
  tdVKRVALIDATE v{};
  if (VKRInit(&v)) VKRUserLogoff(&v);
  VKRTerm(&v);
  std::printf(had_holder ? "logged off\n" : "nobody was logged on\n");
  return kExitOk;
}

constexpr CommandSyntax kWhoamiSyntax = {"whoami", "", "Show the logged-on user (or \"nobody\").", {}, 0, 0, nullptr};

int RunWhoami(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kWhoamiSyntax, args);
  if (a.help) return kExitOk;
  Session session;
  tdVKRUSER u{};
  // With no logon it prints "nobody" and still exits with success; only VKR_LOGINFAILURE adds an
  // explanation on stderr.
  if (!session.LoggedOn(&u)) {
    std::printf("nobody\n");
    if (session.status().iReturn == VKR_LOGINFAILURE)
      std::fprintf(stderr, "orvessa: the shared logon could not be taken over: %s\n",
                   StatusWords(session.status()).c_str());
    return kExitOk;
  }
  std::printf("%s (%s user)\n", Name(u.szName, 100).c_str(), ClassName(u.iClass));
  return kExitOk;
}

// ---- passwd -----------------------------------------------------------------

constexpr OptionSyntax kPasswdOptions[] = {
    {"password-stdin", 0, nullptr, "read the passwords from stdin: old then new for yourself, new for NAME"},
};
constexpr CommandSyntax kPasswdSyntax = {
    "passwd", "[NAME]", "Change your password, or set the password of user NAME (administrators).",
    kPasswdOptions, 0, 1,
    "A password set for another user must be changed by that user at the next logon.\n"};

// With a NAME operand it sets that user's password without asking for the old one. Without an
// operand it changes the caller's own password from the old and new ones. Both paths need a logon
// first.
int RunPasswd(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kPasswdSyntax, args);
  if (a.help) return kExitOk;
  const bool from_stdin = a.Has("password-stdin");
  Session session;
  session.RequireLogon();
  tdVKRVALIDATE v{};
  if (!a.operands.empty()) {
    tdVKRUSER target{};
    const std::string& name = a.operands[0];
    if (name.empty() || name.size() > 99) throw UsageError("NAME: 1 to 99 characters");
    std::memcpy(target.szName, name.data(), name.size());
    Secret pw;
    pw.text = NewPassword(from_stdin, "New password: ");
    if (!VKRPasswordUserSet(&target, pw.text.c_str(), &v)) FailWith("the password could not be set", v);
    std::printf("password of %s set; it must be changed at the next logon\n", name.c_str());
    return kExitOk;
  }
  Secret old_pw, new_pw;
  // The old password is read before the new one, the order --password-stdin expects on stdin. Its
  // length is checked only after both have been read.
  old_pw.text = ReadPassword("Current password: ", from_stdin);
  new_pw.text = NewPassword(from_stdin, "New password: ");
  if (old_pw.text.size() > VKR_MAX_PASSWORD) throw Failure("the password is too long");
  tdVKRPASSWORD p{};
  std::memcpy(p.szOld, old_pw.text.data(), old_pw.text.size());
  std::memcpy(p.szNew, new_pw.text.data(), new_pw.text.size());
  VKRBOOL ok = VKRPasswordSet(&p, &v);
  // The structure holding both passwords is zeroed whether or not the change succeeded, before any
  // failure is raised.
  std::memset(&p, 0, sizeof p);
  if (!ok) FailWith("the password was not changed", v);
  std::printf("password changed\n");
  return kExitOk;
}

// ---- user -------------------------------------------------------------------

constexpr OptionSyntax kUserAddOptions[] = {
    {"class", 'c', "CLASS", "secondary (default), primary, super, guest or keylist"},
    {"rights", 'r', "BITS", "rights bits, decimal (32 = may set passwords); at most your own"},
    {"description", 'd', "TEXT", "free text, at most 100 characters"},
    {"no-dos", 0, nullptr, "not kept for the DOS-mode logon"},
    {"password-stdin", 0, nullptr, "read the new user's first password as one line from stdin"},
};
constexpr CommandSyntax kUserAddSyntax = {
    "user add", "NAME", "Add a user; the first logon asks for a password of its own.", kUserAddOptions, 1, 1,
    nullptr};
constexpr CommandSyntax kUserDelSyntax = {"user del", "NAME", "Delete a user.", {}, 1, 1, nullptr};
constexpr CommandSyntax kUserListSyntax = {"user list", "", "List the users, one name a line.", {}, 0, 0, nullptr};
constexpr CommandSyntax kUserShowSyntax = {"user show", "NAME", "Show a user's record.", {}, 1, 1, nullptr};

// Returns the name unchanged after the 1-to-99 check, so it can be used in an initializer.
std::string CheckedName(const std::string& name) {
  if (name.empty() || name.size() > 99) throw UsageError("NAME: 1 to 99 characters");
  return name;
}

// Every option is checked before the logon and the password prompt, so bad input is reported
// without asking for anything. Rights are parsed here as any 32-bit value.
int RunUserAdd(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kUserAddSyntax, args);
  if (a.help) return kExitOk;
  std::string name = CheckedName(a.operands[0]);
  uint16_t user_class = ParseClass(a.Value("class", "secondary"));
  uint32_t rights = static_cast<uint32_t>(ParseNumber(a.Value("rights", "0"), 0, 0xFFFFFFFFu, "--rights"));
  std::string desc = a.Value("description");
  if (desc.size() > 100) throw UsageError("--description: at most 100 characters");
  Session session;
  session.RequireLogon();
  Secret pw;
  pw.text = NewPassword(a.Has("password-stdin"), "First password of the new user: ");
  tdVKRUSER u{};
  std::memcpy(u.szName, name.data(), name.size());
  std::memcpy(u.szDescription, desc.data(), desc.size());
  u.iClass = user_class;
  u.iCreation = VKR_CREATED_HERE;
  // Users are kept for the DOS-mode logon unless --no-dos is given.
  u.bDosLoggable = a.Has("no-dos") ? 0 : 1;
  u.lRights = rights;
  tdVKRVALIDATE v{};
  if (!VKRUserAdd(&u, pw.text.c_str(), &v)) FailWith("the user was not added", v);
  std::printf("user %s added (%s)\n", Name(u.szName, 100).c_str(), ClassName(u.iClass));
  return kExitOk;
}

// The public record of a user; a missing user and a failed read both end the command.
tdVKRUSER ReadUserOrFail(const std::string& name) {
  tdVKRUSER u{};
  std::memcpy(u.szName, name.data(), name.size());
  tdVKRVALIDATE v{};
  // A false result with iReturn 0 means the read worked but found no such user. A nonzero iReturn
  // is a real failure and is reported with its status.
  if (!VKRUserGet(&u, &v)) {
    if (v.iReturn) FailWith("the user could not be read", v);
    throw Failure("no user " + name);
  }
  return u;
}

int RunUserDel(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kUserDelSyntax, args);
  if (a.help) return kExitOk;
  std::string name = CheckedName(a.operands[0]);
  Session session;
  session.RequireLogon();
  // Reading the user first turns a missing name into "no user NAME", and the name printed
  // afterwards is the one stored in the record.
  tdVKRUSER u = ReadUserOrFail(name);
  tdVKRVALIDATE v{};
  if (!VKRUserDelete(name.c_str(), &v)) FailWith("the user was not deleted", v);
  std::printf("user %s deleted\n", Name(u.szName, 100).c_str());
  return kExitOk;
}

// Gets the count, then the names in fixed 100-byte slots: with a count of 3 the buffer is 300
// bytes and name i starts at i * 100. A count of 0 prints nothing and returns early, and empty
// slots are skipped.
int RunUserList(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kUserListSyntax, args);
  if (a.help) return kExitOk;
  Session session;
  session.RequireLogon();
  uint16_t count = 0;
  tdVKRVALIDATE v{};
  if (!VKRUserGetCount(&count, &v)) FailWith("the users could not be counted", v);
  if (count == 0) return kExitOk;
  std::vector<char> names(size_t{count} * 100);
  if (!VKRUserGetList(names.data(), count, &v)) FailWith("the users could not be listed", v);
  for (uint16_t i = 0; i < count; ++i) {
    std::string n = Name(names.data() + size_t{i} * 100, 100);
    if (!n.empty()) std::printf("%s\n", n.c_str());
  }
  return kExitOk;
}

// Formats a date as year-month-day hours:minutes:seconds in a 32-byte buffer, which the usual 19
// characters fit; snprintf cuts anything longer.
std::string Date(const tdVKRDATE& d) {
  char t[32];
  std::snprintf(t, sizeof t, "%04u-%02u-%02u %02u:%02u:%02u", d.iYear, d.bMonth, d.bDay, d.bHour, d.bMinute,
                d.bSecond);
  return t;
}

int RunUserShow(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kUserShowSyntax, args);
  if (a.help) return kExitOk;
  std::string name = CheckedName(a.operands[0]);
  Session session;
  session.RequireLogon();
  tdVKRUSER u = ReadUserOrFail(name);
  std::printf("name            %s\n", Name(u.szName, 100).c_str());
  std::printf("description     %s\n", Name(u.szDescription, 100).c_str());
  std::printf("class           %s\n", ClassName(u.iClass));
  std::printf("origin          %s\n", u.iCreation == VKR_CREATED_HERE ? "created here" : "imported");
  std::printf("disabled        %s\n", u.bDisabled ? "yes" : "no");
  std::printf("rights          %u\n", u.lRights);
  std::printf("key bits        %u\n", u.iKeySize);
  std::printf("created         %s\n", Date(u.dtCreated).c_str());
  std::printf("password set    %s\n", Date(u.dtPasswordSet).c_str());
  std::printf("last logon      %s\n", Date(u.dtLastLogon).c_str());
  // The user must change the password when it is a one-time password or was reset by an
  // administrator.
  std::printf("must change     %s\n", u.bOneTime || u.bAdminReset ? "yes" : "no");
  // The guest logon count is shown only for the guest class.
  if (u.iClass == VKR_CLASS_GUEST) std::printf("guest logons    %u\n", u.iGuestCount);
  return kExitOk;
}

// ---- user export, user import, console report --------------------------------

constexpr OptionSyntax kUserExportOptions[] = {
    {"output", 'o', "FILE", "write the record to FILE ('-' is stdout, the default)"},
    {"private-key", 0, nullptr, "include the private key: the user can then log on where it is imported"},
};
constexpr CommandSyntax kUserExportSyntax = {
    "user export", "NAME", "Write a user as an export record signed by you.", kUserExportOptions, 1, 1,
    "The record is binary (8192 bytes); it is not written to a terminal unless\n"
    "-o says so. Without --private-key the user arrives elsewhere as a\n"
    "key-list user (known for its public key only)."};

constexpr OptionSyntax kUserImportOptions[] = {
    {"class", 'c', "CLASS", "class to give: secondary (default), primary, super, guest or keylist"},
    {"rights", 'r', "BITS", "rights bits, decimal; at most your own"},
    {"accept-unsigned", 0, nullptr, "take the record without checking its signature"},
};
constexpr CommandSyntax kUserImportSyntax = {
    "user import", "FILE", "Add or update a user from an export record ('-' is stdin).", kUserImportOptions, 1, 1,
    "The record must be signed by a user of this workstation (with the\n"
    "identifier this workstation knows), unless --accept-unsigned is given.\n"
    "A user imported with its private key logs on with the password it\n"
    "had and is asked for a new one."};

// Refuses to write the binary record to a terminal unless -o was given. "-o -" counts as given, so
// the record can still go to a terminal when asked for explicitly.
int RunUserExport(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kUserExportSyntax, args);
  if (a.help) return kExitOk;
  std::string name = CheckedName(a.operands[0]);
  const bool to_named_output = a.Has("output");
  const std::string target = a.Value("output", "-");
  if (!to_named_output && isatty(STDOUT_FILENO))
    throw UsageError("the record is binary: give -o FILE or redirect the output");
  Session session;
  session.RequireLogon();
  // The library answers NoIandA for an unknown user too; name the real cause.
  ReadUserOrFail(name);
  tdVKRTRANSFER t{};
  std::memcpy(t.szName, name.data(), name.size());
  t.bPrivateKey = a.Has("private-key") ? 1 : 0;
  // The record buffer is exactly one record long and zeroed; VKRUserExport fills it.
  std::vector<uint8_t> record(VKR_TRANSFER_RECORD_SIZE, 0);
  tdVKRVALIDATE v{};
  if (!VKRUserExport(&t, record.data(), nullptr, &v)) FailWith("the user was not exported", v);
  Output out(target);
  out.Write(record.data(), record.size());
  out.Commit();
  // The confirmation goes to stderr so stdout carries only the record; with "-" nothing is
  // printed.
  if (target != "-") std::fprintf(stderr, "user %s exported to %s\n", name.c_str(), out.Name().c_str());
  return kExitOk;
}

// Parses class and rights first, then reads at most one byte more than a record. The logon is
// needed only after the input has been closed.
int RunUserImport(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kUserImportSyntax, args);
  if (a.help) return kExitOk;
  uint16_t user_class = ParseClass(a.Value("class", "secondary"));
  uint32_t rights = static_cast<uint32_t>(ParseNumber(a.Value("rights", "0"), 0, 0xFFFFFFFFu, "--rights"));
  // One byte more than a record lets an over-long input be told apart. A file of exactly
  // VKR_TRANSFER_RECORD_SIZE bytes reads got == size, while a longer one reads size + 1 and is
  // refused, as is an empty one. A shorter, non-empty input keeps zeros after its bytes.
  std::vector<uint8_t> record(VKR_TRANSFER_RECORD_SIZE + 1, 0);
  size_t got = 0;
  {
    Input in(a.operands[0]);
    got = in.Read(record.data(), record.size());
  }
  if (got == 0 || got > VKR_TRANSFER_RECORD_SIZE) throw Failure(a.operands[0] + ": not an export record");
  // Drops the extra byte so exactly one record is passed on.
  record.resize(VKR_TRANSFER_RECORD_SIZE);
  Session session;
  session.RequireLogon();
  tdVKRTRANSFER t{};
  t.iClass = user_class;
  t.lRights = rights;
  t.bAcceptUnsigned = a.Has("accept-unsigned") ? 1 : 0;
  tdVKRVALIDATE v{};
  if (!VKRUserImport(&t, record.data(), &v)) FailWith("the user was not imported", v);
  // The name at its published place in the record: payload offset 0.
  const std::string imported = Name(reinterpret_cast<const char*>(record.data() + 28), 100);
  // Reads the user back by that name to print the class the workstation now holds.
  tdVKRUSER u = ReadUserOrFail(imported);
  std::printf("user %s imported (%s)\n", Name(u.szName, 100).c_str(), ClassName(u.iClass));
  return kExitOk;
}

constexpr OptionSyntax kConsoleReportOptions[] = {
    {"db", 0, "PATH-OR-URI", "first make this the workstation's console database"},
};
constexpr CommandSyntax kConsoleReportSyntax = {
    "console report", "", "Report this workstation's primary user to the console database.", kConsoleReportOptions,
    0, 0,
    "The workstation reports when its policy says so ('orvessa policy set\n"
    "console-report=on'). --db records the console database the workstation\n"
    "reports to (a file path for SQLite, a postgresql:// URI); without it the\n"
    "one recorded before is used. The console library is loaded from the\n"
    "installation directory (the product key's \"Directory\" value; unset,\n"
    "the folder of the core library), never from the library search path."};

// Records --db in the settings before anything else, then needs a logon and asks the library to
// report. A failure is explained from the status first; when the status has no code, the
// configuration is checked, and a general message comes last.
int RunConsoleReportCommand(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kConsoleReportSyntax, args);
  if (a.help) return kExitOk;
  if (a.Has("db")) {
    const std::string db = a.Value("db");
    // An empty value, or one with an embedded zero byte, is refused before anything is recorded.
    if (db.empty() || db.find('\0') != std::string::npos) throw UsageError("--db: a path or a URI");
    auto key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, "Software\\Quorvane\\Orvessa\\Enterprise\\");
    if (!key || !key->SetString("ConsoleDB", db)) throw Failure("the console database could not be recorded");
  }
  Session session;
  session.RequireLogon();
  tdVKRVALIDATE v{};
  if (VKRReportPrimary(&v)) {
    std::printf("primary user reported to the console\n");
    return kExitOk;
  }
  // This is the one status pair with a message of its own, naming the installation directory.
  if (v.iReturn == VKR_QDADB && v.iReason == 7)
    throw Failure("no installation directory is set (value \"Directory\" of the product key): "
                  "the console library is not loaded from anywhere else");
  if (v.iReturn) FailWith("the primary user was not reported", v);
  tdVKRWSCONFIG c{};
  tdVKRVALIDATE cv{};
  // With no status code, console reporting switched off in the configuration is the cause given;
  // otherwise all remaining causes are named together.
  if (VKRWSConfigGet(&c, &cv) && !c.bConsoleReport) throw Failure("this workstation does not report to a console");
  throw Failure("the console was not told: no primary user, the console library or its entry point is "
                "missing, or the console refused");
}

// Passed to RunFamily with the family name "user"; each entry pairs a subcommand word and its
// summary with its handler.
constexpr Command kUserCommands[] = {
    {"add", "add a user", RunUserAdd},
    {"del", "delete a user", RunUserDel},
    {"list", "list the users", RunUserList},
    {"show", "show a user's record", RunUserShow},
    {"export", "write a user as a signed export record", RunUserExport},
    {"import", "add or update a user from an export record", RunUserImport},
};

// ---- policy -------------------------------------------------------------------

constexpr CommandSyntax kPolicyShowSyntax = {"policy show", "", "Show the workstation's policy.", {}, 0, 0,
                                         nullptr};

// Reads and prints the configuration without calling RequireLogon. A zero life or time-out is
// marked as none or never.
int RunPolicyShow(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kPolicyShowSyntax, args);
  if (a.help) return kExitOk;
  Session session;
  tdVKRWSCONFIG c{};
  tdVKRVALIDATE v{};
  if (!VKRWSConfigGet(&c, &v)) FailWith("the configuration could not be read", v);
  std::printf("minimum length      %u\n", c.iMinLen);
  std::printf("maximum life        %u days%s\n", c.iMaxLife, c.iMaxLife ? "" : " (none)");
  std::printf("minimum life        %u days%s\n", c.iMinLife, c.iMinLife ? "" : " (none)");
  std::printf("history             %u\n", c.iHistory);
  std::printf("case-sensitive      %s\n", c.bCaseSensitive ? "yes" : "no");
  std::printf("mixed case          %s\n", c.bMixedRule ? "required" : "not required");
  std::printf("letters and others  %s\n", c.bAlphaRule ? "required" : "not required");
  std::printf("key bits            %u\n", c.iKeySize);
  std::printf("logon time-out      %u minutes%s\n", c.iTimeout, c.iTimeout ? "" : " (never)");
  std::printf("auditing            %s\n", c.bAuditing ? "on" : "off");
  std::printf("alarm duration      %u\n", c.iAlarmDuration);
  std::printf("bad-logon lock      %u\n", c.iBadLogonLock);
  std::printf("console report      %s\n", c.bConsoleReport ? "on" : "off");
  return kExitOk;
}

// ---- policy set ---------------------------------------------------------------

// The settings `policy set` changes: a readable name, the field, and its
// values (the names and ranges --help lists).
struct Setting {
  const char* name;
  size_t field;  // offset of the u16 in the packed record
  uint64_t min, max;  // numbers; a switch takes on/off
  // When set, the value is on or off, and ParseSetting does not use min and max.
  bool is_switch;
};

// Each entry's field is the byte offset of that setting in tdVKRWSCONFIG. key-bits keeps the same
// 360-2048 range as init.
constexpr Setting kSettings[] = {
    {"min-length", offsetof(tdVKRWSCONFIG, iMinLen), 0, VKR_MAX_PASSWORD, false},
    {"max-life", offsetof(tdVKRWSCONFIG, iMaxLife), 0, 65535, false},
    {"min-life", offsetof(tdVKRWSCONFIG, iMinLife), 0, 65535, false},
    {"history", offsetof(tdVKRWSCONFIG, iHistory), 0, 150, false},
    {"case-sensitive", offsetof(tdVKRWSCONFIG, bCaseSensitive), 0, 1, true},
    {"mixed-case", offsetof(tdVKRWSCONFIG, bMixedRule), 0, 1, true},
    {"letters-and-others", offsetof(tdVKRWSCONFIG, bAlphaRule), 0, 1, true},
    {"key-bits", offsetof(tdVKRWSCONFIG, iKeySize), 360, 2048, false},
    {"timeout", offsetof(tdVKRWSCONFIG, iTimeout), 0, 65535, false},
    {"auditing", offsetof(tdVKRWSCONFIG, bAuditing), 0, 1, true},
    {"alarm-duration", offsetof(tdVKRWSCONFIG, iAlarmDuration), 0, 65535, false},
    {"bad-logon-lock", offsetof(tdVKRWSCONFIG, iBadLogonLock), 0, 65535, false},
    {"console-report", offsetof(tdVKRWSCONFIG, bConsoleReport), 0, 1, true},
};

constexpr const char* kPolicySetDetails =
    "Settings (switches take on or off):\n"
    "  min-length N            minimum password length\n"
    "  max-life DAYS           maximum password life, 0 for none\n"
    "  min-life DAYS           password age from which a change is asked\n"
    "  history N               previous passwords that may not be reused, 0-150\n"
    "  case-sensitive on|off   passwords keep their letter case\n"
    "  mixed-case on|off       new passwords need upper- and lower-case letters\n"
    "  letters-and-others on|off  new passwords need a letter and a non-letter\n"
    "  key-bits N              RSA key size of new users, 360-2048\n"
    "  timeout MINUTES         a logon ends after this long without use, 0 never\n"
    "  auditing on|off         security events go to the audit log\n"
    "  alarm-duration N        alarm duration of the screen lock\n"
    "  bad-logon-lock N        failed logons before the lock\n"
    "  console-report on|off   the workstation reports its primary user to the console\n"
    "\n"
    "All changes are stored together; each changed setting is written to the\n"
    "audit log. Needs a logon with the policy right (8); a refused attempt is\n"
    "recorded too.\n";

// Takes one or more NAME=VALUE operands, with no upper limit on their count.
constexpr CommandSyntax kPolicySetSyntax = {
    "policy set", "NAME=VALUE...", "Change the workstation's policy.", {}, 1, SIZE_MAX, kPolicySetDetails};

// Switches accept on, yes or 1 and off, no or 0, exactly as written. Numbers go through
// ParseNumber with the setting's range before being narrowed to 16 bits.
uint16_t ParseSetting(const Setting& s, const std::string& value) {
  if (!s.is_switch) return static_cast<uint16_t>(ParseNumber(value, s.min, s.max, s.name));
  if (value == "on" || value == "yes" || value == "1") return 1;
  if (value == "off" || value == "no" || value == "0") return 0;
  throw UsageError(std::string(s.name) + ": on or off");
}

// Parses every operand before logging on, so one bad operand leaves the policy untouched. It then
// reads the whole configuration, patches the named fields and writes it back in one call. A
// setting named twice is applied in order, so the later value wins, and both lines are printed.
int RunPolicySet(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kPolicySetSyntax, args);
  if (a.help) return kExitOk;
  std::vector<std::pair<const Setting*, uint16_t>> changes;
  for (const std::string& op : a.operands) {
    // The split is at the first '=', so the value is everything after it: "timeout=30" gives the
    // name "timeout" and the value "30".
    const size_t eq = op.find('=');
    // Echoed input is cut to 64 characters in error messages.
    if (eq == std::string::npos) throw UsageError("'" + op.substr(0, 64) + "': expected NAME=VALUE");
    const std::string name = op.substr(0, eq);
    const Setting* found = nullptr;
    // The loop has no break, but the names in kSettings are distinct, so at most one entry
    // matches.
    for (const Setting& s : kSettings)
      if (name == s.name) found = &s;
    if (!found) throw UsageError("unknown setting '" + name.substr(0, 64) + "' (see 'orvessa policy set --help')");
    changes.emplace_back(found, ParseSetting(*found, op.substr(eq + 1)));
  }
  Session session;
  session.RequireLogon();
  tdVKRWSCONFIG c{};
  tdVKRVALIDATE v{};
  if (!VKRWSConfigGet(&c, &v)) FailWith("the configuration could not be read", v);
  // The record is packed: its fields are written as bytes.
  for (const auto& [setting, value] : changes)
    std::memcpy(reinterpret_cast<uint8_t*>(&c) + setting->field, &value, sizeof value);
  // v is cleared so the set call's status is not mixed with the get call's.
  v = {};
  if (!VKRWSConfigSet(&c, &v)) {
    // A missing policy right gets its own message naming the right.
    if (v.iReturn == VKR_NORIGHTS) throw Failure("the policy was not changed: the policy right (8) is needed");
    FailWith("the policy was not changed", v);
  }
  // Printed only after the whole set has succeeded: switches as on or off, numbers in decimal.
  for (const auto& [setting, value] : changes)
    std::printf("%s = %s\n", setting->name,
                setting->is_switch ? (value ? "on" : "off") : std::to_string(value).c_str());
  return kExitOk;
}

// The subcommand table for "policy", handed to RunFamily like the user table.
constexpr Command kPolicyCommands[] = {
    {"show", "show the workstation's policy", RunPolicyShow},
    {"set", "change the policy: NAME=VALUE...", RunPolicySet},
};

}  // namespace

// Entry points outside the anonymous namespace; each forwards its arguments to its command
// unchanged.
int RunInitCommand(std::span<char* const> args) { return RunInit(args); }
int RunLoginCommand(std::span<char* const> args) { return RunLogin(args); }
int RunLogoutCommand(std::span<char* const> args) { return RunLogout(args); }
int RunWhoamiCommand(std::span<char* const> args) { return RunWhoami(args); }
int RunPasswdCommand(std::span<char* const> args) { return RunPasswd(args); }
// The user and policy families are dispatched through their tables rather than directly.
int RunUser(std::span<char* const> args) { return RunFamily("user", kUserCommands, args); }
int RunPolicy(std::span<char* const> args) { return RunFamily("policy", kPolicyCommands, args); }
int RunConsoleReport(std::span<char* const> args) { return RunConsoleReportCommand(args); }


}  // namespace orvessa
