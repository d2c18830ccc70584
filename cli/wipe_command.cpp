// `orvessa wipe`: overwrites files in place and removes them, one line on
// stderr for each file that could not be wiped; the others are still done.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/status.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {

// The single option is --passes; its allowed values are checked in RunWipe, not by this table.
constexpr OptionSyntax kWipeOptions[] = {
    {"passes", 'n', "1|3", "overwrite once with 0x0A (default), or three times: 0x0A, 0x05, 0x03"},
};
constexpr CommandSyntax kWipeSyntax = {
    "wipe", "FILE...", "Overwrite files in place, then rename them aside and delete them.", kWipeOptions, 1,
    SIZE_MAX,
    "Each pass is forced to the disk before the next one. A file is renamed to a\n"
    "meaningless name in its folder before it is overwritten, so that a file whose\n"
    "name cannot be removed is left whole. Directories, symbolic links and devices\n"
    "are refused. Other hard links to a file keep the overwritten bytes.\n"
    "\n"
    "Exit status 1 when any file was not wiped.\n"};

}  // namespace

int RunWipe(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kWipeSyntax, args);
  // With --help no file is touched and the exit status is success.
  if (a.help) return kExitOk;
  // ParseNumber only bounds the value to 1..3, so 2 gets through it and is refused on the next
  // line; without --passes one pass is used.
  const uint64_t passes = a.Has("passes") ? ParseNumber(a.Value("passes"), 1, 3, "--passes") : 1;
  if (passes == 2) throw UsageError("--passes must be 1 or 3");
  const uint16_t mode = passes == 3 ? VKR_WIPE_THREE_PASSES : VKR_WIPE_ONE_PASS;
  int failed = 0;
  for (const std::string& file : a.operands) {
    // Each file gets a fresh, zeroed status, so one failure's reason never carries over to the
    // next file.
    tdVKRVALIDATE v{};
    if (VKRWipeFile(file.c_str(), mode, &v)) continue;
    std::string words = StatusWords(v);
    // Only a file-system failure has its iReason read as an errno value and shown, so a permission
    // error adds its system text in parentheses.
    if (v.iReturn == VKR_FILESYS && v.iReason) words += " (" + std::string(std::strerror(v.iReason)) + ")";
    std::fprintf(stderr, "orvessa: wipe %s: %s\n", file.c_str(), words.c_str());
    // A failure is counted and the loop goes on; any count above zero makes the exit status
    // kExitFailed.
    ++failed;
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace orvessa
