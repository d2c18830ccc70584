// Fuzz target: the exported entry points of the label, secure-file,
// streaming, workstation-policy, user-transfer, folder, never-encrypt,
// automatic-encryption, wipe and audit groups, called with random field
// values the way a confused caller fills them.
//
// Set-up (once): a workstation in a temporary ORVESSA_ROOT (alice logged on
// with the policy rights, bob added) and a scratch folder of small files:
// plain, encrypted for alice and bob, read-only, a directory, a missing
// name, a name of 300 characters and a path longer than 300 characters.
//
// Input: a sequence of calls, each a group byte, a call byte and then the
// fields of that call. Every buffer a call gets is exactly as long as the
// field that describes it says; output buffers whose capacity is a separate
// argument are followed by guard bytes that must come back untouched, and
// the words of the status record the library does not own must stay as they
// were. Label handles are live, destroyed or plain bytes; paths come only
// from the scratch set. A stored label text, message or file name must read
// back; a file encrypted under any method must decrypt to its contents; the
// stream must give the whole plaintext whatever room its output has. After
// each input every open handle and stream is ended, alice is logged on
// again, and the scratch folder, the policy records, the label text and the
// folder lists are put back.
//
// Run: nice -n 19 build/fuzz/fuzz/fuzz_api CORPUS_DIR -max_len=512 -len_control=0 -max_total_time=1800
//        -timeout=20 -rss_limit_mb=2048
// A starting corpus of valid call sequences: ORV_FUZZ_API_CORPUS=DIR build/fuzz/fuzz/fuzz_api
// Each call and its status: ORV_FUZZ_API_TRACE=1 build/fuzz/fuzz/fuzz_api INPUT
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/accounts/kernel_creation.h"
#include "core/base/coding.h"
#include "../support/fuzz_workstation.h"
#include "vkr/vkr.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each output buffer is followed by 16 bytes of 0xA5. Any other value there after a call means the
// library wrote past the capacity it was given.
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;
// At most 24 calls are made per input, so one input's work stays bounded; bytes left after them
// are ignored.
constexpr size_t kMaxCalls = 24;
// secret.txt holds 5000 bytes of 's' before encryption, and the whole-stream check compares the
// plaintext against exactly that.
constexpr size_t kSecretSize = 5000;
// Alice is given these rights at set-up, so the policy, message, uninstall and boot-lock calls are
// made by a user who holds them.
constexpr uint16_t kAliceRights =
    VKR_RIGHT_SET_PASSWORD | VKR_RIGHT_POLICY | VKR_RIGHT_MESSAGES | VKR_RIGHT_UNINSTALL | VKR_RIGHT_BOOTLOCK;

// abort makes the fuzzer record the input as a crash.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_api: %s\n", what);
  std::abort();
}

