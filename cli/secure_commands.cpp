// `orvessa encrypt`, `decrypt`, `label` and `recover`: files encrypted in
// place under a label for the logged-on user and the users named, and the
// folder recovery that finishes or undoes an operation that was cut off.
// Several files per call: one line on stderr for each file that failed, the
// others still done, exit 1 when any failed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/cipher_stream.h"
#include "cli/commands.h"
#include "cli/holder.h"
#include "cli/progress.h"
#include "cli/root.h"
#include "cli/session.h"
#include "cli/status.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {


// A label handle of our own, destroyed with the object.
class LabelHandle {
 public:
  // hFile is set to -1 before the library constructs the label. If VKRLabelConstructor fails,
  // FailWith throws, and because the constructor never finished, the destructor never runs for a
  // label that was not made.
  LabelHandle() {
    file_.hFile = -1;
    tdVKRVALIDATE v{};
    if (!VKRLabelConstructor(&file_, &v)) FailWith("cannot make a label", v);
  }
  // The status is dropped, because a destructor has no caller to hand it to.
  ~LabelHandle() {
    tdVKRVALIDATE v{};
    VKRLabelDestructor(&file_, &v);
  }
  LabelHandle(const LabelHandle&) = delete;
  LabelHandle& operator=(const LabelHandle&) = delete;
  // The VKRLabel functions get this pointer, and it is valid only while this object lives.
  tdVKRFILE* get() { return &file_; }

 private:
  tdVKRFILE file_{};
};

// The secure-file results in words.
std::string ResultWords(uint16_t result) {
  // Codes outside this list are shown by number, for example "result 42".
  switch (result) {
    case VKRSF_FAILED: return "failed";
    case VKRSF_NOFILE: return "not a file it can work on (missing, a folder, a link, a device, hard-linked)";
    case VKRSF_NOTMEMBER: return "you are not among the users of this file's label";
    case VKRSF_BADLABEL: return "the file's label cannot be read (not encrypted, or damaged)";
    case VKRSF_EMPTY: return "the file is empty: there is nothing to encrypt";
    case VKRSF_NOAUTO: return "the label does not allow automatic decryption";
    case VKRSF_SELFDECRYPTING: return "a self-decrypting file: left as it is";
    case VKRSF_PREPARE: return "the encrypted file could not be prepared";
    case VKRSF_RENAME: return "the file could not be moved aside (in use, or the folder is not writable)";
    default: return "result " + std::to_string(result);
  }
}

// Starts from the result's own words. When the file object recorded a cause with a nonzero code,
// it adds the library's status text. For VKR_FILESYS the reason is an errno value, so strerror
// adds the system text, as in "failed: <words> (Permission denied)".
std::string FailureWords(const CVKRSecureFile& sf, uint16_t result) {
  std::string words = ResultWords(result);
  tdVKRVALIDATE cause{};
  if (sf.LastCause(&cause) && cause.iReturn) {
    std::string why = StatusWords(cause);
    if (cause.iReturn == VKR_FILESYS && cause.iReason) why += " (" + std::string(std::strerror(cause.iReason)) + ")";
    words += ": " + why;
  }
  return words;
}

// The progress record the library fills, with the bar it feeds.
struct ProgressFeed {
  tagCryptProgress record{};  // first: the library sees only this
  Progress* bar = nullptr;
  const CVKRSecureFile* file = nullptr;
  uint64_t shown = 0;
};
// Feed depends on this. The library hands back the address of record, and the cast back to
// ProgressFeed is valid only because record starts the struct.
static_assert(offsetof(ProgressFeed, record) == 0);

// Progress is measured by the file object's own byte count, not by fields of the record. shown
// holds what the bar already has, so only the difference is added: readings of 1 MiB and then 3
// MiB advance the bar by 1 MiB and then 2 MiB. A reading that does not grow adds nothing but still
// becomes shown.
uint16_t Feed(tagCryptProgress* record) {
  auto* feed = reinterpret_cast<ProgressFeed*>(record);
  const uint64_t done = feed->file->BytesDone();
  if (done > feed->shown) feed->bar->Advance(done - feed->shown);
  feed->shown = done;
  return 0;
}

