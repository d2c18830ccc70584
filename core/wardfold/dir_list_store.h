// The folder list file as a whole, for the list object and the code that
// reads the list without walking it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/wardfold/dir_list_format.h"
#include "platform/file.h"

namespace vkr::dirlist {

std::string ListPath();
// Reads and checks the list: kOk, kUnreadable or kDigestMismatch. `keep`
// receives the open file on success.
uint16_t ReadList(std::vector<Entry>* entries, orv::File* keep);
// Writes the list through its temporary and renames it into place.
uint16_t WriteList(const std::vector<Entry>& entries);
// Reads, changes and rewrites the list under the writers' lock. A missing
// list counts as empty when createMissing is set. The change's status is
// returned when the rewrite succeeds; a list that fails its check is not
// changed (kDigestMismatch, kNotRewritten).
uint16_t ChangeList(const std::function<uint16_t(std::vector<Entry>&)>& change, bool createMissing);

}  // namespace vkr::dirlist