// Reads the input front to back. Past its end, every read yields zero and Take yields fewer bytes,
// so any input, however short, still decodes into complete calls.
class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t U8() { return pos_ < n_ ? d_[pos_++] : 0; }
  // Values are little-endian: bytes 0x34 0x12 give 0x1234. The low byte is read in its own
  // statement because the evaluation order of operands within one expression is unspecified.
  uint16_t U16() {
    uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (uint32_t{U16()} << 16);
  }
  // Asking for more than is left returns the rest: a request for 300 bytes with 10 left returns
  // 10.
  Bytes Take(size_t n) {
    n = std::min(n, n_ - pos_);
    Bytes v(d_ + pos_, d_ + pos_ + n);
    pos_ += n;
    return v;
  }
  size_t Left() const { return n_ - pos_; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

// A number biased to 0, 1, the maximum and the edges of its documented range
// (each edge also one either side).
uint32_t Number(Reader& in, uint32_t max, std::initializer_list<uint32_t> edges = {}) {
  // sel picks the kind of value: 0 and 1 give themselves, 2 gives max, 3 and 4 give an edge, and
  // the rest give a raw value. For an edge, the bits from 3 up choose which edge and bits 6 and 7
  // choose an offset of -1, 0 or +1. With edges {99, 100, 255} and sel 0xCB: 203 mod 8 is 3, 25
  // mod 3 picks 100, and 3 mod 3 gives -1, so the result is 99.
  const uint8_t sel = in.U8();
  switch (sel % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return max;
    case 3:
    case 4:
      if (edges.size()) {
        const uint32_t e = *(edges.begin() + (sel >> 3) % edges.size());
        const int d = (sel >> 6) % 3 - 1;
        // Masking with max wraps an edge of 0 minus 1 round to max.
        return static_cast<uint32_t>(static_cast<int64_t>(e) + d) & max;
      }
      // With no edges, cases 3 and 4 read a raw value like the rest.
      [[fallthrough]];
    // One, two or four bytes are read, as max needs. The mask relies on max being all ones, as
    // 0xFF, 0xFFFF and 0xFFFFFFFF are at every call here.
    default: return (max <= 0xFF ? in.U8() : max <= 0xFFFF ? in.U16() : in.U32()) & max;
  }
}
uint16_t N16(Reader& in, std::initializer_list<uint32_t> edges = {}) {
  return static_cast<uint16_t>(Number(in, 0xFFFF, edges));
}

// An output buffer of `capacity` bytes with guard bytes behind it.
struct Output {
  // The whole buffer, capacity included, starts as 0xA5; Check looks only at the bytes past the
  // capacity.
  explicit Output(size_t capacity) : capacity(capacity), bytes(capacity + kGuard, kGuardByte) {}
  uint8_t* data() { return bytes.data(); }
  char* text() { return reinterpret_cast<char*>(bytes.data()); }
  void Check() const {
    for (size_t i = capacity; i < bytes.size(); ++i)
      if (bytes[i] != kGuardByte) Fail("written past the stated capacity");
  }
  size_t capacity;
  Bytes bytes;
};

// A record of exactly sizeof(T) bytes in its own allocation, its first bytes
// (as many as a length byte says) from the input, the rest zero.
template <class T>
std::unique_ptr<T> Record(Reader& in) {
  auto r = std::make_unique<T>();
  // make_unique zeroes the record. A length byte of 200 on a smaller record is cut to sizeof(T),
  // and a short input gives fewer bytes.
  Bytes b = in.Take(std::min<size_t>(sizeof(T), in.U8()));
  if (!b.empty()) std::memcpy(r.get(), b.data(), b.size());
  return r;
}

// ORV_FUZZ_API_TRACE=1 prints each call and its status (for writing seeds).
bool g_trace = false;

// The caller's status record: the words the library does not own are
// random and must come back unchanged.
struct Status {
  ~Status() {
    if (g_trace) std::fprintf(stderr, "  -> %u/%u/%u\n", v->iReturn, v->iReason, v->iDetail);
  }
  explicit Status(Reader& in) : v(std::make_unique<tdVKRVALIDATE>()) {
    const uint8_t seed = in.U8();
    auto* bytes = reinterpret_cast<uint8_t*>(v.get());
    // Each byte is seed times its position plus one, mod 256: seed 3 gives 3, 6, 9 and so on. Seed
    // 0 leaves every byte zero.
    for (size_t i = 0; i < sizeof *v; ++i) bytes[i] = static_cast<uint8_t>(seed * (i + 1));
    // This copy, taken before the call, is what Check compares against.
    before = *v;
  }
  tdVKRVALIDATE* get() { return v.get(); }
  void Check() const {
    // Only ulCaller, abCaller and abCaller2 are compared; the library's own words may change
    // freely.
    if (v->ulCaller != before.ulCaller || std::memcmp(v->abCaller, before.abCaller, sizeof v->abCaller) != 0 ||
        std::memcmp(v->abCaller2, before.abCaller2, sizeof v->abCaller2) != 0)
      Fail("the caller's words of the status record changed");
  }
  std::unique_ptr<tdVKRVALIDATE> v;
  tdVKRVALIDATE before;
};

// One world for the whole process, built once by MakeWorld and restored after every input by
// PutBack.
struct World {
  std::string root;
  std::string scratch;
  std::string product;
  std::vector<std::string> paths;    // files, directories, missing and long names
  std::vector<std::string> folders;  // folders for the folder calls
  // The bytes of secret.txt as encrypted at set-up; PutBack rewrites the file from them after
  // every input.
  Bytes secret;                      // the encrypted file's bytes
  // The leading bytes of secret: 662 plus the two 16-bit values at offsets 4 and 306.
  Bytes label;                       // its whole label
  Bytes bobRecord;                   // bob's export record with the key
  uint8_t aliceId[20] = {};
  uint8_t bobId[20] = {};
  tdVKRWSCONFIG config{};
  tdVKRWSMESSAGE messages[7]{};
  std::string labelText;
  // Each product list file with its bytes at set-up, or no value if it did not exist then, so
  // PutBack can either restore it or delete it.
  std::vector<std::pair<std::string, std::optional<Bytes>>> productFiles;
};

// Declared ahead because the round-trip call reads files before the set-up section defines this.
Bytes ReadAll(const std::string& path);

World& W() {
  static World w;
  return w;
}

// ---- per-input state -----------------------------------------------------

struct Session {
  std::vector<void*> live;  // label handles made and not destroyed
  // These flags tell PutBack which shared state this input may have changed and must be restored.
  bool configChanged = false;
  bool messagesChanged = false;
  bool textChanged = false;
  bool logonChanged = false;
  bool streamUsed = false;
  bool bootlockRequested = false;
  bool auditChanged = false;
  int progressStop = 0;  // progress calls left before a stop is asked
};
// Points at the running input's session, so the progress callbacks, which get no session argument,
// can count down progressStop. It is null between inputs, and then they always continue.
Session* g_session = nullptr;
// Handles destroyed by earlier calls or inputs, offered again as stale pointers.
std::vector<void*> g_dead;  // handles destroyed by earlier calls

uint16_t Progress(tagCryptProgress*) {
  // The postfix decrement compares the old value. With progressStop 2, the calls see 2, 1 and 0,
  // and only the third asks to stop; after that the count is negative and every later call
  // continues.
  return g_session && g_session->progressStop-- == 0 ? static_cast<uint16_t>(VKRSF_STOP) : 1;
}
uint32_t FolderProgress(void* context, uint32_t, uint32_t) {
  // For folder passes, zero means stop. A stop is asked only when the caller passed a context, so
  // a pass with a null context always runs to its end.
  return context && g_session && g_session->progressStop-- == 0 ? 0 : 1;
}

void RememberDead(void* p) {
  g_dead.push_back(p);
  // Only the last eight are kept; the oldest is dropped first.
  if (g_dead.size() > 8) g_dead.erase(g_dead.begin());
}

// A path of the scratch set.
const std::string& PathField(Reader& in) { return W().paths[in.U8() % W().paths.size()]; }
// One byte modulo the set size picks the entry, so every byte value is a valid index.
const std::string& FolderField(Reader& in) { return W().folders[in.U8() % W().folders.size()]; }

// A NUL-terminated text in an allocation of exactly its length: a name the
// workstation knows, a path, or random bytes.
Bytes TextField(Reader& in, size_t max = 300) {
  static const char* const kNames[] = {"alice", "ALICE", "bob", "BOB", "VKR_ADMIN", "carol", ""};
  // sel mod 4 chooses the source: 0 picks a known name by the bits above it, including the empty
  // one; 1 picks a scratch path; 2 and 3 take raw bytes.
  const uint8_t sel = in.U8();
  std::string s;
  if (sel % 4 == 0) {
    s = kNames[(sel >> 2) % std::size(kNames)];
  } else if (sel % 4 == 1) {
    s = PathField(in);
  } else {
    // The length leans to the edges near 100, 256 and 261 and is capped at max. For example, with
    // max 300, a drawn 261 takes 261 input bytes if that many remain. Raw bytes may contain a NUL,
    // so the C text can be shorter than the allocation.
    Bytes b = in.Take(Number(in, 0xFFFF, {99, 100, 255, 256, 260, 261}) % (max + 1));
    s.assign(b.begin(), b.end());
  }
  Bytes out(s.begin(), s.end());
  // The added NUL makes even raw bytes a terminated text.
  out.push_back(0);
  return out;
}
const char* Ptr(Bytes& b) { return reinterpret_cast<const char*>(b.data()); }

// A label handle record: its name from the scratch set (sometimes filling
// all 256 bytes with no NUL), a descriptor, and a label pointer that is live,
// destroyed, plain bytes or null.
struct FileArg {
  // The record, any junk bytes pLabel points at, and any descriptor are owned here, so they live
  // exactly as long as the call that uses them.
  std::unique_ptr<tdVKRFILE> rec;
  std::unique_ptr<uint8_t[]> junk;
  int fd = -1;
  FileArg() = default;
  // The moved-from object is left holding -1, so only one owner closes the descriptor.
  FileArg(FileArg&& o) noexcept : rec(std::move(o.rec)), junk(std::move(o.junk)), fd(std::exchange(o.fd, -1)) {}
  FileArg& operator=(FileArg&&) = delete;
  ~FileArg() {
    if (fd >= 0) ::close(fd);
  }
  tdVKRFILE* get() { return rec.get(); }
};

FileArg MakeFile(Reader& in, Session& s) {
  FileArg f;
  f.rec = std::make_unique<tdVKRFILE>();
  // The bits of sel are used independently: bit 6 picks the name form, bits 3 and 4 the
  // descriptor, and bits 0 to 2 the label pointer.
  const uint8_t sel = in.U8();
  const std::string& path = PathField(in);
  if (sel & 0x40) {
    // The path is copied over a field of 'x', so the 256 bytes hold no NUL: a shorter path is
    // followed by 'x' and a longer one is cut.
    std::memset(f.rec->szFileName, 'x', sizeof f.rec->szFileName);
    std::memcpy(f.rec->szFileName, path.data(), std::min(path.size(), sizeof f.rec->szFileName));
  } else {
    // snprintf cuts a long path to 255 characters and terminates it.
    std::snprintf(f.rec->szFileName, sizeof f.rec->szFileName, "%s", path.c_str());
  }
  switch ((sel >> 3) % 4) {
    case 0:
      // A read-write descriptor is opened where the file allows it, else a read-only one, so
      // readonly.txt still gets a descriptor. A missing name leaves -1.
      f.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (f.fd < 0) f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      f.rec->hFile = f.fd;
      break;
    case 1: f.rec->hFile = 1000; break;  // no descriptor of this process
    default: f.rec->hFile = -1; break;
  }
  switch (sel % 8) {
    case 0:
    case 1:
    case 2:
      // The next byte indexes the live set; with no live handle, the pointer is null.
      f.rec->pLabel = s.live.empty() ? nullptr : s.live[in.U8() % s.live.size()];
      break;
    case 3: f.rec->pLabel = g_dead.empty() ? nullptr : g_dead[in.U8() % g_dead.size()]; break;
    case 4: {
      // Between 1 and 64 bytes, taken from the input and zero past its end.
      const size_t n = 1 + in.U8() % 64;
      f.junk = std::make_unique<uint8_t[]>(n);
      Bytes b = in.Take(n);
      if (!b.empty()) std::memcpy(f.junk.get(), b.data(), b.size());
      f.rec->pLabel = f.junk.get();
      break;
    }
    case 5: f.rec->pLabel = nullptr; break;
    default: {
      tdVKRVALIDATE v{};
      // At most six handles are live at once. A new one gets a fresh label from VKRLabelNew and
      // joins the live set, which PutBack destroys.
      if (s.live.size() < 6 && VKRLabelConstructor(f.rec.get(), &v)) {
        s.live.push_back(static_cast<void*>(f.rec->pLabel));
        VKRLabelNew(f.rec.get(), &v);
      }
      break;
    }
  }
  return f;
}

// Whatever a call left in the record's label field: a new handle joins the
// live set.
void Adopt(Session& s, tdVKRFILE* f) {
  // A null record or a null label leaves nothing to adopt.
  void* const p = f ? static_cast<void*>(f->pLabel) : nullptr;
  if (p && std::find(s.live.begin(), s.live.end(), p) == s.live.end()) {
    // Only a handle the library made: plain bytes stay plain bytes.
    tdVKRVALIDATE v{};
    uint16_t count = 0;
    // Any outcome other than a VKR_BADAREA refusal counts as the library knowing the pointer.
    // Pointers refused that way stay out of the set, so PutBack never destroys bytes the library
    // did not make.
    if (VKRLabelUserCount(f, &count, &v) || v.iReturn != VKR_BADAREA) s.live.push_back(p);
  }
}

// A label as the relay hands it over: the encrypted file's label with a few
// bytes changed, in an allocation of exactly the length its header states.
Bytes RelayedLabel(Reader& in) {
  Bytes label = W().label;
  // Up to seven single-byte edits, each at any position in the label.
  const uint8_t edits = in.U8() % 8;
  for (uint8_t i = 0; i < edits; ++i) {
    const size_t at = in.U16() % label.size();
    label[at] = in.U8();
  }
  // The length is recomputed from the possibly edited header: 662 plus the 16-bit values at
  // offsets 4 and 306.
  const size_t claimed = 662 + size_t{vkr::LoadLE16(label.data() + 4)} + vkr::LoadLE16(label.data() + 306);
  // Up to 80000, the buffer is cut or grown to that length, with grown bytes taken from the input.
  // A larger claim keeps the label's own size. For example, edits that make both values zero leave
  // 662 bytes.
  if (claimed <= 80000) {
    const size_t had = label.size();
    label.resize(claimed);
    for (size_t i = had; i < claimed; ++i) label[i] = in.U8();
  }
  return label;
}

void FillDate(Reader& in, tdVKRDATE& d) {
  // Each field leans to the ends of its documented range; bExtra is a raw byte.
  d.iYear = N16(in, {1970, 2038});
  d.bMonth = static_cast<uint8_t>(Number(in, 0xFF, {1, 12}));
  d.bDay = static_cast<uint8_t>(Number(in, 0xFF, {1, 31}));
  d.bHour = static_cast<uint8_t>(Number(in, 0xFF, {23}));
  d.bMinute = static_cast<uint8_t>(Number(in, 0xFF, {59}));
  d.bSecond = static_cast<uint8_t>(Number(in, 0xFF, {59}));
  d.bExtra = in.U8();
}

std::unique_ptr<tdVKRLOGON> LogonField(Reader& in) {
  auto logon = std::make_unique<tdVKRLOGON>();
  // Choices 0 and 1 give alice's or bob's real credentials; 2 and 3 fill the record with raw
  // bytes, zero past the input's end.
  switch (in.U8() % 4) {
    case 0:
      std::strcpy(logon->szName, "alice");
      std::strcpy(logon->szPassword, "alice-pw1");
      break;
    case 1:
      std::strcpy(logon->szName, "bob");
      std::strcpy(logon->szPassword, "bob-pw-1");
      break;
    default: {
      Bytes b = in.Take(sizeof *logon);
      if (!b.empty()) std::memcpy(logon.get(), b.data(), b.size());
    }
  }
  return logon;
}

// ---- the calls -----------------------------------------------------------

void CallLabel(uint8_t call, Reader& in, Session& s) {
  // One call in 16 gets no record at all. The reads here fix the layout the seeds follow: a byte
  // for the record, the file fields, the status seed, then the call's own fields.
  FileArg f = (in.U8() % 16 == 0) ? FileArg{} : MakeFile(in, s);
  tdVKRFILE* file = f.get();
  Status st(in);
  tdVKRVALIDATE* v = st.get();
  switch (call) {
    case 0:
      // The six-handle limit holds here too, and a handle made here joins the live set.
      if (file && s.live.size() < 6 && VKRLabelConstructor(file, v)) s.live.push_back(static_cast<void*>(file->pLabel));
      break;
    case 1: {
      void* p = file ? file->pLabel : nullptr;
      // Only a handle from the live set moves to the dead set when it is destroyed; destroying a
      // dead or junk pointer leaves the bookkeeping alone.
      const bool live = std::find(s.live.begin(), s.live.end(), p) != s.live.end();
      if (VKRLabelDestructor(file, v) && live) {
        s.live.erase(std::find(s.live.begin(), s.live.end(), p));
        RememberDead(p);
      }
      break;
    }
    case 2: VKRLabelNew(file, v); break;
    case 3: VKRLabelResetKey(file, v); break;
    case 4: {
      auto info = std::make_unique<tdVKRLABELINFO>();
      // One time in eight the output pointer is null.
      VKRLabelInfo(file, in.U8() % 8 ? info.get() : nullptr, v);
      break;
    }
    case 5: {
      auto keys = std::make_unique<uint8_t[]>(32);
      VKRLabelKeys(file, in.U8() % 8 ? keys.get() : nullptr, v);
      break;
    }
    case 6: VKRLabelRead(file, v); break;
    case 7: VKRLabelWrite(file, v); break;
    case 8: VKRLabelSetAutoEncrypt(file, Number(in, 0xFFFFFFFF, {2}), v); break;
    case 9: VKRLabelSetEncryption(file, N16(in, {1000, 1002, 1006, 1012, 1014}), v); break;
    case 10: VKRLabelSetCompression(file, N16(in, {2}), v); break;
    case 11: VKRLabelSetType(file, N16(in, {VKR_LABEL_KEYED, VKR_LABEL_RULE}), v); break;
    case 12: {
      auto d = std::make_unique<tdVKRDATE>();
      FillDate(in, *d);
      VKRLabelSetFileDate(file, in.U8() % 8 ? d.get() : nullptr, v);
      break;
    }
    case 13: VKRLabelIsCurrentUserMember(file, v); break;
    case 14:
    case 15:
    case 16: {
      Bytes name = TextField(in);
      // One time in 16 the name pointer is null.
      const char* p = in.U8() % 16 ? Ptr(name) : nullptr;
      if (call == 14) VKRLabelIsUserMember(file, p, v);
      else if (call == 15) VKRLabelUserAdd(file, p, v);
      else VKRLabelUserDelete(file, p, v);
      break;
    }
    case 17:
    case 18: {
      auto id = std::make_unique<uint8_t[]>(20);
      const uint8_t sel = in.U8();
      if (sel % 4 == 0) std::memcpy(id.get(), W().aliceId, 20);
      else if (sel % 4 == 1) std::memcpy(id.get(), W().bobId, 20);
      else {
        Bytes b = in.Take(20);
        if (!b.empty()) std::memcpy(id.get(), b.data(), b.size());
      }
      const uint8_t* p = sel % 16 == 15 ? nullptr : id.get();
      if (call == 17) VKRLabelUserAddUuid(file, p, v);
      else VKRLabelUserDeleteUuid(file, p, v);
      break;
    }
    case 19: {
      auto count = std::make_unique<uint16_t>();
      VKRLabelUserCount(file, in.U8() % 8 ? count.get() : nullptr, v);
      break;
    }
    case 20: {
      Bytes name = TextField(in);
      auto entry = std::make_unique<tdVKRACLINFO>();
      VKRLabelUserInfo(file, Ptr(name), in.U8() % 8 ? entry.get() : nullptr, v);
      break;
    }
    case 21:
    case 22: {
      // Sizes lean to 20, 40, 100 and 200, and the Output holds exactly that many bytes before its
      // guard.
      const uint16_t size = N16(in, {20, 40, 100, 200});
      Output out(size);
      void* p = in.U8() % 16 ? out.data() : nullptr;
      if (call == 21) VKRLabelListNames(file, p, size, v);
      else VKRLabelListUuids(file, p, size, v);
      out.Check();
      break;
    }
    case 23: {
      Bytes name = TextField(in);
      if (in.U8() & 1) VKRLabelGroupAdd(file, Ptr(name), nullptr, v);
      else VKRLabelGroupDelete(file, Ptr(name), nullptr, v);
      break;
    }
    case 24: {
      // The size argument is documented as ignored: the name is a C text.
      Bytes name = TextField(in, 400);
      if (VKRLabelSetFileName(file, in.U8() % 16 ? Ptr(name) : nullptr, N16(in, {0, 261}), v)) {
        // The name set is the name got.
        Output back(261);
        tdVKRVALIDATE b{};
        if (!VKRLabelGetFileName(file, back.text(), 261, &b) || std::strcmp(back.text(), Ptr(name)) != 0)
          Fail("a label's file name did not read back");
        back.Check();
      }
      break;
    }
    case 25:
    case 26: {
      const uint16_t size = N16(in, {256, 261});
      // The buffer and the size argument both use size mod 1024, so the stated capacity matches
      // the buffer: the edge 261 gives exactly 261 bytes.
      Output out(size % 1024);
      if (call == 25) VKRLabelGetFileName(file, in.U8() % 16 ? out.text() : nullptr, size % 1024, v);
      else VKRLabelGetFileText(file, in.U8() % 16 ? out.text() : nullptr, size % 1024, v);
      out.Check();
      break;
    }
    case 27: {
      Bytes text = TextField(in, 400);
      const bool given = in.U8() % 16 != 0;
      // The flag is set before the call, so PutBack restores the text even when the call fails
      // partway.
      s.textChanged = true;
      if (VKRLabelSetFileText(file, given ? Ptr(text) : nullptr)) {
        // What is stored is what comes back.
        const size_t n = std::strlen(Ptr(text));
        Output back(n + 1);
        // The text is read back with no file record and with room for exactly the text and its
        // NUL.
        if (!VKRLabelGetFileText(nullptr, back.text(), static_cast<uint16_t>(n + 1), v) ||
            std::memcmp(back.data(), text.data(), n + 1) != 0) {
          // On a mismatch, each stored and returned byte pair is printed in hex before aborting.
          for (size_t i = 0; i <= n; ++i) std::fprintf(stderr, "%02x/%02x ", text[i], back.bytes[i]);
          Fail("the label text did not come back as stored");
        }
        back.Check();
      }
      break;
    }
    default: break;
  }
  // The check and the adoption run after every call, so a handle any call leaves in the record
  // joins the live set, not only the constructor's.
  st.Check();
  Adopt(s, file);
}

void CallSecureFile(uint8_t call, Reader& in, Session& s) {
  // A fresh object per call, so nothing carries over through it from an earlier call.
  auto sf = std::make_unique<CVKRSecureFile>();
  Status st(in);
  tdVKRVALIDATE* v = st.get();
  const std::string& path = PathField(in);
  const uint8_t sel = in.U8();
  // A value from 0 to 3: the progress callback asks to stop on its first to fourth call.
  s.progressStop = in.U8() % 4;
  auto progress = std::make_unique<tagCryptProgress>();
  // Bit 0 passes the callback and bit 1 the progress record; either may be null on its own.
  VKRPROGRESSPROC proc = sel & 1 ? Progress : nullptr;
  tagCryptProgress* rec = sel & 2 ? progress.get() : nullptr;
  switch (call) {
    case 0: {
      FileArg f = MakeFile(in, s);
      sf->Encrypt(path.c_str(), sel & 4 ? f.get() : nullptr, proc, rec, v);
      break;
    }
    case 1:
      switch ((sel >> 2) % 4) {
        case 0: sf->Encrypt(path.c_str(), v); break;
        case 1: sf->Encrypt(path.c_str(), PathField(in).c_str(), v); break;
        case 2: sf->AutoEncrypt(path.c_str(), v); break;
        default: sf->AutoEncrypt(path.c_str(), PathField(in).c_str(), v); break;
      }
      break;
    case 2: {
      Output name(261);
      switch ((sel >> 2) % 3) {
        case 0: sf->Decrypt(path.c_str(), proc, rec, v); break;
        case 1: sf->Decrypt(path.c_str(), sel & 0x40 ? nullptr : name.text(), v); break;
        default: sf->AutoDecrypt(path.c_str(), sel & 0x40 ? nullptr : name.text(), v); break;
      }
      name.Check();
      break;
    }
    case 3: {
      FileArg f = MakeFile(in, s);
      if (sel & 4) sf->ModifyLabel(path.c_str(), f.get(), proc, rec, v);
      else sf->ModifyLabel(path.c_str(), v);
      break;
    }
    case 4: {
      FileArg f = MakeFile(in, s);
      sf->ReplaceLabel(path.c_str(), sel & 4 ? f.get() : nullptr, v);
      break;
    }
    case 6: {
      // Encrypt under a new label with a chosen method, decrypt, and the
      // contents are back as they were.
      static const char* const kPlain[] = {"plain.txt", "sub/inner.txt", "readonly.txt"};
      // sel mod 3 picks plain.txt, sub/inner.txt or readonly.txt.
      const std::string file = W().scratch + "/" + kPlain[sel % 3];
      const Bytes before = ReadAll(file);
      tdVKRFILE label{};
      std::snprintf(label.szFileName, sizeof label.szFileName, "%s", file.c_str());
      label.hFile = -1;
      tdVKRVALIDATE t{};
      // This handle belongs to the fuzzer and stays out of the live set; it is destroyed right
      // after the encryption.
      if (!VKRLabelConstructor(&label, &t)) Fail("a label handle for the round trip");
      VKRLabelNew(&label, &t);
      // The number leans to the listed methods but may be any 16-bit value; a refused method takes
      // the branch below that checks the file is unchanged.
      VKRLabelSetEncryption(&label, N16(in, {1000, 1001, 1002, 1005, 1006, 1007, 1008, 1012, 1013, 1014}), &t);
      if (sel & 4) VKRLabelSetCompression(&label, N16(in, {1, 2}), &t);
      if (sel & 8) VKRLabelUserAdd(&label, "bob", &t);
      // No stop during the round trip: 1000 progress calls pass before one asks to stop.
      s.progressStop = 1000;
      const uint32_t encrypted = sf->Encrypt(file.c_str(), &label, proc, rec, v);
      VKRLabelDestructor(&label, &t);
      if (encrypted) {
        // The file is decrypted through a fresh object, not the one that encrypted it.
        auto back = std::make_unique<CVKRSecureFile>();
        tdVKRVALIDATE d{};
        if (!back->Decrypt(file.c_str(), proc, rec, &d)) Fail("a file just encrypted did not decrypt");
        if (ReadAll(file) != before) Fail("a file did not decrypt to its contents");
      } else if (ReadAll(file) != before) {
        Fail("a refused encryption changed the file");
      }
      break;
    }
    // Call 5 of this group.
    default:
      switch ((sel >> 2) % 3) {
        case 0: sf->IsFileSecure(path.c_str(), v); break;
        case 1: sf->AccessOK(path.c_str(), v); break;
        default: sf->FileIsDevice(path.c_str()); break;
      }
      break;
  }
  // The cause and the byte counters are read after every call, whatever it did.
  tdVKRVALIDATE cause{};
  sf->LastCause(&cause);
  (void)sf->BytesDone();
  (void)sf->TotalBytes();
  st.Check();
}

void CallStream(uint8_t call, Reader& in, Session& s) {
  // Tells PutBack to drain the stream after this input.
  s.streamUsed = true;
  CVKRSecureFile sf;
  const std::string& path = PathField(in);
  switch (call) {
    case 0:
    case 1: {
      Bytes label = RelayedLabel(in);
      // One time in 16 the label is null.
      void* p = in.U8() % 16 ? label.data() : nullptr;
      if (call == 0) sf.VKRSAFEValidateLabel(p, path.c_str());
      else sf.VKRSAFEDecryptInit(p, nullptr, 0, nullptr, 0, path.c_str());
      break;
    }
    case 2:
    case 3: {
      // Ciphertext: the encrypted file's contents or random bytes.
      const uint8_t sel = in.U8();
      Bytes input;
      if (sel & 1) {
        const Bytes& secret = W().secret;
        // A ciphertext slice starts at the offset held in the encrypted file's first four bytes,
        // plus up to 4095, and is cut at the file's end. With bit 0 clear, the bytes come from the
        // input.
        const size_t from = vkr::LoadLE32(secret.data());
        const size_t at = std::min(from + (in.U16() % 4096), secret.size());
        const size_t n = std::min<size_t>(in.U16() % 4096, secret.size() - at);
        input.assign(secret.begin() + static_cast<long>(at), secret.begin() + static_cast<long>(at + n));
      } else {
        input = in.Take(in.U16() % 4096);
      }
      // Capacities lean to 7, 8, 9 and 1024 and stay below 8192.
      const uint32_t capacity = Number(in, 0xFFFF, {7, 8, 9, 1024}) % 8192;
      Output out(capacity);
      auto produced = std::make_unique<uint32_t>();
      // The input pointer is null only when there are no bytes; the produced pointer is null one
      // time in 32.
      const void* ip = input.empty() && (sel & 2) ? nullptr : input.data();
      uint32_t* pp = sel % 32 == 31 ? nullptr : produced.get();
      uint16_t r;
      if (call == 2) r = sf.VKRSAFEDecryptUpdate(ip, static_cast<uint32_t>(input.size()), out.data(), capacity, pp);
      else r = sf.VKRSAFEDecryptFinal(ip, static_cast<uint32_t>(input.size()), out.data(), capacity, pp);
      out.Check();
      // Only a success is held to the capacity.
      if (r == VKRSF_OK && pp && *pp > capacity) Fail("more produced than the capacity");
      break;
    }
    case 5: {
      // The encrypted file through the stream in pieces, with output room
      // of any size: the plaintext comes out whole and in order.
      Bytes label = W().label;
      if (sf.VKRSAFEDecryptInit(label.data(), nullptr, 0, nullptr, 0, path.c_str()) != VKRSF_OK) {
        // Alice (a member) is logged on unless the input changed that.
        if (!s.logonChanged) Fail("the stream refused the encrypted file's own label");
        break;
      }
      const Bytes& secret = W().secret;
      size_t at = vkr::LoadLE32(secret.data());
      Bytes plain;
      auto produced = std::make_unique<uint32_t>();
      // There is at least one update even when no ciphertext is left, and at most 64, so tiny
      // pieces may stop short of the end and skip the final comparison.
      for (int steps = 0; steps < 64 && (at < secret.size() || steps == 0); ++steps) {
        // Pieces of 1 to 3000 bytes, the last cut at the file's end.
        const size_t n = std::min<size_t>(1 + in.U16() % 3000, secret.size() - at);
        // The capacity may be 0, so an update that can produce nothing must still succeed and keep
        // what it owes for later.
        const uint32_t capacity = Number(in, 0xFFFF, {1, 7, 8, 9, 1024}) % 6000;
        Output out(capacity);
        Bytes piece(secret.begin() + static_cast<long>(at), secret.begin() + static_cast<long>(at + n));
        if (sf.VKRSAFEDecryptUpdate(piece.data(), static_cast<uint32_t>(n), out.data(), capacity, produced.get()) !=
            VKRSF_OK)
          Fail("the stream refused an update");
        out.Check();
        if (*produced > capacity) Fail("the stream produced more than the room");
        plain.insert(plain.end(), out.data(), out.data() + *produced);
        at += n;
      }
      // Each final call hands out what the stream still holds; an empty one ends the loop.
      for (int steps = 0; steps < 128; ++steps) {
        // Small rooms first; then room for everything left.
        const uint32_t capacity = steps < 64 ? 1 + Number(in, 0xFFFF, {1, 7, 8, 1024}) % 6000 : 1u << 16;
        Output out(capacity);
        if (sf.VKRSAFEDecryptFinal(nullptr, 0, out.data(), capacity, produced.get()) != VKRSF_OK)
          Fail("the stream refused its final call");
        out.Check();
        if (*produced > capacity) Fail("the stream produced more than the room");
        plain.insert(plain.end(), out.data(), out.data() + *produced);
        if (*produced == 0) break;
      }
      // The comparison is made only when all the ciphertext went in. Then the output must be
      // exactly the 5000 's' bytes, whatever rooms were given. The report gives the output length
      // and how many leading bytes are right.
      if (at >= secret.size() && plain != Bytes(kSecretSize, 's')) {
        size_t same = 0;
        while (same < plain.size() && plain[same] == 's') ++same;
        std::fprintf(stderr, "fuzz_api: %zu bytes out, the first %zu as they were\n", plain.size(), same);
        Fail("the stream did not give the plaintext");
      }
      break;
    }
    default: {
      // Call 4: the driver calls with buffers of sizes near 16, 64 and 261.
      const uint32_t size = Number(in, 0xFFFF, {16, 64, 261}) % 4096;
      Output out(size);
      if (in.U8() & 1) SKReadyToCallVKRSAFE(out.data(), size);
      else SKVKRSAFEComplete(out.data(), size);
      out.Check();
      break;
    }
  }
}

void CallPolicy(uint8_t call, Reader& in, Session& s) {
  Status st(in);
  tdVKRVALIDATE* v = st.get();
  switch (call) {
    case 0: {
      auto c = std::make_unique<tdVKRWSCONFIG>();
      VKRWSConfigGet(in.U8() % 16 ? c.get() : nullptr, v);
      break;
    }
    case 1: {
      // The current configuration with some fields changed.
      auto c = std::make_unique<tdVKRWSCONFIG>(W().config);
      auto* words = reinterpret_cast<uint8_t*>(c.get());
      const uint8_t edits = in.U8() % 6;
      for (uint8_t i = 0; i < edits; ++i) {
        const size_t at = 8 + 2 * (in.U8() % 25);  // the words from 8 to 56
        // Values lean to 360, 2048, 255, 1 and 2.
        const uint16_t value = N16(in, {360, 2048, 255, 1, 2});
        std::memcpy(words + at, &value, 2);
      }
      // One time in eight the text is replaced with raw bytes, with no NUL guaranteed.
      if (in.U8() % 8 == 0) {
        Bytes text = in.Take(sizeof c->szText);
        if (!text.empty()) std::memcpy(c->szText, text.data(), text.size());
      }
      // The timeout is always drawn.
      c->iTimeout = N16(in);
      // The flag is set before the call, so PutBack restores the configuration even after a failed
      // set.
      s.configChanged = true;
      if (in.U8() & 1) VKRWSConfigSet(c.get(), v);
      else VKRWSPasswordSet(c.get(), v);
      break;
    }
    case 2:
    case 3: {
      auto m = Record<tdVKRWSMESSAGE>(in);
      // Numbers lean to 1001 and 1007, the range of the seven messages saved at set-up.
      m->iNumber = N16(in, {1001, 1007});
      // One bit makes iLength agree with the text; the next byte's bit terminates the text at its
      // last byte.
      if (in.U8() & 1) m->iLength = static_cast<uint16_t>(strnlen(m->szText, sizeof m->szText));
      if (in.U8() & 1) m->szText[sizeof m->szText - 1] = 0;
      if (call == 2) {
        VKRWSMessageGet(m.get(), v);
      } else {
        s.messagesChanged = true;
        const size_t n = strnlen(m->szText, sizeof m->szText);
        // Only a message shorter than the buffer is held to read back.
        if (VKRWSMessageSet(m.get(), v) && n < sizeof m->szText) {
          // A stored message of fewer than 256 characters reads back as it was.
          auto back = std::make_unique<tdVKRWSMESSAGE>();
          back->iNumber = m->iNumber;
          tdVKRVALIDATE b{};
          if (!VKRWSMessageGet(back.get(), &b) || back->iLength != n || std::memcmp(back->szText, m->szText, n) != 0)
            Fail("a stored message did not read back");
        }
      }
      break;
    }
    case 4:
    case 5: {
      auto logon = LogonField(in);
      v->iMode = static_cast<uint16_t>(Number(in, 0xFFFF));
      st.before.iMode = v->iMode;
      tdVKRLOGON* lp = in.U8() % 16 ? logon.get() : nullptr;
      if (call == 4) {
        VKRIsOkToUninstall(lp, v);
      } else {
        auto request = std::make_unique<uint16_t>(N16(in, {1}));
        VKRIsOkToChangeBootLock(lp, in.U8() % 16 ? request.get() : nullptr, v);
      }
      break;
    }
    case 6: {
      auto flagged = std::make_unique<uint32_t>();
      // A request makes a key pair: slow, so it comes seldom.
      switch (in.U8() % 17) {
        case 0:
          // The flag makes PutBack cancel the removal again.
          s.bootlockRequested = true;
          VKRRequestBootlockRemove(Number(in, 0xFFFFFFFF), v);
          break;
        case 1:
        case 2:
        case 3: VKRCancelBootlockRemove(v); break;
        default: VKRQueryBootlockRemove(in.U8() % 16 ? flagged.get() : nullptr, v); break;
      }
      break;
    }
    case 7: {
      // Host-window registrations: the window is opaque to the library.
      Bytes junk = in.Take(8);
      // The bytes behind the window pointer are freed when this case ends.
      void* window = in.U8() & 1 ? junk.data() : nullptr;
      const uint16_t id = N16(in);
      switch (in.U8() % 6) {
        case 0: PrepareForScreenLockChanges(window, id); break;
        case 1: PrepareForSecureDirChanges(window, id); break;
        case 2: PrepareForAuditChanges(window, id); break;
        case 3: PrepareForUninstall(window, id); break;
        case 4: ScreenLockConfigurationChange(); break;
        default: ShutdownQdautoForUninstall(); break;
      }
      // Every call of this case ends with a screen-lock registration that has a null window.
      PrepareForScreenLockChanges(nullptr, 0);
      break;
    }
    case 8: {
      Bytes name = TextField(in);
      auto id = std::make_unique<uint8_t[]>(20);
      Bytes b = in.Take(20);
      if (!b.empty()) std::memcpy(id.get(), b.data(), b.size());
      // Half the time, alice's or bob's real identifier replaces the raw bytes.
      if (in.U8() & 1) std::memcpy(id.get(), in.U8() & 1 ? W().aliceId : W().bobId, 20);
      auto record = std::make_unique<uint8_t[]>(VKR_MINI_RECORD_BUFFER);
      const uint8_t sel = in.U8();
      // Bits 0, 1 and 2 of sel each turn one pointer into null.
      VKRWSGetMiniUser(sel & 1 ? nullptr : Ptr(name), sel & 2 ? nullptr : record.get(), v);
      VKRIsUuidDeleted(sel & 4 ? nullptr : id.get());
      break;
    }
    default: {
      // Another logon state for the calls that follow.
      s.logonChanged = true;
      // Half the time a log-off, otherwise a logon with LogonField's credentials.
      if (in.U8() & 1) {
        VKRUserLogoff(v);
      } else {
        auto logon = LogonField(in);
        VKRUserAuthenticate(logon.get(), v);
      }
      break;
    }
  }
  // Calls 4 and 5 skip the caller-word check.
  if (call != 4 && call != 5) st.Check();
}

void CallTransfer(uint8_t call, Reader& in, Session&) {
  Status st(in);
  tdVKRVALIDATE* v = st.get();
  auto t = Record<tdVKRTRANSFER>(in);
  const uint8_t sel = in.U8();
  // One time in four the name is set to bob or ALICE, users the workstation has.
  if (sel % 4 == 0) std::snprintf(t->szName, sizeof t->szName, "%s", sel & 4 ? "bob" : "ALICE");
  t->iClass = N16(in, {VKR_CLASS_SUPER, VKR_CLASS_SECONDARY, VKR_CLASS_INTERNAL});
  t->bAcceptUnsigned = static_cast<uint16_t>(Number(in, 0xFFFF));
  t->lRights = Number(in, 0xFFFFFFFF, {0x100});
  t->bPrivateKey = static_cast<uint16_t>(Number(in, 0xFFFF));
  if (call == 0) {
    Output record(VKR_TRANSFER_RECORD_SIZE);
    // sel 31 mod 32 passes a null transfer record, and 30 a null output.
    VKRUserExport(sel % 32 == 31 ? nullptr : t.get(), sel % 32 == 30 ? nullptr : record.data(), nullptr, v);
    record.Check();
  } else {
    // Bob's real export record, private key included, as made at set-up.
    Bytes record = W().bobRecord;
    record.resize(VKR_TRANSFER_RECORD_SIZE);
    // Under another name the record is no duplicate of bob.
    if (sel & 8) std::memcpy(record.data() + 28, sel & 16 ? "CAROL" : "ALICE", 6);
    const uint8_t edits = in.U8() % 8;
    for (uint8_t i = 0; i < edits; ++i) record[in.U16() % record.size()] = in.U8();
    if (VKRUserImport(sel % 32 == 31 ? nullptr : t.get(), sel % 32 == 30 ? nullptr : record.data(), v)) {
      // Keep the user set as it was: an imported user goes again.
      char name[101] = {};
      std::memcpy(name, record.data() + 28, 100);
      // Every imported user is deleted again unless the name is alice or bob, compared ignoring
      // case.
      if (strcasecmp(name, "alice") != 0 && strcasecmp(name, "bob") != 0) {
        tdVKRVALIDATE d{};
        VKRUserDelete(name, &d);
      }
    }
  }
  st.Check();
}

void CallFolder(uint8_t call, Reader& in, Session& s) {
  Status st(in);
  tdVKRVALIDATE* v = st.get();
  const std::string& folder = FolderField(in);
  // One time in 16 the folder is null.
  const char* fp = in.U8() % 16 ? folder.c_str() : nullptr;
  switch (call) {
    case 0: {
      FileArg f = MakeFile(in, s);
      // Half the time the label is marked as a rule label first.
      if (in.U8() & 1 && f.get()) {
        tdVKRVALIDATE t{};
        VKRLabelSetType(f.get(), VKR_LABEL_RULE, &t);
      }
      VKRFolderWriteRule(fp, f.get(), v);
      break;
    }
    case 1: VKRFolderRemoveRule(fp, v); break;
    case 2:
    case 3: {
      s.progressStop = in.U8() % 4;
      auto result = std::make_unique<tdVKRFOLDERPASS>();
      const uint8_t sel = in.U8();
      VKRFOLDERPROGRESS proc = sel & 1 ? FolderProgress : nullptr;
      // The result record doubles as the callback context, so FolderProgress can ask to stop only
      // when bit 1 is set.
      void* context = sel & 2 ? result.get() : nullptr;
      tdVKRFOLDERPASS* rp = sel & 4 ? result.get() : nullptr;
      if (call == 2) VKRFolderUpdate(fp, N16(in, {1, 2}), proc, context, rp, v);
      else VKRFolderDecrypt(fp, proc, context, rp, v);
      break;
    }
    case 4:
    case 5: {
      // Sizes lean to one, two and ten 261-byte slots and their neighbours, and stay below 16384.
      const uint32_t size = Number(in, 0xFFFFFFFF, {261, 522, 2610}) % 16384;
      Output out(size);
      auto count = std::make_unique<uint16_t>();
      const uint8_t sel = in.U8();
      // sel 15 mod 16 passes a null buffer, and 14 a null count.
      char* bp = sel % 16 == 15 ? nullptr : out.text();
      uint16_t* cp = sel % 16 == 14 ? nullptr : count.get();
      if (call == 4) VKRNeverEncryptGet(bp, size, cp, v);
      else VKRNeverEncryptBuiltIn(bp, size, cp, v);
      out.Check();
      break;
    }
    case 6: {
      // Exactly iCount slots of 261 bytes.
      const uint16_t n = static_cast<uint16_t>(in.U8() % 6);
      // Slots are padded with '*', so a slot the input does not fill has no NUL and is read as 260
      // characters. For example, n 2 with 100 input bytes gives a first slot of 100 input bytes
      // then 161 '*'.
      Bytes patterns = in.Take(size_t{n} * 261);
      patterns.resize(size_t{n} * 261, '*');
      // With a zero count the pointer is null, and an empty list is written.
      VKRNeverEncryptSet(n ? reinterpret_cast<const char*>(patterns.data()) : nullptr, n, v);
      break;
    }
    default: {
      auto restored = std::make_unique<uint32_t>();
      auto finished = std::make_unique<uint32_t>();
      const uint8_t sel = in.U8();
      VKRRecoverFolder(fp, sel & 1 ? restored.get() : nullptr, sel & 2 ? finished.get() : nullptr, v);
      break;
    }
  }
  st.Check();
}

void CallAuto(uint8_t call, Reader& in, Session& s) {
  switch (call) {
    case 0: {
      // 260 bytes is the most QDAUTO_GetKeysteadDirectory writes: at most 259 characters and a
      // NUL.
      Output dir(260);
      QDAUTO_GetKeysteadDirectory(in.U8() % 16 ? dir.text() : nullptr);
      dir.Check();
      (void)QDAUTO_GetRegistryKey();
      break;
    }
    case 1: {
      // The record starts zeroed. On success it holds a new label, which Adopt takes into the live
      // set for PutBack to destroy.
      auto f = std::make_unique<tdVKRFILE>();
      const std::string& folder = FolderField(in);
      if (QDAUTO_ReadDirectoryRule(folder.c_str(), in.U8() % 16 ? f.get() : nullptr)) Adopt(s, f.get());
      break;
    }
    case 2:
      if (in.U8() & 1) QDAUTO_BuildNeverEncryptList();
      else QDAUTO_ShutdownNeverEncryptList();
      break;
    case 3: {
      Bytes path = TextField(in);
      if (in.U8() & 1) QDAUTO_FileOnNeverEncryptList(Ptr(path));
      else QDAUTO_IsFileInUse(Ptr(path));
      break;
    }
    case 4: {
      // Exactly iLength bytes of data and iKeyLength bytes of key.
      const uint16_t length = static_cast<uint16_t>(Number(in, 0xFFFF, {256}) % 8192);
      const uint16_t keyLength = static_cast<uint16_t>(Number(in, 0xFFFF, {5, 16, 256}) % 512);
      // Exactly length bytes, zero past the input's end.
      Bytes data = in.Take(length);
      data.resize(length);
      Bytes key = in.Take(keyLength);
      key.resize(keyLength);
      const uint8_t sel = in.U8();
      // The data pointer is null only with a zero length, and the key pointer only with a zero key
      // length.
      void* dp = length || sel & 1 ? data.data() : nullptr;
      const uint8_t* kp = keyLength || sel & 2 ? key.data() : nullptr;
      // Bits 2 and 3 choose: 0 encrypts, 1 decrypts, and 2 and 3 take the checksum.
      switch (sel >> 2 & 3) {
        case 0: QDAUTO_EncryptRC4(dp, length, kp, keyLength); break;
        case 1: QDAUTO_DecryptRC4(dp, length, kp, keyLength); break;
        default: QDAUTO_Checksum(dp, length); break;
      }
      break;
    }
    default: {
      auto job = Record<tdQDAUTOJOB>(in);
      const std::string& folder = FolderField(in);
      const uint8_t sel = in.U8();
      // With bit 0 set, a real folder is written into the job.
      if (sel & 1) std::snprintf(job->szFolder, sizeof job->szFolder, "%s", folder.c_str());
      job->iChange = N16(in, {1, 2});
      job->bSelfFree = 0;  // the pass must end inside this input
      // Bit 1 calls AfterRuleChange, passing null when bit 2 is clear; otherwise the foreground
      // call gets the real folder.
      if (sel & 2) QDAUTO_UpdateFilesAfterRuleChange(sel & 4 ? job.get() : nullptr);
      else QDAUTO_UpdateFilesInForeground(folder.c_str(), job->iChange);
      break;
    }
  }
}

void CallWipeAudit(uint8_t call, Reader& in, Session& s) {
  switch (call) {
    case 0: {
      const std::string& path = PathField(in);
      const uint16_t mode = N16(in, {VKR_WIPE_ONE_PASS, VKR_WIPE_THREE_PASSES});
      const uint8_t sel = in.U8();
      // Half the time the call without a status record; bit 1 makes the path null in either form.
      if (sel & 1) {
        VKR_WipeFile(sel & 2 ? nullptr : path.c_str(), mode);
      } else {
        Status st(in);
        VKRWipeFile(sel & 2 ? nullptr : path.c_str(), mode, st.get());
        st.Check();
      }
      break;
    }
    case 1: {
      auto event = std::make_unique<tagAuditEvent>();
      Bytes text = TextField(in, 1000);
      event->iEvent = N16(in, {1, 12, 100});
      // The text or a null pointer, half the time each.
      event->pszText = in.U8() & 1 ? Ptr(text) : nullptr;
      event->dwData1 = in.U32();
      event->dwData2 = in.U32();
      // One time in 16 the event is null.
      VKRAuditAdd(in.U8() % 16 ? event.get() : nullptr);
      break;
    }
    case 2:
      // The flag makes PutBack initialise auditing again.
      s.auditChanged = true;
      switch (in.U8() % 4) {
        case 0: InitializeAuditing(); break;
        case 1: AuditConfigurationChange(); break;
        case 2: FlushAuditBuffer(); break;
        default: ShutdownAuditing(); break;
      }
      break;
    default: PurgeOrvaudit(); break;
  }
}

// The Wardfold folder list. Its path buffers hold 261 bytes.
void CallFolderList(uint8_t call, Reader& in, Session&) {
  // A fresh list object per call, so a walk can only be interrupted by another walk within one
  // call.
  CVKRSecureDirectoryList list;
  Status st(in);
  tdVKRVALIDATE* v = st.get();
  const std::string& folder = FolderField(in);
  const uint8_t sel = in.U8();
  // sel 15 mod 16 passes a null folder.
  const char* fp = sel % 16 == 15 ? nullptr : folder.c_str();
  switch (call) {
    case 0: list.Add(fp, v, sel & 1); break;
    case 1: list.Remove(fp, v); break;
    // The rename target is another folder of the set, possibly the same one.
    case 2: list.Rename(fp, FolderField(in).c_str(), v); break;
    case 3:
      // Bits 4 and 5 of sel choose among the three queries.
      switch ((sel >> 4) % 3) {
        case 0: list.IsValid(v); break;
        case 1: list.IsSecure(fp, v); break;
        default: list.DirInSync(fp, v); break;
      }
      break;
    case 4:
      if (sel & 1) list.EncryptTypeChanged(fp, v);
      else list.LabelChanged(fp, v);
      break;
    case 5: {
      // A walk; a second walk on the same object while one runs is refused.
      Output longPath(261);
      Output shortPath(261);
      auto state = std::make_unique<uint16_t>();
      // Up to seven further steps; each takes the form with or without state by its own byte.
      const uint8_t steps = in.U8() % 8;
      bool more = sel & 1 ? list.GetFirst(longPath.text(), shortPath.text(), state.get(), v)
                          : list.GetFirst(longPath.text(), shortPath.text(), v);
      for (uint8_t i = 0; more && i < steps; ++i) {
        more = in.U8() & 1 ? list.GetNext(longPath.text(), shortPath.text(), state.get(), v)
                           : list.GetNext(longPath.text(), shortPath.text(), v);
      }
      longPath.Check();
      shortPath.Check();
      break;
    }
    default: list.CreateSecureDirFile(); break;
  }
  st.Check();
}

// Groups of calls and how many each has.
struct Group {
  void (*run)(uint8_t, Reader&, Session&);
  uint8_t calls;
};
// Each count must equal the number of calls its function handles. An input starts with a group
// byte mod 9 and a call byte mod that count: bytes 5 and 10 give CallFolder call 2,
// VKRFolderUpdate.
constexpr Group kGroups[] = {
    {CallLabel, 28}, {CallSecureFile, 7}, {CallStream, 6},    {CallPolicy, 10},
    {CallTransfer, 2}, {CallFolder, 8},   {CallAuto, 6},      {CallWipeAudit, 4},
    {CallFolderList, 7},
};

// ---- set-up and putting things back --------------------------------------

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as empty.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void MakeScratch(bool withSecret) {
  World& w = W();
  std::error_code ec;
  // The folder is removed and rebuilt each time, so wiped, encrypted or renamed files come back as
  // they were.
  fs::remove_all(w.scratch, ec);
  fs::create_directories(w.scratch + "/sub", ec);
  // Two 130-character components make deep.txt's path longer than 300 characters.
  const std::string deep = w.scratch + "/" + std::string(130, 'd') + "/" + std::string(130, 'e');
  fs::create_directories(deep, ec);
  WriteAll(w.scratch + "/plain.txt", Bytes(300, 'p'));
  WriteAll(w.scratch + "/readonly.txt", Bytes(40, 'r'));
  ::chmod((w.scratch + "/readonly.txt").c_str(), 0444);
  WriteAll(w.scratch + "/sub/inner.txt", Bytes(2000, 'i'));
  WriteAll(w.scratch + "/empty.txt", {});
  WriteAll(deep + "/deep.txt", Bytes(100, 'q'));
  // secret.txt is written only when its encrypted bytes already exist in World.
  if (withSecret) WriteAll(w.scratch + "/secret.txt", w.secret);
}

void LogonAlice() {
  tdVKRVALIDATE v{};
  // A policy changed by the input may ask for a new password: alice is
  // logged on all the same, and the policy is put back next.
  if (!orvfuzz::LogonAlice(&v)) {
    std::fprintf(stderr, "fuzz_api: alice's logon refused: %u/%u/%u\n", v.iReturn, v.iReason, v.iDetail);
    std::abort();
  }
}

void MakeWorld() {
  World& w = W();
  orvfuzz::MakeAliceAndBob("fuzz_api", kAliceRights);
  tdVKRVALIDATE v{};
  if (!VKRGetUuid("alice", w.aliceId, &v) || !VKRGetUuid("bob", w.bobId, &v)) Fail("identifiers");

  tdVKRTRANSFER t{};
  std::strcpy(t.szName, "bob");
  t.bPrivateKey = 1;
  w.bobRecord.assign(VKR_TRANSFER_RECORD_SIZE, 0);
  if (!VKRUserExport(&t, w.bobRecord.data(), nullptr, &v)) Fail("export");

  w.scratch = w.root + "/scratch";
  // secret.txt is left out here; below it is written as plaintext and encrypted in place.
  MakeScratch(false);
  const std::string secret = w.scratch + "/secret.txt";
  WriteAll(secret, Bytes(kSecretSize, 's'));
  {
    tdVKRFILE f{};
    std::snprintf(f.szFileName, sizeof f.szFileName, "%s", secret.c_str());
    f.hFile = -1;
    // A new label with bob added, made while alice is logged on.
    if (!VKRLabelConstructor(&f, &v) || !VKRLabelNew(&f, &v) || !VKRLabelUserAdd(&f, "bob", &v))
      Fail("the label of the encrypted file");
    CVKRSecureFile sf;
    if (!sf.Encrypt(secret.c_str(), &f, nullptr, nullptr, &v)) Fail("encrypt");
    VKRLabelDestructor(&f, &v);
  }
  w.secret = ReadAll(secret);
  // A file shorter than 662 bytes cannot hold the label read next, so set-up stops.
  if (w.secret.size() < 662) Fail("encrypted file");
  const size_t labelLength =
      662 + size_t{vkr::LoadLE16(w.secret.data() + 4)} + vkr::LoadLE16(w.secret.data() + 306);
  w.label.assign(w.secret.begin(), w.secret.begin() + static_cast<long>(labelLength));

  const std::string s = w.scratch + "/";
  const std::string deep = s + std::string(130, 'd') + "/" + std::string(130, 'e');
  // Index 1 is secret.txt; the last entry is an empty path.
  w.paths = {s + "plain.txt",   secret,          s + "readonly.txt", s + "sub",
             s + "missing.txt", s + std::string(300, 'n'), deep + "/deep.txt", w.scratch,
             s + "sub/inner.txt", s + "empty.txt", ""};
  w.folders = {w.scratch, s + "sub", s + "missing", deep, s + std::string(300, 'n')};

  // Auditing on, so that the audit calls reach the log.
  if (!VKRWSConfigGet(&w.config, &v)) Fail("configuration");
  w.config.bAuditing = 1;
  if (!VKRWSConfigSet(&w.config, &v) || !InitializeAuditing()) Fail("auditing");
  {
    CVKRSecureDirectoryList list;
    // The scratch folder is added to the secure directory list.
    if (!list.Add(w.scratch.c_str(), &v, 0)) Fail("the folder list");
  }
  // Read again after those changes, so PutBack restores the configuration as it now stands.
  if (!VKRWSConfigGet(&w.config, &v)) Fail("configuration");
  for (uint16_t i = 0; i < 7; ++i) {
    // Messages 1001 to 1007 are saved for PutBack.
    w.messages[i].iNumber = static_cast<uint16_t>(1001 + i);
    VKRWSMessageGet(&w.messages[i], &v);
  }
  char text[1024] = {};
  // The label text is read with no file record and saved for PutBack.
  VKRLabelGetFileText(nullptr, text, sizeof text, &v);
  w.labelText = text;

  char dir[260] = {};
  if (!QDAUTO_GetKeysteadDirectory(dir)) Fail("product directory");
  w.product = dir;
  // Each list file's bytes, or its absence, are recorded for PutBack.
  for (const char* name : {"SECURDIR.LST", "SECURDIR.BAK", "SECURDIR.LCK", "NEVERENC.DAT"}) {
    const std::string path = w.product + name;
    std::optional<Bytes> bytes;
    if (fs::exists(path)) bytes = ReadAll(path);
    w.productFiles.emplace_back(path, bytes);
  }
  // Rebuilt with the encrypted secret.txt in place.
  MakeScratch(true);
}

void PutBack(Session& s) {
  World& w = W();
  tdVKRVALIDATE v{};
  // Every handle still live is destroyed; a refused one aborts.
  for (void* p : s.live) {
    tdVKRFILE f{};
    f.hFile = -1;
    f.pLabel = p;
    if (!VKRLabelDestructor(&f, &v)) Fail("a live label handle was refused");
    RememberDead(p);
  }
  s.live.clear();
  if (s.streamUsed) {
    // End the stream and take whatever it still keeps.
    CVKRSecureFile sf;
    Bytes out(1 << 16);
    uint32_t produced = 0;
    // Up to 64 final calls with 65536 bytes of room, until one returns nothing.
    for (int i = 0; i < 64; ++i) {
      produced = 0;
      sf.VKRSAFEDecryptFinal(nullptr, 0, out.data(), static_cast<uint32_t>(out.size()), &produced);
      if (produced == 0) break;
    }
  }
  tdVKRUSER me{};
  // Alice is logged on again when the input changed logons, or when she is not the current user
  // for any other reason.
  if (s.logonChanged || !VKRUserGetCurrent(&me, &v) || strcasecmp(me.szName, "alice") != 0) {
    VKRUserLogoff(&v);
    LogonAlice();
  }
  if (s.configChanged) {
    tdVKRWSCONFIG c = w.config;
    if (!VKRWSConfigSet(&c, &v)) Fail("putting the configuration back");
  }
  if (s.messagesChanged) {
    // All seven saved messages are written back.
    for (auto m : w.messages) VKRWSMessageSet(&m, &v);
  }
  if (s.textChanged) VKRLabelSetFileText(nullptr, w.labelText.c_str());
  // Cancels a boot-lock removal this input requested.
  if (s.bootlockRequested) VKRCancelBootlockRemove(&v);
  // A changed configuration may have touched auditing, so it is initialised again.
  if (s.configChanged || s.auditChanged) InitializeAuditing();
  // The log grows with every input: emptied now and then.
  static unsigned inputs = 0;
  if (++inputs % 256 == 0) PurgeOrvaudit();
  // The never-encrypt list is shut down before its file is written back.
  QDAUTO_ShutdownNeverEncryptList();
  // Each product file is rewritten from its saved bytes, or deleted if it did not exist at set-up.
  for (const auto& [path, bytes] : w.productFiles) {
    if (bytes) {
      WriteAll(path, *bytes);
    } else {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  // The scratch folder is rebuilt last.
  MakeScratch(true);
}

// ---- a starting corpus -----------------------------------------------------

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Valid call sequences, written with the field layout above: group, call,
// then the call's fields.
void WriteCorpus(const std::string& dir) {
  // Traced: group 0, call 6 is VKRLabelRead. Byte 1 gives a record. sel 7 gives a terminated name,
  // an open descriptor and a new handle. Path byte 1 picks secret.txt, and status seed 0 zeroes
  // the record.
  const Bytes readSecret = {0, 6, 1, 7, 1, 0};          // a new handle on secret.txt, read its label
  const Bytes info = {0, 4, 1, 0, 1, 0, 0, 1};           // live handle 0: its header
  const Bytes listNames = {0, 21, 1, 0, 1, 0, 0, 5, 0x00, 0x02, 1};
  const Bytes keys = {0, 5, 1, 0, 1, 0, 0, 1};
  const Bytes addBob = {0, 15, 1, 7, 0, 0, 8, 1};        // a new handle on plain.txt, add BOB
  const Bytes writeLabel = {0, 7, 1, 0, 0, 0, 0};
  const Bytes userInfo = {0, 20, 1, 0, 0, 0, 0, 1};
  const Bytes getName = {0, 25, 1, 0, 0, 0, 0, 5, 0x05, 0x01, 1};
  const Bytes setText = {0, 27, 1, 7, 0, 0, 2, 5, 0x05, 0x00, 'h', 'e', 'l', 'l', 'o', 1};
  const Bytes encrypt = {1, 0, 0, 0, 7, 3, 7, 0};        // plain.txt under a new label, with progress
  const Bytes decrypt = {1, 2, 0, 1, 4, 0};              // secret.txt, with an out name
  const Bytes modify = {1, 3, 0, 1, 4, 0, 7, 1};
  const Bytes access = {1, 5, 0, 1, 4, 0};
  const Bytes streamInit = {2, 1, 1, 0, 1};
  const Bytes streamUpdate = {2, 2, 1, 1, 0, 0, 0, 4, 5, 0, 8};
  const Bytes streamFinal = {2, 3, 1, 0, 0, 0, 5, 0, 8};
  const Bytes configGet = {3, 0, 0, 1};
  const Bytes configSet = {3, 1, 0, 1, 19, 3, 1, 0, 1};
  const Bytes messageSet = {3, 3, 0, 6, 0xE9, 0x03, 2, 0, 'h', 'i', 0x43, 1, 1};
  const Bytes messageGet = {3, 2, 0, 6, 0xE9, 0x03, 2, 0, 'h', 'i', 0x43, 0, 0};
  const Bytes uninstall = {3, 4, 0, 0, 0, 1};
  const Bytes bootLock = {3, 5, 0, 0, 1, 0, 1, 1, 1};
  const Bytes miniUser = {3, 8, 0, 0, 0, 0, 0};
  const Bytes logonBob = {3, 9, 0, 1, 3, 9, 0, 0, 1};  // log off, then on as bob
  const Bytes exportBob = {4, 0, 0, 0, 4, 0, 0, 0, 1};
  const Bytes importCarol = {4, 1, 0, 0, 24, 0, 1, 0, 1, 0};
  const Bytes rule = {5, 0, 0, 0, 1, 7, 0, 1};
  const Bytes update = {5, 2, 0, 0, 1, 0, 4, 1};
  const Bytes folderDecrypt = {5, 3, 0, 0, 1, 0, 4};
  const Bytes neverGet = {5, 4, 0, 0, 1, 5, 0x00, 0x10, 0, 0, 0};
  Bytes neverSet = {5, 6, 0, 0, 1, 1, '*', '.', 't', 'm', 'p'};
  // Zero bytes fill the rest of the single 261-byte slot after "*.tmp".
  neverSet.resize(neverSet.size() + 261 - 5, 0);
  const Bytes builtIn = {5, 5, 0, 0, 1, 5, 0x00, 0x10, 0, 0, 0};
  const Bytes recover = {5, 7, 0, 0, 1, 3};
  const Bytes productDir = {6, 0, 1};
  const Bytes readRule = {6, 1, 0, 1};
  const Bytes buildList = {6, 2, 1};
  const Bytes onList = {6, 3, 1, 0, 1};
  const Bytes foreground = {6, 5, 0, 0, 0, 1};
  const Bytes wipe = {7, 0, 0, 0x43, 0, 0};
  const Bytes audit = {7, 2, 0};
  const Bytes auditAdd = {7, 1, 2, 1, 'x', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes purge = {7, 3};
  const Bytes listAdd = {8, 0, 0, 1, 0};
  const Bytes listWalk = {8, 5, 0, 0, 1, 4, 1, 1};
  const Bytes listChanged = {8, 4, 0, 0, 1};
  const Bytes listSync = {8, 3, 0, 0, 0x20};
  Bytes roundTrips;
  // One round-trip call per method number. Status seed 0 and path byte 0 come first. sel is method
  // & 8: 1000 has bit 3 set, so it uses readonly.txt with bob added, and the others without that
  // bit use plain.txt. A progress stop of 0 follows, then selector 5, which makes N16 read the
  // method as a raw 16-bit value.
  for (uint16_t method = 1000; method <= 1014; ++method) {
    const Bytes one = {1, 6, 0, 0, static_cast<uint8_t>(method & 8), 0, 5,
                       static_cast<uint8_t>(method & 0xFF), static_cast<uint8_t>(method >> 8)};
    roundTrips.insert(roundTrips.end(), one.begin(), one.end());
  }
  // Path byte 0 picks plain.txt. Then come three pieces of 17 bytes into rooms of 256, 512 and 768
  // bytes, then 772 bytes into a room of 0. Past the input's end the pieces are single bytes.
  const Bytes streamWhole = {2, 5, 0, 0x10, 0x00, 5, 0x00, 0x01, 0x10, 0x00, 5, 0x00, 0x02,
                             0x10, 0x00, 5, 0x00, 0x03, 3, 3, 3, 3};
  const std::vector<Bytes> seeds = {
      roundTrips,
      streamWhole,
      Cat({readSecret, info, listNames, keys, userInfo, getName}),
      Cat({addBob, writeLabel, readSecret, info}),
      Cat({setText, encrypt, decrypt, modify, access}),
      Cat({streamInit, streamUpdate, streamUpdate, streamFinal, streamFinal}),
      Cat({configGet, configSet, messageSet, messageGet, uninstall, bootLock, miniUser}),
      Cat({exportBob, importCarol}),
      Cat({rule, update, folderDecrypt, recover, readRule, foreground}),
      Cat({neverGet, neverSet, builtIn, buildList, onList, productDir}),
      Cat({audit, auditAdd, purge, wipe}),
      Cat({listAdd, listWalk, listChanged, listSync, rule, update}),
      Cat({logonBob, decrypt, readSecret, info, streamInit, streamUpdate}),
  };
  int i = 0;
  // The seeds are written as seed0, seed1 and so on.
  for (const Bytes& b : seeds) WriteAll(dir + "/seed" + std::to_string(i++), b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The workstation lives in a temporary root kept in World.
  W().root = orvfuzz::UseTemporaryRoot("orvfuzzapi");
  g_trace = std::getenv("ORV_FUZZ_API_TRACE") != nullptr;
  tdVKRVALIDATE status{};
  VKRInit(&status);  // no databases yet
  MakeWorld();
  // In corpus mode the process writes the seeds and exits before any fuzzing.
  if (const char* corpus = std::getenv("ORV_FUZZ_API_CORPUS")) {
    WriteCorpus(corpus);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 65536 bytes are ignored.
  if (size > 65536) return 0;
  Reader in(data, size);
  Session s;
  // Lets the progress callbacks reach this input's session.
  g_session = &s;
  for (size_t n = 0; n < kMaxCalls && in.Left() > 0; ++n) {
    // The group byte is read modulo the table size, so every byte value picks a group.
    const size_t group = in.U8() % std::size(kGroups);
    const uint8_t call = static_cast<uint8_t>(in.U8() % kGroups[group].calls);
    if (g_trace) std::fprintf(stderr, "call %zu.%u\n", group, call);
    kGroups[group].run(call, in, s);
  }
  // Runs after every input, including one whose bytes ran out early.
  PutBack(s);
  g_session = nullptr;
  return 0;
}
