/*
 * Locates, reads, writes and removes a folder's rule file, and finds unused file names in a
 * folder. WriteRule first marks the folder out of line in the folder list. It then claims a free
 * temporary name, lets the label write itself there, flushes it, sets read-only and hidden, and
 * renames it over the rule file. Any failure after the name is claimed removes the temporary and
 * passes the error on.
 */
#include "core/wardfold/directory_rule.h"

#include <cstdio>

#include "core/base/exception.h"
#include "core/labels/label_format.h"
#include "core/wardfold/dir_list_store.h"
#include "core/wardfold/wardfold_host.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "vkr/vkr.h"

namespace vkr::wardfold {

// "/d" and "/d/" both give the same rule path, without a doubled slash.
std::string RulePath(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder + kAclFileName;
  return folder + "/" + kAclFileName;
}

bool ReadRule(const std::string& folder, CVKRLabel& rule) {
  const std::string path = RulePath(folder);
  try {
    rule.Read(path, -1);
  } catch (const CVKRException& e) {
    // A rule whose signature fails only because its writer is unknown still counts as read. Any
    // other CVKRException means no rule, and other exceptions pass through.
    if (e.Code() == VKR_BADSIGNATURE && e.Reason() == labelfmt::kReasonUnknownWriter) return true;
    return false;
  }
  return true;
}

std::string FreeName(const std::string& folder, const char* prefix, const char* suffix) {
  const std::string dir = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  // The counter starts from the low 16 bits of the tick count and wraps, so all 65,536 names are
  // tried before the folder counts as full. Example: tick 0x12345 starts at "~ACL2345.TMP".
  uint16_t counter = static_cast<uint16_t>(orv::TickCount());
  for (uint32_t tries = 0; tries < 0x10000; ++tries, ++counter) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04x%s", prefix, static_cast<unsigned>(counter), suffix);
    std::string path = dir + name;
    if (!orv::Exists(path)) return path;
  }
  Raise(VKR_FILESYS, static_cast<uint16_t>(orv::FileCause::kDirectoryFull));
}

void WriteRule(const std::string& folder, CVKRLabel& rule) {
  // The folder's files are out of line from the moment its rule changes:
  // mark it before the new rule can be seen, so that no crash between the
  // two leaves a changed folder marked in sync.
  const uint16_t marked = dirlist::ChangeList(
      [&](std::vector<dirlist::Entry>& entries) {
        for (dirlist::Entry& e : entries) {
          if (dirlist::Names(e, folder) && e.state == dirlist::kStateInSync) e.state = dirlist::kStateLabelChanged;
        }
        return uint16_t{dirlist::kOk};
      },
      false);
  // Any other status, such as an unlisted folder or an unreadable list, does not stop the rule
  // from being written. Only in-sync entries are marked, so a folder already marked for a method
  // change keeps that mark.
  if (marked == dirlist::kDigestMismatch) Raise(VKR_HASHCHANGE);
  const std::string path = RulePath(folder);
  const std::string temp = FreeName(folder, "~ACL", ".TMP");
  try {
    {
      // Creating the file as new claims the name; if something took the name after FreeName
      // checked it, this throws instead of sharing the file.
      orv::File created(temp, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateNew,
                        orv::File::Share::kDenyWrite);
      created.Close();
    }
    rule.Write(temp, -1);
    {
      // The temporary is reopened to flush what rule.Write wrote, so its contents are durable
      // before the rename.
      orv::File written(temp, orv::File::Access::kReadWrite, orv::File::Disposition::kOpenExisting,
                        orv::File::Share::kDenyWrite);
      written.Flush();
    }
    // The attributes are set before the rename, so the rule file never appears without them.
    orv::SetAttributes(temp, orv::kAttrReadOnly | orv::kAttrHidden);
    orv::ReplaceFile(temp, path);
    orv::FlushDirectory(folder);
  } catch (...) {
    try {
      if (orv::Exists(temp)) {
        // The read-only attribute set just before is cleared so the temporary can be removed; the
        // original error is then rethrown.
        orv::SetAttributes(temp, 0);
        orv::Remove(temp);
      }
    } catch (const orv::FileError&) {
    }
    throw;
  }
}

void RemoveRule(const std::string& folder) {
  const std::string path = RulePath(folder);
  if (!orv::Exists(path)) return;
  // WriteRule leaves the file read-only and hidden, so its attributes are cleared before it is
  // removed.
  orv::SetAttributes(path, 0);
  orv::Remove(path);
}

}  // namespace vkr::wardfold