// Opening at the end makes tellg the length. A file that cannot be opened gives 0, which Progress
// takes as an unknown total, showing bytes and rate only.
uint64_t SizeOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// For example, "notes.txt" gives ".", "/notes.txt" gives "/", and "a/b/c.txt" gives "a/b".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Runs recovery once for every folder the files are in.
void RecoverFoldersOf(const std::vector<std::string>& files) {
  // The set removes duplicates, so ten files in one folder cause a single recovery.
  std::set<std::string> folders;
  for (const std::string& f : files) folders.insert(FolderOf(f));
  for (const std::string& folder : folders) {
    uint32_t restored = 0, finished = 0;
    tdVKRVALIDATE v{};
    if (!VKRRecoverFolder(folder.c_str(), &restored, &finished, &v)) continue;  // the files will say why
    // Silent when there was nothing left over; a line is printed only when something was put back
    // or completed.
    if (restored || finished)
      std::fprintf(stderr, "orvessa: %s: recovered an interrupted operation (%u restored, %u finished)\n",
                   folder.c_str(), restored, finished);
  }
}

// Works through the files one by one; `op` runs one file on its object,
// through the batch when there is one. Several files share their waits for
// the disk: a batch's results are known once its commit has finished, and
// its failures are told then, in the order of the files.
using FileOp = std::function<uint32_t(CVKRSecureFileBatch* batch, CVKRSecureFile& sf, const std::string& file,
                                      VKRPROGRESSPROC proc, tagCryptProgress* progress, tdVKRVALIDATE* v)>;
// Each file gets its own heap Item, so the addresses of its status and file object stay put while
// the Item moves between the vectors. With one file there is no batch, and each result is told
// right after its call. With several files, items wait in done until the batch is full. Each
// commit then tells the items of the previous commit, whose results are now final, and moves the
// new items to committing. Returns kExitFailed when tell counted any failure.
int RunFiles(const char* verb, const std::vector<std::string>& files, bool quiet, const FileOp& op) {
  struct Item {
    tdVKRVALIDATE v{};  // a packed record: first, on an aligned offset
    std::string file;
    CVKRSecureFile sf;
  };
  std::vector<std::unique_ptr<Item>> done;       // written or failed, not yet committed
  std::vector<std::unique_ptr<Item>> committing;  // their commit is under way
  int failed = 0;
  // Prints one line for each item whose status is not VKRSF_OK, counts it in failed, and empties
  // the vector, which destroys those items.
  auto tell = [&](std::vector<std::unique_ptr<Item>>& items) {
    for (const auto& item : items) {
      if (item->v.iReturn == VKRSF_OK) continue;
      std::fprintf(stderr, "orvessa: %s %s: %s\n", verb, item->file.c_str(),
                   FailureWords(item->sf, item->v.iReturn).c_str());
      ++failed;
    }
    items.clear();
  };
  std::optional<CVKRSecureFileBatch> batch;  // settled before the items it refers to go
  if (files.size() > 1) batch.emplace();
  auto commit = [&] {
    // Without a batch each op call has already completed, so its result is told at once.
    if (!batch) return tell(done);
    batch->Commit();  // the commit before has finished
    tell(committing);
    // After the swap, committing holds the items just committed and done is empty; their results
    // are told on the next commit or after Settle.
    committing.swap(done);
  };
  for (const std::string& file : files) {
    auto item = std::make_unique<Item>();
    item->file = file;
    // A new bar for each file, with that file's size as its total. The bar and feed, which points
    // to it, both end with this loop turn.
    Progress bar(file, SizeOf(file), quiet);
    ProgressFeed feed;
    feed.bar = &bar;
    feed.file = &item->sf;
    // A nonzero return finishes the bar. A zero return that left the status at VKRSF_OK is marked
    // VKRSF_FAILED, so tell still reports the file.
    if (op(batch ? &*batch : nullptr, item->sf, file, Feed, &feed.record, &item->v)) bar.Finish();
    else if (item->v.iReturn == VKRSF_OK) item->v.iReturn = VKRSF_FAILED;
    done.push_back(std::move(item));
    // Without a batch every file is told right after its call; with one, only when the batch says
    // it is full.
    if (!batch || batch->IsFull()) commit();
  }
  // This last commit leaves its items in committing, and they are told only after Settle below.
  commit();
  if (batch) batch->Settle();
  tell(committing);
  return failed ? kExitFailed : kExitOk;
}

