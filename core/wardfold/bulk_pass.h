// The pass that brings a Wardfold folder's files in line with its rule:
// plain files are encrypted under the rule, files under another label are
// decrypted and encrypted again. Each file is rewritten into a temporary
// beside it and renamed over it, so a pass stopped at any point leaves every
// file whole under its old label or its new one. The folder's list entry
// stays out of line until a pass has brought every file in line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/labels/label.h"

namespace vkr::wardfold {

// Change kinds.
inline constexpr uint16_t kChangeMethod = 1;
inline constexpr uint16_t kChangeLabel = 2;

// Temporaries of the pass: "~WFP%04x.TMP" beside the file.
inline constexpr const char* kPassTempPrefix = "~WFP";
inline constexpr const char* kPassTempSuffix = ".TMP";

enum class FileOutcome { kInLine, kEncrypted, kReencrypted, kDecrypted, kFailed, kStaged };

// Rewrites files under their folder's rule, or to plaintext. The pass uses
// this seam; the secure-file operations can stand behind it. A rewrite is
// staged (written to a temporary beside the file) and later committed
// (made durable and renamed over the file) together with others, so that
// the device is waited for once per batch rather than once per file.
class FileSealer {
 public:
  virtual ~FileSealer() = default;
  // kInLine when the file stands as the rule wants already, kFailed when it
  // cannot be brought there (left as it was), else kStaged. `folder` is the
  // file's folder, whose rule is read afresh for each file.
  virtual FileOutcome Stage(const std::string& folder, const std::string& path, bool toPlain) = 0;
  virtual size_t StagedCount() const = 0;
  virtual uint64_t StagedBytes() const = 0;
  // Commits every staged rewrite: the outcome of each (kEncrypted,
  // kReencrypted, kDecrypted or kFailed) and the contents bytes committed.
  virtual std::vector<FileOutcome> Commit(uint64_t* bytes) = 0;
  // Drops every staged rewrite; the files stay as they were.
  virtual void Drop() = 0;
};
// The sealer built on the label operations.
std::unique_ptr<FileSealer> MakeLabelSealer();

struct PassResult {
  uint32_t files = 0;        // files looked at (never-encrypt names included)
  uint32_t inLine = 0;       // already as the rule wants
  uint32_t encrypted = 0;    // plain, now under the rule
  uint32_t reencrypted = 0;  // under another label, now under the rule
  uint32_t decrypted = 0;    // folder removal: now plain
  uint32_t skipped = 0;      // never-encrypt names
  uint32_t busy = 0;         // in use by a program: left for the next pass
  uint32_t failed = 0;       // could not be brought in line (not a member, damaged label, ...)
  uint64_t bytes = 0;        // contents rewritten
  bool complete = false;     // every file in line: the folder is in sync
};

// Called after each file with the count done and the total; false stops
// the pass (the folder stays out of line).
using PassProgress = std::function<bool(uint32_t done, uint32_t total)>;

// The pass over one folder (its files, not its subfolders). Marks the folder
// out of line (change kind 1 or 2; Validate for another kind) before it
// touches a file, and in sync only when every file is in line. NotFound
// when the folder has no rule.
PassResult RunPass(const std::string& folder, uint16_t change, const PassProgress& progress = {},
                   FileSealer* sealer = nullptr);

// Decrypts every labelled file of the folder (on removing the folder).
PassResult DecryptFolder(const std::string& folder, const PassProgress& progress = {}, FileSealer* sealer = nullptr);

// Removes the temporaries a pass left behind when it was stopped.
void RemovePassTemporaries(const std::string& folder);

}  // namespace vkr::wardfold
