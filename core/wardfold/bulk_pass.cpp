/*
 * Rewrites every regular file of a folder so its contents match the folder's rule, or strips the
 * encryption from all of them. Walk lists the folder, skips excluded and open files, and hands
 * each remaining file to a FileSealer. LabelSealer streams each file through a decrypting and/or
 * encrypting Cipher into a temporary beside it, and Commit flushes a batch before replacing each
 * original with its temporary. RunPass marks the folder's list entry with the change before the
 * walk and returns it to in-sync only after a complete walk; DecryptFolder walks with no rule.
 * Temporaries left by a stopped pass are removed at the start of every walk, and wiped when they
 * may hold plaintext.
 */
#include "core/wardfold/bulk_pass.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/crypt_stream.h"
#include "core/crypto/wipe.h"
#include "core/labels/label_format.h"
#include "core/labels/wipe.h"
#include "core/storage/storage_host.h"
#include "core/wardfold/dir_list_format.h"
#include "core/wardfold/dir_list_store.h"
#include "core/wardfold/directory_rule.h"
#include "core/wardfold/never_encrypt.h"
#include "core/wardfold/wardfold_host.h"
#include "platform/file.h"
#include "vkr/vkr.h"

namespace vkr::wardfold {

namespace {

using namespace labelfmt;

// Contents stream through in pieces the cipher calls take whole.
constexpr size_t kChunk = 32768;
// Update sizes its output as n + kSlack, so a full chunk asks for 32832 bytes, which still fits
// the 16-bit lengths of tdVKRCRYPT.
constexpr size_t kSlack = 64;  // a held-back block and padding
// Rewrites are committed in batches: the device is waited for once a batch.
constexpr size_t kBatchFiles = 64;
// 32 MiB of source bytes; a batch commits at 64 staged files or 32 MiB, whichever comes first.
constexpr uint64_t kBatchBytes = 32u << 20;
// A rule file is a label: a header and two parts of at most 64 KiB.
constexpr uint64_t kMaxRuleBytes = kHeaderSize + 2 * 65536;

// Strips trailing slashes but keeps a lone "/": "/data//" becomes "/data", and "/" stays "/".
std::string Normalise(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Only user entries count; other entry types are ignored, and duplicate identifiers collapse in
// the set.
std::set<UserIdentifier> Users(const CVKRLabel& label) {
  std::set<UserIdentifier> ids;
  for (const CVKRAclEntry& e : label.Entries()) {
    if (e.type == kEntryUser) ids.insert(e.id);
  }
  return ids;
}

// A file's label is in line when it has the rule's method and the rule's
// users, plus at most the user who wrote it (a pass adds the user who runs
// it when the rule leaves them out).
bool LabelInLine(const CVKRLabel& file, const CVKRLabel& rule) {
  // A different method always needs a rewrite, whatever the users are.
  if (file.Header().method != rule.Header().method) return false;
  std::set<UserIdentifier> have = Users(file);
  std::set<UserIdentifier> want = Users(rule);
  for (const UserIdentifier& id : want) {
    if (!have.count(id)) return false;
  }
  // A user the rule lacks is tolerated only when it is the label's writer.
  for (const UserIdentifier& id : have) {
    if (!want.count(id) && id != file.Header().writer) return false;
  }
  return true;
}

// An MZ executable whose trailing data holds the eight-byte marker at offset 30 is left as it is.
// Fewer than 6 head bytes, an end of 0, or fewer than 38 tail bytes all mean no.
bool SelfDecrypting(orv::File& file, const uint8_t* head, size_t n) {
  if (n < 6 || head[0] != 'M' || head[1] != 'Z') return false;
  const uint64_t end = ExecutableEnd(std::span<const uint8_t, 6>(head, 6));
  if (end == 0) return false;
  uint8_t tail[100];
  const size_t t = file.ReadAt(end, tail, sizeof tail);
  return t >= 38 && std::memcmp(tail + 30, "VIDUDURU", 8) == 0;
}

// One direction of a file's cipher.
class Cipher {
 public:
  // The first 16 bytes are the key and the last 16 the IV. They are copied into the object so that
  // block_'s pointers stay valid for its life.
  Cipher(uint16_t method, bool encrypt, const std::array<uint8_t, 32>& keys) {
    std::memcpy(key_.data(), keys.data(), 16);
    std::memcpy(iv_.data(), keys.data() + 16, 16);
    block_.iMethod = method;
    block_.iDirection = encrypt ? 1 : 0;
    block_.pKey = key_.data();
    block_.iKeyLength = 16;
    block_.pIV = iv_.data();
    crypto::CryptoInit(block_);
    live_ = true;
  }
  // A cipher abandoned before Final is finalised with no output room, and its errors are swallowed
  // because a destructor must not throw. Key and IV are wiped either way.
  ~Cipher() {
    if (live_) {
      try {
        crypto::CryptoFinal(block_, 0);
      } catch (const CVKRException&) {
      }
    }
    crypto::Wipe(key_.data(), key_.size());
    crypto::Wipe(iv_.data(), iv_.size());
  }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Appends the output of n bytes (n <= kChunk) to `out`.
  void Update(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    // New output goes after what `out` already holds. The vector then shrinks to the length
    // CryptoUpdate reports.
    const size_t at = out.size();
    out.resize(at + n + kSlack);
    block_.pInput = const_cast<uint8_t*>(in);
    block_.iInputLength = static_cast<uint16_t>(n);
    block_.pOutput = out.data() + at;
    block_.iOutputCapacity = static_cast<uint16_t>(n + kSlack);
    out.resize(at + crypto::CryptoUpdate(block_, n + kSlack));
  }
  // live_ is cleared before CryptoFinal, so the destructor never finalises a second time, even if
  // this call throws.
  void Final(std::vector<uint8_t>& out) {
    const size_t at = out.size();
    out.resize(at + kSlack);
    block_.pOutput = out.data() + at;
    block_.iOutputCapacity = kSlack;
    live_ = false;
    out.resize(at + crypto::CryptoFinal(block_, kSlack));
  }

 private:
  tdVKRCRYPT block_{};
  std::array<uint8_t, 16> key_{};
  std::array<uint8_t, 16> iv_{};
  bool live_ = false;
};

// Removes a temporary of a failed or stopped rewrite; one that may hold
// plaintext is wiped first.
void DropTemporary(const std::string& temp, bool plaintext) {
  // Runs on cleanup paths, so every error is swallowed. Attributes are cleared first so that a
  // read-only temporary can still be wiped or removed.
  try {
    if (!orv::Exists(temp)) return;
    orv::SetAttributes(temp, 0);
    if (plaintext) {
      WipeFile(temp, kWipeOnePass);
    } else {
      orv::Remove(temp);
    }
  } catch (...) {
  }
}

class LabelSealer final : public FileSealer {
 public:
  ~LabelSealer() override { Drop(); }

  // Only a staged file joins the batch. Any exception reports kFailed and removes the temporary,
  // wiping it when the pass decrypts.
  FileOutcome Stage(const std::string& folder, const std::string& path, bool toPlain) override {
    Staged staged;
    try {
      FileOutcome outcome = StageOrThrow(folder, path, toPlain, staged);
      if (outcome == FileOutcome::kStaged) {
        bytes_ += staged.bytes;
        staged_.push_back(std::move(staged));
      }
      return outcome;
    } catch (...) {
      if (!staged.temp.empty()) DropTemporary(staged.temp, toPlain);
      return FileOutcome::kFailed;
    }
  }

  size_t StagedCount() const override { return staged_.size(); }
  uint64_t StagedBytes() const override { return bytes_; }

  std::vector<FileOutcome> Commit(uint64_t* bytes) override {
    std::vector<FileOutcome> outcomes;
    // Every staged file is on the device before the first one replaces its
    // original. The files of a folder share one file system: one wait.
    bool durable = false;
    // A single FlushFileSystem covers a batch of two or more files. If it fails, or there is only
    // one file, each file is flushed on its own.
    if (staged_.size() > 1) {
      try {
        staged_.front().out.FlushFileSystem();
        durable = true;
      } catch (const orv::FileError&) {
      }
    }
    for (Staged& s : staged_) {
      try {
        if (!durable) s.out.Flush();
        s.out.Close();
        // The rewritten file keeps the original's times and attributes.
        orv::SetStatus(s.temp, s.status);
        // temp is cleared after the replace so that no cleanup path touches the path that now
        // holds the rewritten file.
        orv::ReplaceFile(s.temp, s.path);
        s.temp.clear();
        if (bytes) *bytes += s.bytes;
        outcomes.push_back(s.outcome);
      } catch (...) {
        // On failure the original stays untouched. The temporary is removed, and wiped when it
        // holds decrypted output.
        DropTemporary(s.temp, s.outcome == FileOutcome::kDecrypted);
        s.temp.clear();
        outcomes.push_back(FileOutcome::kFailed);
      }
    }
    // The batch is emptied whatever the outcomes, so the next Stage starts a new one.
    staged_.clear();
    bytes_ = 0;
    return outcomes;
  }

  // Also runs from the destructor: uncommitted temporaries are closed and removed, and no original
  // is replaced.
  void Drop() override {
    for (Staged& s : staged_) {
      try {
        if (s.out.is_open()) s.out.Close();
      } catch (...) {
      }
      DropTemporary(s.temp, s.outcome == FileOutcome::kDecrypted);
    }
    staged_.clear();
    bytes_ = 0;
  }

 private:
  // out stays open from Stage to Commit. status is taken before reading, and bytes counts source
  // bytes after any old label header.
  struct Staged {
    std::string path;
    std::string temp;
    orv::File out;
    orv::FileStatus status;
    uint64_t bytes = 0;
    FileOutcome outcome = FileOutcome::kFailed;
  };

  FileOutcome StageOrThrow(const std::string& folder, const std::string& path, bool toPlain, Staged& staged) {
    // Status is read before the open, so the restored times are the original's. The deny-write
    // share keeps the source unchanged while it is copied.
    const orv::FileStatus status = orv::GetStatus(path);
    orv::File src(path, orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
                  orv::File::Share::kDenyWrite);
    uint8_t head[kHeaderSize];
    const size_t got = src.ReadAt(0, head, sizeof head);
    // A file counts as labelled only when a whole header was read and it carries the magic.
    const bool labelled = got == kHeaderSize && HasMagic(std::span<const uint8_t, kHeaderSize>(head, kHeaderSize));

    std::optional<CVKRLabel> old;
    if (labelled) {
      old.emplace();
      try {
        old->Read(path, src.native_handle());
      } catch (const CVKRException& e) {
        // Only an unknown writer is tolerated, and the file is then treated as labelled; any other
        // error fails the file.
        if (e.Code() != VKR_BADSIGNATURE || e.Reason() != kReasonUnknownWriter) throw;
      }
    } else if (toPlain || status.size == 0 || SelfDecrypting(src, head, got)) {
      // Nothing to decrypt, or nothing that can be encrypted.
      return FileOutcome::kInLine;
    }

    std::optional<CVKRLabel> label;
    if (!toPlain) {
      label.emplace();
      LoadRule(folder, *label);
      // A labelled file already in line is left alone before anything is written.
      if (old && LabelInLine(*old, *label)) return FileOutcome::kInLine;
      try {
        // A running user outside the rule is added so they can still open the file; other errors
        // propagate.
        label->CheckCurrentUserMember();
      } catch (const CVKRException& e) {
        if (e.Code() != VKR_NOTFOUND) throw;
        label->AddUser(Host().LoggedOnUser()->m_userId.bytes);
      }
      label->SetType(kTypeKeyed);
      label->SetAutoEncrypt(1);
    }

    std::optional<Cipher> decrypt, encrypt;
    uint64_t readAt = 0;
    if (old) {
      // The keys are wiped once the Cipher has copied them. Reading starts at dataOffset, so the
      // old header never enters the plaintext.
      std::array<uint8_t, 32> keys = old->Keys();
      decrypt.emplace(old->Header().method, false, keys);
      crypto::Wipe(keys.data(), keys.size());
      readAt = old->Header().dataOffset;
    }

    staged.path = path;
    staged.status = status;
    staged.temp = FreeName(folder, kPassTempPrefix, kPassTempSuffix);
    {
      // CreateNew never overwrites an existing file. The handle closes at once so that
      // label->Write can write the file by path.
      orv::File created(staged.temp, orv::File::Access::kReadWrite, orv::File::Disposition::kCreateNew,
                        orv::File::Share::kDenyWrite);
    }
    uint64_t writeAt = 0;
    if (label) {
      label->Write(staged.temp, -1);
      writeAt = label->Header().dataOffset;
      std::array<uint8_t, 32> keys = label->Keys();
      encrypt.emplace(label->Header().method, true, keys);
      crypto::Wipe(keys.data(), keys.size());
    }
    orv::File& out = staged.out;
    out.Open(staged.temp, orv::File::Access::kReadWrite, orv::File::Disposition::kOpenExisting,
             orv::File::Share::kDenyWrite);
    const uint64_t length = out.Length();
    // If the label written ends before its data offset, zeros fill the gap so contents start
    // exactly at writeAt. A decryption has writeAt 0 and writes nothing here.
    if (length < writeAt) {
      std::vector<uint8_t> zeros(writeAt - length, 0);
      out.WriteAt(length, zeros.data(), zeros.size());
    }

    std::vector<uint8_t> in(kChunk), plain, sealed;
    uint64_t done = 0;
    // Each written buffer is wiped and emptied, so plaintext never outlives its write.
    auto emit = [&](std::vector<uint8_t>& data) {
      if (data.empty()) return;
      out.WriteAt(writeAt, data.data(), data.size());
      writeAt += data.size();
      crypto::Wipe(data.data(), data.size());
      data.clear();
    };
    // Plaintext passes through memory only, a chunk at a time.
    auto pass = [&](std::vector<uint8_t>& p, bool last) {
      if (!encrypt) return emit(p);
      // Decrypted output can exceed a chunk (up to 32832 bytes), so it is fed in pieces: 32768
      // bytes, then 64.
      for (size_t at = 0; at < p.size(); at += kChunk) {
        encrypt->Update(p.data() + at, std::min(kChunk, p.size() - at), sealed);
      }
      crypto::Wipe(p.data(), p.size());
      p.clear();
      if (last) encrypt->Final(sealed);
      emit(sealed);
    };
    for (;;) {
      const size_t n = src.ReadAt(readAt, in.data(), in.size());
      readAt += n;
      done += n;
      // At end of input the decrypt is finalised first, so its last bytes pass through the encrypt
      // before the encrypt's Final.
      if (n == 0) {
        if (decrypt) decrypt->Final(plain);
        pass(plain, true);
        break;
      }
      if (decrypt) {
        decrypt->Update(in.data(), n, plain);
      } else {
        plain.assign(in.begin(), in.begin() + static_cast<ptrdiff_t>(n));
      }
      pass(plain, false);
    }
    crypto::Wipe(in.data(), in.size());
    // Writeback starts now; Commit later waits for the device.
    out.StartWriteback();
    staged.bytes = done;
    // The outcome is reported only once Commit replaces the original.
    staged.outcome = toPlain ? FileOutcome::kDecrypted : old ? FileOutcome::kReencrypted : FileOutcome::kEncrypted;
    return FileOutcome::kStaged;
  }

  // The folder's rule, read and checked once a pass; each file's label
  // starts from a fresh parse of the same bytes.
  void LoadRule(const std::string& folder, CVKRLabel& label) {
    // The rule is reread only when the folder changes. ruleFolder_ is cleared first, so a failed
    // read never leaves stale bytes matched to the new folder.
    if (folder != ruleFolder_) {
      ruleFolder_.clear();
      orv::File file(RulePath(folder), orv::File::Access::kRead, orv::File::Disposition::kOpenExisting,
                     orv::File::Share::kDenyNone);
      const uint64_t length = file.Length();
      // A rule longer than its header plus two 64 KiB parts is rejected with BadArea.
      if (length > kMaxRuleBytes) Raise(VKR_BADAREA);
      std::vector<uint8_t> bytes(length);
      bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
      CVKRLabel check;
      try {
        // The full check (true) runs once per read. Per-file parses use false and start from the
        // same cached bytes.
        check.Parse(bytes, bytes.size(), true);
      } catch (const CVKRException& e) {
        if (e.Code() != VKR_BADSIGNATURE || e.Reason() != kReasonUnknownWriter) throw;
      }
      ruleBytes_ = std::move(bytes);
      ruleFolder_ = folder;
    }
    label.Parse(ruleBytes_, ruleBytes_.size(), false);
  }

  std::vector<Staged> staged_;
  uint64_t bytes_ = 0;
  std::string ruleFolder_;
  std::vector<uint8_t> ruleBytes_;
};

bool IsPassTemporary(const std::string& name) {
  // Exactly 12 characters: the prefix at 0–3, four hex digits at 4–7, and the suffix at 8–11.
  if (name.size() != 12) return false;
  if (name.compare(0, 4, kPassTempPrefix) != 0 || name.compare(8, 4, kPassTempSuffix) != 0) return false;
  return std::all_of(name.begin() + 4, name.begin() + 8, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool FileInUse(const std::string& path) {
  uint32_t open = 0;
  // A failed status call counts as not in use.
  return SKGetFileStatus(path.c_str(), &open) == SK_OK && open != 0;
}

uint16_t SetListState(const std::string& folder, uint16_t state) {
  // Sets the state of every list entry naming the folder and returns ChangeList's result code.
  return dirlist::ChangeList(
      [&](std::vector<dirlist::Entry>& entries) {
        for (dirlist::Entry& e : entries) {
          if (dirlist::Names(e, folder)) e.state = state;
        }
        return uint16_t{dirlist::kOk};
      },
      false);
}

PassResult Walk(const std::string& folderIn, bool toPlain, const PassProgress& progress, FileSealer* sealer) {
  const std::string folder = Normalise(folderIn);
  // A sealer made here is destroyed at return, and its destructor drops anything uncommitted.
  std::unique_ptr<FileSealer> own;
  if (!sealer) {
    own = MakeLabelSealer();
    sealer = own.get();
  }
  if (!HasStorageHost() || !Host().LoggedOnUser()) Raise(VKR_NOIANDA);
  // Leftover temporaries go before listing, so they are never staged as files.
  RemovePassTemporaries(folder);

  PassResult result;
  orv::Finder finder;
  std::vector<orv::FindEntry> entries;
  const uint32_t filesOnly = orv::kAttrReadOnly | orv::kAttrHidden | orv::kAttrSystem | orv::kAttrArchive;
  bool listed = finder.First(folder + "/*", filesOnly);
  // An empty or missing listing still counts as readable; any other listing error, or a folder
  // that does not exist, makes the pass incomplete.
  bool readable = listed || finder.error() == orv::FileCause::kNone || finder.error() == orv::FileCause::kFileNotFound;
  // The whole listing is gathered before any rewrite, so temporaries the pass creates are never
  // visited.
  while (listed) {
    entries.push_back(finder.entry());
    listed = finder.Next();
  }
  finder.Close();
  if (!orv::Exists(folder)) readable = false;

  const neverenc::PatternSet never = neverenc::LoadPatterns();
  auto tally = [&](FileOutcome outcome) {
    switch (outcome) {
      case FileOutcome::kInLine: ++result.inLine; break;
      case FileOutcome::kEncrypted: ++result.encrypted; break;
      case FileOutcome::kReencrypted: ++result.reencrypted; break;
      case FileOutcome::kDecrypted: ++result.decrypted; break;
      case FileOutcome::kFailed: ++result.failed; break;
      // Staged files are tallied when Commit reports their real outcome.
      case FileOutcome::kStaged: break;
    }
  };
  auto commit = [&] {
    for (FileOutcome o : sealer->Commit(&result.bytes)) tally(o);
  };
  bool stopped = false;
  uint32_t done = 0;
  const uint32_t total = static_cast<uint32_t>(entries.size());
  // Progress counts every entry, skipped ones included.
  for (const orv::FindEntry& e : entries) {
    const std::string path = folder == "/" ? "/" + e.name : folder + "/" + e.name;
    ++done;
    // Links and special files are not the folder's files to rewrite.
    if (orv::KindOf(path) != orv::EntryKind::kFile) continue;
    ++result.files;
    if (never.Matches(path)) {
      ++result.skipped;
    } else if (FileInUse(path)) {
      ++result.busy;
    } else {
      ScopedFileOverride pass(path);
      tally(sealer->Stage(folder, path, toPlain));
      // A batch commits as soon as either limit is reached.
      if (sealer->StagedCount() >= kBatchFiles || sealer->StagedBytes() >= kBatchBytes) commit();
    }
    // A progress callback that returns false stops the walk after the current entry; files already
    // staged are still committed below.
    if (progress && !progress(done, total)) {
      stopped = true;
      break;
    }
  }
  commit();
  // Skipped files do not spoil completeness; failed or busy files do.
  result.complete = readable && !stopped && result.failed == 0 && result.busy == 0;
  return result;
}

}  // namespace

std::unique_ptr<FileSealer> MakeLabelSealer() { return std::make_unique<LabelSealer>(); }

void RemovePassTemporaries(const std::string& folderIn) {
  const std::string folder = Normalise(folderIn);
  for (const orv::FindEntry& e : orv::FindAll(folder + "/~WFP*", orv::Finder::kAll & ~orv::kAttrDirectory)) {
    if (!IsPassTemporary(e.name)) continue;
    const std::string path = folder + "/" + e.name;
    if (orv::KindOf(path) != orv::EntryKind::kFile) continue;
    // A temporary under a label holds ciphertext; any other may hold
    // plaintext of a stopped decryption.
    bool labelled = false;
    try {
      orv::File f(path, orv::File::Access::kRead, orv::File::Disposition::kOpenExisting, orv::File::Share::kDenyNone);
      uint8_t head[kHeaderSize];
      // A file with a label header holds ciphertext. Any other file, or one that cannot be opened,
      // is wiped as possible plaintext.
      labelled = f.ReadAt(0, head, sizeof head) == sizeof head &&
                 HasMagic(std::span<const uint8_t, kHeaderSize>(head, kHeaderSize));
    } catch (const orv::FileError&) {
    }
    DropTemporary(path, !labelled);
  }
}

PassResult RunPass(const std::string& folderIn, uint16_t change, const PassProgress& progress, FileSealer* sealer) {
  // Only the two change kinds are accepted; anything else raises Validate with class 0.
  if (change != kChangeMethod && change != kChangeLabel) RaiseValidate(0);
  const std::string folder = Normalise(folderIn);
  {
    // The folder must have a rule; the scope releases it before the walk.
    CVKRLabel rule;
    if (!ReadRule(folder, rule)) Raise(VKR_NOTFOUND);
  }
  // Out of line before the first file changes, so that a pass stopped
  // anywhere is seen and finished later.
  const uint16_t marked = SetListState(folder, change);
  // On a digest mismatch nothing is rewritten and HashChange is raised.
  if (marked == dirlist::kDigestMismatch) Raise(VKR_HASHCHANGE);
  PassResult result = Walk(folder, false, progress, sealer);
  // Only a complete pass returns the entry to in-sync, and a failure to do so marks the pass
  // incomplete.
  if (result.complete && SetListState(folder, dirlist::kStateInSync) != dirlist::kOk) result.complete = false;
  return result;
}

// Decryption reads no rule and leaves the list state as it is.
PassResult DecryptFolder(const std::string& folder, const PassProgress& progress, FileSealer* sealer) {
  return Walk(folder, true, progress, sealer);
}

}  // namespace vkr::wardfold