// Returns 0 when the configuration cannot be read or sets no default. A 0 makes RunEncrypt leave
// the label's method as the library made it.
uint16_t DefaultMethod() {
  tdVKRWSCONFIG config{};
  tdVKRVALIDATE v{};
  if (VKRWSConfigGet(&config, &v) && config.iDefaultMethod) return config.iDefaultMethod;
  return 0;
}

// ---- encrypt ------------------------------------------------------------------------

constexpr OptionSyntax kEncryptOptions[] = {
    {"recipient", 'r', "USER", "also let USER open the files (may be repeated)", true},
    {"method", 'm', "METHOD", "cipher method, by number or name (default: the workstation's)"},
    {"quiet", 'q', nullptr, "no progress bar"},
};
constexpr CommandSyntax kEncryptSyntax = {
    "encrypt", "FILE...", "Encrypt files in place for you and the users named.", kEncryptOptions, 1, SIZE_MAX,
    "Each file keeps its name, times, attributes and permissions; a label at its\n"
    "head lists who may open it: you, each USER given with -r, and the\n"
    "workstation's recovery user. Every file gets a key of its own. The plaintext\n"
    "is overwritten once it is safely replaced.\n"
    "\n"
    "An operation cut off (a kill, a power cut) is finished or undone by the next\n"
    "encrypt or decrypt in that folder, or by 'orvessa recover'.\n"
    "\n"
    "Exit status 1 when any file was not encrypted; the others are still done.\n"};

// One label, with its users, serves every file, and only its key is renewed between files. Parsing
// comes before the session, so --help needs no workstation, and the default method is read only
// once the session has started.
int RunEncrypt(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kEncryptSyntax, args);
  if (a.help) return kExitOk;
  uint16_t method = a.Has("method") ? ParseMethod(a.Value("method")) : 0;
  const bool quiet = a.Has("quiet");
  Session session(Session::Logon::kRequired);
  if (!method) method = DefaultMethod();

  LabelHandle label;
  tdVKRVALIDATE v{};
  if (!VKRLabelNew(label.get(), &v)) FailWith("cannot make a label", v);
  if (method && !VKRLabelSetEncryption(label.get(), method, &v))
    FailWith("method " + std::to_string(method) + " cannot encrypt files", v);
  for (const std::string& user : a.All("recipient")) {
    tdVKRVALIDATE u{};
    if (VKRLabelUserAdd(label.get(), user.c_str(), &u)) continue;
    if (u.iReturn == VKR_DUPLICATE) continue;  // named twice, or yourself
    FailWith("cannot add user '" + user + "'", u);
  }
  // Recovery runs before any file is touched, so an operation cut off earlier in these folders is
  // finished or undone first.
  RecoverFoldersOf(a.operands);

  bool first = true;
  return RunFiles("encrypt", a.operands, quiet,
                  [&](CVKRSecureFileBatch* batch, CVKRSecureFile& sf, const std::string& file, VKRPROGRESSPROC proc,
                      tagCryptProgress* progress, tdVKRVALIDATE* fv) -> uint32_t {
                    // A key of its own for every file: the label's wrapped keys are made anew.
                    if (!first && !VKRLabelResetKey(label.get(), &v)) FailWith("cannot make a file key", v);
                    // A VKRLabelResetKey failure throws and ends the whole command, unlike a file
                    // failure, which goes into fv and lets the other files go on.
                    first = false;
                    // With a batch, the result in fv is final only after the batch's commit has
                    // finished, which RunFiles waits for before telling it.
                    if (batch) return batch->Encrypt(&sf, file.c_str(), label.get(), proc, progress, fv);
                    return sf.Encrypt(file.c_str(), label.get(), proc, progress, fv);
                  });
}

