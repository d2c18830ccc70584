// Whole database files from version 1.6 to 1.7, one at a time or the set of
// five, keeping the old files under backup names.
#pragma once

#include <cstdint>
#include <string>

#include "convert/src/record_convert.h"

namespace orvconv {

// Called after every slot; total is the sum of the slot counts of the files.
using ProgressFn = void (*)(void* context, uint32_t done, uint32_t total);

struct SetReport {
  uint32_t converted = 0;  // records written
  uint32_t upgraded = 0;   // of them, records that were of version 1.6
  uint32_t dropped = 0;    // records left out: deleted or refused
  int failed_file = -1;    // index of the file that failed, -1 for none
};

// One file: folder + name becomes version 1.7, the old file keeps its bytes
// under folder + backup. An existing backup is never replaced
// (VKRCONV_E_BACKUPEXISTS). The new file is written to folder + "CVT.ORV"
// first; the old name never goes missing.
orv::HRESULT ConvertFile(RecordKind kind, const std::string& folder, const char* name, const char* backup,
                         SetReport* report = nullptr);

// The five files, all or none: each is converted into a temporary first,
// and only when all five converted are they put in place.
// needs_old: refuse (VKRCONV_E_WRONGMINOR, nothing changed) a set without
// a single record of version 1.6. Headers do not tell: a file of the old
// set that the library has added to says version 1.7.
orv::HRESULT ConvertSet(const std::string& mini_folder, const std::string& database_folder, bool needs_old,
                        ProgressFn progress, void* context, SetReport* report);

// The five files of a set, in conversion order.
struct SetFile {
  const char* name;
  const char* backup;
  const char* temporary;
  RecordKind kind;
  bool mini_folder;
};
inline constexpr SetFile kSetFiles[5] = {
    {"QDUSER.ORV", "QDUSER.V16", "QDUSER.CVT", RecordKind::kUser, false},
    {"QDMINI.ORV", "QDMINI.V16", "QDMINI.CVT", RecordKind::kMini, true},
    {"QDCFG.ORV", "QDCFG.V16", "QDCFG.CVT", RecordKind::kConfig, false},
    {"QDDELLST.ORV", "QDDELLST.V16", "QDDELLST.CVT", RecordKind::kDeleteList, false},
    {"QDHIST.ORV", "QDHIST.V16", "QDHIST.CVT", RecordKind::kHistory, false},
};

}  // namespace orvconv
