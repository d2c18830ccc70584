// orvessa: drives the core library from a terminal. Each command lives in a
// file of its family; this file holds the table and the one place where
// errors become messages and exit codes.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string_view>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/commands.h"

#ifndef ORVESSA_VERSION
// The fallback when the build supplies no version; --version then prints "orvessa 0".
#define ORVESSA_VERSION "0"
#endif

namespace orvessa {
namespace {

// Each entry pairs a command name and its one-line help with its handler. The same table feeds
// PrintTable for the help listing and RunFamily for dispatch, so its order is the order shown in
// help.
constexpr Command kCommands[] = {
    {"init", "create the workstation: databases, built-in users, the first user", RunInitCommand},
    {"login", "log on; the logon lasts until logout or the time-out", RunLoginCommand},
    {"logout", "end the logon", RunLogoutCommand},
    {"whoami", "show the logged-on user", RunWhoamiCommand},
    {"passwd", "change your password, or set another user's", RunPasswdCommand},
    {"user", "users: add, del, list, show, export, import", RunUser},
    {"policy", "the workstation policy: show, set", RunPolicy},
    {"audit", "the audit log: show, verify, purge", RunAudit},
    {"status", "start a session and report the root directory and what it found", RunStatus},
    {"cipher", "raw cipher tools: encrypt, decrypt, methods, keygen, hash", RunCipher},
    {"wipe", "overwrite files and remove them", RunWipe},
    {"encrypt", "encrypt files in place for you and the users named", RunEncryptCommand},
    {"decrypt", "decrypt files in place", RunDecryptCommand},
    {"label", "show an encrypted file's label and whether it verifies", RunLabelCommand},
    {"recover", "finish or undo encryptions cut off in a folder", RunRecoverCommand},
    {"folder", "Wardfold folders: add, list, rule, remove, sync", RunFolder},
    {"never-encrypt", "files that are never encrypted: list, add, remove", RunNeverEncrypt},
    {"unzip", "extract a ZIP archive", RunUnzip},
    {"convert", "convert version-1.6 databases to version 1.7, keeping the old files", RunConvert},
    {"demo", "a short walk through the library", RunDemo},
    {"console", "the console database: init, add-user, del-user, list, workstations, report", RunConsole},
};

void PrintProgramHelp() {
  std::printf(
      "Usage: orvessa COMMAND [options] [files]\n"
      "\n"
      "Drives the Orvessa file-protection library from the command line.\n"
      "\n");
  PrintTable(stdout, "", kCommands);
  std::printf(
      "\n"
      "Options:\n"
      "  -h, --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "\n"
      "Run 'orvessa COMMAND --help' for the options of a command.\n"
      "\n"
      "Exit status: 0 success, 1 the command failed (the reason is on stderr),\n"
      "2 the command line was wrong.\n"
      "\n"
      "Environment:\n"
      "  ORVESSA_ROOT  the root directory of the product's state (default\n"
      "                /var/lib/orvessa for root, else $XDG_DATA_HOME/orvessa,\n"
      "                ~/.local/share/orvessa when XDG_DATA_HOME is unset)\n");
}

int Run(int argc, char** argv) {
  // Skips the program name. With argc of 0 or 1 the span is empty, so argv+1 is never read.
  std::span<char* const> args(argv + 1, argc > 1 ? static_cast<size_t>(argc - 1) : 0);
  if (!args.empty()) {
    std::string_view first = args[0];
    // Only the first argument is checked here, so "orvessa login --help" goes on to the command's
    // own help.
    if (first == "--help" || first == "-h" || first == "help") {
      PrintProgramHelp();
      return kExitOk;
    }
    if (first == "--version") {
      std::printf("orvessa %s\n", ORVESSA_VERSION);
      return kExitOk;
    }
    // Any other dash word before a command is a usage error, while a lone "-" passes through. The
    // option is cut to 64 characters so that a long argument cannot flood the message.
    if (first.size() > 1 && first[0] == '-') throw UsageError("unknown option " + std::string(first.substr(0, 64)));
  }
  // The empty prefix marks the top-level family.
  return RunFamily("", kCommands, args);
}

}  // namespace
}  // namespace orvessa

int main(int argc, char** argv) {
  // Nothing escapes: every error ends as a message and an exit code.
  try {
    return orvessa::Run(argc, argv);
  } catch (const orvessa::UsageError& e) {
    std::fprintf(stderr, "orvessa: %s\n", e.what());
    // The hint is left out when the message already points at --help.
    if (!std::strstr(e.what(), "--help")) std::fprintf(stderr, "Run 'orvessa --help' for usage.\n");
    return orvessa::kExitUsage;
  } catch (const orvessa::Failure& e) {
    std::fprintf(stderr, "orvessa: %s\n", e.what());
    return orvessa::kExitFailed;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "orvessa: out of memory\n");
    return orvessa::kExitFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvessa: %s\n", e.what());
    return orvessa::kExitFailed;
  } catch (...) {
    std::fprintf(stderr, "orvessa: unexpected failure\n");
    return orvessa::kExitFailed;
  }
}