// ---- decrypt ------------------------------------------------------------------------

constexpr OptionSyntax kDecryptOptions[] = {
    {"quiet", 'q', nullptr, "no progress bar"},
};
constexpr CommandSyntax kDecryptSyntax = {
    "decrypt", "FILE...", "Decrypt files in place.", kDecryptOptions, 1, SIZE_MAX,
    "You must be among the users of a file's label. Each file keeps its name,\n"
    "times, attributes and permissions. A file whose contents do not decrypt\n"
    "whole is left encrypted.\n"
    "\n"
    "Exit status 1 when any file was not decrypted; the others are still done.\n"};

// Like encrypt, it needs a logged-on user and recovers the files' folders before the first file.
int RunDecrypt(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kDecryptSyntax, args);
  if (a.help) return kExitOk;
  const bool quiet = a.Has("quiet");
  Session session(Session::Logon::kRequired);
  RecoverFoldersOf(a.operands);
  return RunFiles("decrypt", a.operands, quiet,
                  [](CVKRSecureFileBatch* batch, CVKRSecureFile& sf, const std::string& file, VKRPROGRESSPROC proc,
                     tagCryptProgress* progress, tdVKRVALIDATE* v) -> uint32_t {
                    if (batch) return batch->Decrypt(&sf, file.c_str(), proc, progress, v);
                    return sf.Decrypt(file.c_str(), proc, progress, v);
                  });
}

// ---- label --------------------------------------------------------------------------

constexpr CommandSyntax kLabelSyntax = {
    "label", "FILE", "Show the label of an encrypted file and whether its signature verifies.", {}, 1, 1,
    "Shows the cipher method, the users who may open the file, the recovery\n"
    "entry, who wrote the label and when. The signature is checked with the\n"
    "writer's public key from the user database.\n"
    "\n"
    "Exit status 1 when the file has no label or its signature does not verify.\n"};

// Little-endian, so the bytes 0x34 then 0x12 give 0x1234. at + 1 must lie inside b.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The 20-byte id is looked up through the library. The buffer is zeroed and measured with strnlen
// up to 100, so a name filling all 100 bytes still ends. An id the library cannot name is shown in
// hex.
std::string UserNameOf(const uint8_t* id) {
  char name[101] = {};
  tdVKRVALIDATE v{};
  if (VKRGetUserName(id, name, &v)) return std::string(name, strnlen(name, 100));
  return "unknown user " + ToHex(id, 20);
}

// The year is two little-endian bytes, followed by month, day, hour, minute and second at one byte
// each, seven bytes in all.
std::string DateText(const uint8_t* d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", d[0] | d[1] << 8, d[2], d[3], d[4], d[5], d[6]);
  return buf;
}

