// Fuzz target: the Wardfold files a workstation reads. The first byte picks
// the reader, the rest is the file: the folder list "SECURDIR.LST", a
// never-encrypt list file with its patterns matched against paths, or a
// folder's rule file. A refusal (status, false, CVKRException) is expected;
// anything else (a crash, an over-read, a huge allocation) is a fault.
//
// Run: build/fuzz/fuzz/fuzz_wardfold CORPUS_DIR -max_total_time=600 -rss_limit_mb=2048 -timeout=10
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/base/exception.h"
#include "core/labels/label.h"
#include "core/wardfold/dir_list_format.h"
#include "core/wardfold/never_encrypt.h"

namespace {

void FolderList(std::span<const uint8_t> bytes) {
  std::vector<vkr::dirlist::Entry> entries;
  if (vkr::dirlist::ParseList(bytes, &entries) != vkr::dirlist::kOk) return;
  // What was read writes back to a list that reads the same.
  std::vector<uint8_t> again = vkr::dirlist::EncodeList(entries);
  std::vector<vkr::dirlist::Entry> reread;
  if (vkr::dirlist::ParseList(again, &reread) != vkr::dirlist::kOk || reread.size() != entries.size()) std::abort();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (reread[i].longPath != entries[i].longPath || reread[i].state != entries[i].state) std::abort();
    vkr::dirlist::Names(entries[i], entries[i].longPath);
  }
}

void PatternFile(std::span<const uint8_t> bytes, size_t max) {
  std::vector<std::string> names;
  vkr::neverenc::ParseListFile(bytes, max, &names);
  vkr::neverenc::PatternSet set;
  for (const std::string& n : names) set.Add(n);
  static const char* const kPaths[] = {"/a/b.txt", "REPORT.EXE", "/srv/data/~x.y", "", "/", "/x/[a]"};
  for (const char* p : kPaths) set.Matches(p);
  for (const std::string& n : names) {
    set.Matches(n);
    vkr::neverenc::WildcardMatch(n, n);
  }
}

void Wildcards(std::span<const uint8_t> bytes) {
  const std::string all(bytes.begin(), bytes.end());
  const size_t cut = all.find('\0');
  const std::string pattern = all.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  vkr::neverenc::WildcardMatch(pattern, text);
  vkr::neverenc::PatternSet set;
  if (set.Add(pattern)) set.Matches(text);
}

void RuleFile(std::span<const uint8_t> bytes) {
  try {
    vkr::CVKRLabel rule;
    rule.Parse(bytes, bytes.size(), false);
    for (const auto& e : rule.Entries()) (void)e.Record();
    (void)vkr::labelfmt::EncodeHeader(rule.Header());
  } catch (const CVKRException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: FolderList(rest); break;
    case 1: PatternFile(rest, 65535); break;
    case 2: PatternFile(rest, 10); break;
    case 3: Wildcards(rest); break;
    case 4: RuleFile(rest); break;
  }
  return 0;
}
