// A Wardfold folder's rule: a label (type 3202) in the hidden ACL file inside
// the folder. Every file encrypted in the folder gets a label made from it.
#pragma once

#include <string>

#include "core/labels/label.h"

namespace vkr::wardfold {

// The folder's rule file.
std::string RulePath(const std::string& folder);

// Reads the folder's rule into `rule`. A rule written by a user this
// workstation does not know is still read. False when the folder has no
// readable rule.
bool ReadRule(const std::string& folder, CVKRLabel& rule);

// Signs the rule and writes it as the folder's rule file: through a
// temporary in the folder renamed over the old file, so that the folder
// has the old rule or the new one. The file is left read-only and hidden.
// A listed folder is marked out of line first; HashChange (14) when the
// folder list fails its check.
void WriteRule(const std::string& folder, CVKRLabel& rule);

// Removes the folder's rule file; nothing when there is none.
void RemoveRule(const std::string& folder);

// A name in the folder that does not exist yet: prefix, four hexadecimal
// digits counted from the tick count, suffix.
std::string FreeName(const std::string& folder, const char* prefix, const char* suffix);

}  // namespace vkr::wardfold