// Checks the label through the library, then reads the fields straight from the file's head to
// print them, even when only the signature failed.
int RunLabel(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kLabelSyntax, args);
  if (a.help) return kExitOk;
  const std::string path = a.operands[0];
  Session session(Session::Logon::kRequired);

  LabelHandle label;
  tdVKRFILE* h = label.get();
  // The path and its terminator must both fit in szFileName, hence >= and not >.
  if (path.size() >= sizeof h->szFileName) throw Failure(path + ": the name is too long for a label handle");
  std::memcpy(h->szFileName, path.c_str(), path.size() + 1);
  tdVKRVALIDATE v{};
  const bool read = VKRLabelRead(h, &v) != 0;
  // A bad signature still leaves a readable label, so the fields are printed and the failure is
  // reported at the end.
  if (!read && v.iReturn != VKR_BADSIGNATURE) FailWith(path + ": no label", v);

  // The fields, from the published layout of the file's first bytes.
  std::ifstream in(path, std::ios::binary);
  // A file shorter than these 662 fixed bytes counts as having no label.
  std::vector<uint8_t> head(662);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (in.gcount() != static_cast<std::streamsize>(head.size())) throw Failure(path + ": no label");
  const uint16_t sig = Le16(head, 4), aclLength = Le16(head, 306), aclCount = Le16(head, 304);
  std::vector<uint8_t> acl(aclLength);
  // The user list starts after the fixed part plus the length read at offset 4. It is resized to
  // what was actually read, so a cut-off file gives a shorter list and the loop below stops early.
  in.seekg(662 + sig);
  in.read(reinterpret_cast<char*>(acl.data()), static_cast<std::streamsize>(acl.size()));
  acl.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));

  const uint16_t method = Le16(head, 300);
  std::printf("file:      %s\n", path.c_str());
  std::printf("method:    %u (%s)\n", method, MethodName(method).c_str());
  // head[3] is widened before the shift by 24, so a high byte does not overflow int.
  std::printf("data at:   %u\n", head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24);
  std::printf("writer:    %s, %s\n", UserNameOf(&head[342]).c_str(), DateText(&head[362]).c_str());
  std::printf("creator:   %s, %s\n", UserNameOf(&head[370]).c_str(), DateText(&head[390]).c_str());
  std::printf("automatic: %s\n", Le16(head, 322) ? "yes" : "no");
  size_t at = 0;
  // Each entry is 42 fixed bytes followed by keyLength key bytes. With 128-byte keys, the entries
  // start at 0, 170 and 340. The loop stops at aclCount or when a whole fixed part no longer fits.
  for (uint16_t i = 0; i < aclCount && at + 42 <= acl.size(); ++i) {
    const uint16_t type = Le16(acl, at + 30), keyLength = Le16(acl, at + 40);
    std::printf("%s %s\n", type == VKR_ACL_RECOVERY ? "recovery: " : "member:   ", UserNameOf(&acl[at + 2]).c_str());
    at += 42 + keyLength;
  }
  // read is true only when VKRLabelRead accepted the label, signature included.
  if (read) {
    std::printf("signature: verifies\n");
    return kExitOk;
  }
  std::printf("signature: does NOT verify (%s)\n",
              v.iReason == 2009 ? "the writer is not a user of this workstation" : StatusWords(v).c_str());
  return kExitFailed;
}

// ---- recover ------------------------------------------------------------------------

constexpr CommandSyntax kRecoverSyntax = {
    "recover", "[DIR]", "Finish or undo encryptions and decryptions that were cut off in a folder.", {}, 0, 1,
    "While a file is encrypted or decrypted, its original waits beside it under a\n"
    "name such as ~ENC1a2b.BAK, with a small journal ~ENC1a2b.JNL. When the\n"
    "process is killed or the power fails, this puts the original back if the\n"
    "new file was not whole yet, or removes the left-over backup if it was.\n"
    "Operations still running in another process are left alone. DIR defaults\n"
    "to the current folder. Encrypt and decrypt do this for their folders first.\n"};

// Unlike encrypt and decrypt, a failure here ends the command. For VKR_FILESYS the reason is an
// errno value, and its system text is added.
int RunRecover(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kRecoverSyntax, args);
  if (a.help) return kExitOk;
  const std::string folder = a.operands.empty() ? "." : a.operands[0];
  uint32_t restored = 0, finished = 0;
  tdVKRVALIDATE v{};
  if (!VKRRecoverFolder(folder.c_str(), &restored, &finished, &v)) {
    std::string words = StatusWords(v);
    if (v.iReturn == VKR_FILESYS && v.iReason) words += " (" + std::string(std::strerror(v.iReason)) + ")";
    throw Failure("recover " + folder + ": " + words);
  }
  std::printf("%s: %u restored, %u finished\n", folder.c_str(), restored, finished);
  return kExitOk;
}

}  // namespace

// These exported entry points forward to the commands kept in the unnamed namespace.
int RunEncryptCommand(std::span<char* const> args) { return RunEncrypt(args); }
int RunDecryptCommand(std::span<char* const> args) { return RunDecrypt(args); }
int RunLabelCommand(std::span<char* const> args) { return RunLabel(args); }
int RunRecoverCommand(std::span<char* const> args) { return RunRecover(args); }

}  // namespace orvessa
