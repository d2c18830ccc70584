// The SK entry points: one control request each to the file-system driver.
// They take no status record, raise nothing and return 0 (success), 1 (the
// request failed or its output had the wrong size) or 2 (no device).
#include <cstring>
#include <span>

#include "core/base/coding.h"
#include "core/wardfold/driver_client.h"
#include "vkr/vkr.h"

namespace {

using vkr::driver::Code;
using vkr::driver::kFailed;
using vkr::driver::kOk;
using vkr::driver::Request;
using Bytes = std::span<const uint8_t>;

// Views caller memory as bytes without copying. The request reads exactly n bytes from p, so p
// must cover all of them.
Bytes In(const void* p, size_t n) { return {static_cast<const uint8_t*>(p), n}; }

// No input and no output. The result is Request's status unchanged: 0, 1 or 2.
uint32_t Plain(uint32_t n) { return Request(Code(n), {}, {}, nullptr); }

// The value always travels as four little-endian bytes, whatever the host order: 0x01020304 is
// sent as 04 03 02 01.
uint32_t Value(uint32_t n, uint32_t value) {
  uint8_t b[4];
  vkr::StoreLE32(b, value);
  return Request(Code(n), b, {}, nullptr);
}

// Input of `size` bytes, no output. A missing buffer with a size is refused
// rather than read.
uint32_t Input(uint32_t n, const void* in, size_t size) {
  if (!in && size) return kFailed;
  return Request(Code(n), In(in, size), {}, nullptr);
}

// A path sent without its terminator.
uint32_t Path(uint32_t n, const char* path) {
  // A null path is refused before strlen. An empty path sends zero bytes.
  if (!path) return kFailed;
  return Request(Code(n), In(path, std::strlen(path)), {}, nullptr);
}

// Output into the caller's buffer of `size` bytes.
uint32_t Output(uint32_t n, Bytes in, void* out, size_t size, uint32_t* returned = nullptr) {
  // A null buffer is accepted only with size 0, which asks for no output.
  if (!out && size) return kFailed;
  return Request(Code(n), in, {static_cast<uint8_t*>(out), size}, returned);
}

// An out u32: success needs exactly four bytes back. The caller's value is
// written only then, so a caller's preset survives a failed request.
uint32_t OutU32(uint32_t n, Bytes in, uint32_t* out) {
  uint8_t b[4];
  uint32_t got = 0;
  uint32_t r = Request(Code(n), in, b, &got);
  if (r != kOk) return r;
  // The driver may report success and still return two bytes. That counts as failure and leaves
  // *out untouched.
  if (got != 4) return kFailed;
  // With a null out the request is still made and its success reported, but nothing is stored.
  if (out) *out = vkr::LoadLE32(b);
  return kOk;
}

}  // namespace

extern "C" {

// Only 0 or 2: opening either succeeds or finds no device.
VKR_API uint32_t SKOpen(void) { return vkr::driver::Open(); }

// Always succeeds, even with nothing open. A later request reopens the device by itself.
VKR_API uint32_t SKClose(void) {
  vkr::driver::Close();
  return kOk;
}

VKR_API uint32_t SKGetVersion(uint32_t* p) { return OutU32(1, {}, p); }
VKR_API uint32_t SKIsInitialized(uint32_t* p) { return OutU32(2, {}, p); }

VKR_API uint32_t SKInitialize(const uint32_t* pIn, uint32_t* pOut) {
  // pIn is required and pOut is not.
  if (!pIn) return kFailed;
  uint8_t in[4];
  vkr::StoreLE32(in, *pIn);
  uint32_t value = 0;
  uint32_t r = OutU32(3, in, &value);
  if (r != kOk) return r;
  // pOut gets the driver's answer before it is judged, so the caller sees it even when the call
  // then returns 1. An answer of 0 sets *pOut to 0 and returns kFailed; only an answer of 1 gives
  // kOk.
  if (pOut) *pOut = value;
  return value == 1 ? kOk : kFailed;
}

VKR_API uint32_t SKShutdown(void) { return Plain(4); }
VKR_API uint32_t SKSetFileOverride(const char* path) { return Path(5, path); }
VKR_API uint32_t SKResetFileOverride(const char* path) { return Path(6, path); }
VKR_API uint32_t SKDisableKernel(void) { return Plain(7); }
VKR_API uint32_t SKEnableKernel(void) { return Plain(8); }
VKR_API uint32_t SKInitializeWardfoldFolders(void) { return Plain(9); }
// Sends exactly SK_FOLDER_RECORD bytes from record. A null record is refused in Input.
VKR_API uint32_t SKAddWardfoldFolder(const void* record) { return Input(10, record, SK_FOLDER_RECORD); }
VKR_API uint32_t SKRemoveWardfoldFolder(const char* path) { return Path(11, path); }
VKR_API uint32_t SKShutdownWardfoldFolders(void) { return Plain(12); }
VKR_API uint32_t SKDisableProtection(uint32_t v) { return Value(13, v); }
VKR_API uint32_t SKEnableProtection(uint32_t v) { return Value(14, v); }

VKR_API uint32_t SKGetFileStatus(const char* path, uint32_t* p) {
  if (!path) return kFailed;
  // The path goes without its terminator, as in Path, and the status comes back under OutU32's
  // four-byte rule.
  return OutU32(15, In(path, std::strlen(path)), p);
}

VKR_API uint32_t SKDaemonCall(void) { return Plain(16); }
VKR_API uint32_t SKDisableWardfold(void) { return Plain(17); }
VKR_API uint32_t SKEnableWardfold(void) { return Plain(18); }
VKR_API uint32_t SKQueryWardfold(uint32_t* p) { return OutU32(19, {}, p); }
VKR_API uint32_t SKSetWardfoldDelay(uint32_t v) { return Value(20, v); }
VKR_API uint32_t SKForceEncryptAll(void) { return Plain(21); }
VKR_API uint32_t SKStopDaemon(void) { return Plain(22); }
VKR_API uint32_t SKQueryDaemon(uint32_t* p) { return OutU32(23, {}, p); }

VKR_API uint32_t SKQuerySubst(uint32_t drive, char* out) {
  // Only the low byte of drive is sent: 0x143 goes as 0x43.
  const uint8_t in[1] = {static_cast<uint8_t>(drive)};
  uint32_t got = 0;
  uint32_t r = Output(24, in, out, SK_PATH_BUFFER, &got);
  if (r != kOk) return r;
  // Success also needs at least one byte back. An empty answer returns 1, and out may then still
  // hold its earlier contents.
  return got >= 1 ? kOk : kFailed;
}

VKR_API uint32_t SKGetLFN(const char* path, char* out) {
  if (!path) return kFailed;
  // Unlike Path, the input is a fixed SK_PATH_BUFFER bytes read from path rather than its string
  // length, so path must point to that many readable bytes. The count of output bytes is not
  // passed back.
  return Output(25, In(path, SK_PATH_BUFFER), out, SK_PATH_BUFFER);
}

VKR_API uint32_t SKQueryActivity(uint32_t* p) { return OutU32(26, {}, p); }

// The caller's buffer size is not known, so none is offered; only the byte
// count comes back.
VKR_API uint32_t SKGetBootLockLogon(void* out, uint32_t* count) {
  uint32_t got = 0;
  uint32_t r = Output(27, {}, out, 0, &got);
  if (r == kOk && count) *count = got;
  return r;
}

VKR_API uint32_t SKEnumWardfoldFolder(uint32_t inSize, const void* in, void* out, uint32_t outSize) {
  // A null in is refused only when inSize is nonzero. Output applies the same rule to out and
  // outSize.
  if (!in && inSize) return kFailed;
  return Output(28, In(in, inSize), out, outSize);
}

// The never-decrypt table is sent whole: a socket carries bytes, not the
// caller's pointer, so an empty request would hand the driver nothing.
VKR_API uint32_t SKSetNeverDecryptApps(const void* table) { return Input(29, table, SK_NEVER_DECRYPT_TABLE); }
VKR_API uint32_t SKSetNeverEncryptFiles(const void* buffer) { return Input(30, buffer, 0); }
VKR_API uint32_t SKQueryStatus(uint32_t* p) { return OutU32(31, {}, p); }
VKR_API uint32_t SKAddFileObject(const char* path) { return Path(32, path); }

VKR_API uint32_t SKEnumFileObject(const char* path, void* out, uint32_t outSize) {
  if (!path) return kFailed;
  // As in SKGetLFN, path must cover SK_PATH_BUFFER readable bytes. The output count is not
  // returned to the caller.
  return Output(33, In(path, SK_PATH_BUFFER), out, outSize);
}

VKR_API uint32_t SKDisableEncrypt(void) { return Plain(34); }
VKR_API uint32_t SKEnableEncrypt(void) { return Plain(35); }
// The whole record is sent, sizeof tdVKRUSERID bytes. A null id fails in Input.
VKR_API uint32_t SKSetCurrentUser(const tdVKRUSERID* id) { return Input(36, id, sizeof(tdVKRUSERID)); }
VKR_API uint32_t SKReadyToCallVKRSAFE(void* out, uint32_t size) { return Output(37, {}, out, size); }
VKR_API uint32_t SKVKRSAFEComplete(const void* in, uint32_t size) { return Input(38, in, size); }
VKR_API uint32_t SKDisableInput(void) { return Plain(39); }
VKR_API uint32_t SKEnableInput(void) { return Plain(40); }
VKR_API uint32_t SKSetConfig(uint32_t v) { return Value(41, v); }

// The second value is the output buffer; what comes back stays here.
VKR_API uint32_t SKWardfoldScan(uint32_t value, uint32_t scratch) {
  uint8_t in[4], out[4];
  vkr::StoreLE32(in, value);
  vkr::StoreLE32(out, scratch);
  return Output(42, in, out, sizeof out);
}

VKR_API uint32_t SKWardfoldScanComplete(void) { return Plain(43); }
VKR_API uint32_t SKGetReloadFlag(uint32_t* p) { return OutU32(44, {}, p); }
VKR_API uint32_t SKSetReloadFlag(void) { return Plain(45); }

VKR_API uint32_t SKEnableFileAutocrypt(const char* path, uint32_t* p) {
  if (!path) return kFailed;
  // The same fixed-length input rule as SKGetLFN, here with SK_PATH_BUFFER_EX bytes. *p changes
  // only on a full four-byte answer.
  return OutU32(46, In(path, SK_PATH_BUFFER_EX), p);
}
VKR_API uint32_t SKDisableFileAutocrypt(const char* path, uint32_t* p) {
  if (!path) return kFailed;
  return OutU32(47, In(path, SK_PATH_BUFFER_EX), p);
}
VKR_API uint32_t SKGetFileAutocrypt(const char* path, uint32_t* p) {
  if (!path) return kFailed;
  return OutU32(48, In(path, SK_PATH_BUFFER_EX), p);
}
// The path buffer is sent as SK_PATH_BUFFER_EX raw bytes, its terminator and any bytes after it
// included. A null path is refused in Input.
VKR_API uint32_t SKOldDisableProtection(const char* path) { return Input(49, path, SK_PATH_BUFFER_EX); }
VKR_API uint32_t SKOldEnableProtection(const char* path) { return Input(50, path, SK_PATH_BUFFER_EX); }

// Each ReadyTo call fills at most size bytes of out but does not report how many came back. Each
// Complete call sends size bytes from in.
VKR_API uint32_t SKReadyToEncrypt(void* out, uint32_t size) { return Output(51, {}, out, size); }
VKR_API uint32_t SKReadyToDecrypt(void* out, uint32_t size) { return Output(52, {}, out, size); }
VKR_API uint32_t SKReadyToACL(void* out, uint32_t size) { return Output(53, {}, out, size); }
VKR_API uint32_t SKReadyToSecureDir(void* out, uint32_t size) { return Output(54, {}, out, size); }
VKR_API uint32_t SKEncryptComplete(const void* in, uint32_t size) { return Input(55, in, size); }
VKR_API uint32_t SKDecryptComplete(const void* in, uint32_t size) { return Input(56, in, size); }
VKR_API uint32_t SKACLComplete(const void* in, uint32_t size) { return Input(57, in, size); }
VKR_API uint32_t SKDirComplete(const void* in, uint32_t size) { return Input(58, in, size); }
VKR_API uint32_t SKSetProtectDatabase(const void* in, uint32_t size) { return Input(59, in, size); }
VKR_API uint32_t SKShutdownBastion(void) { return Plain(60); }
VKR_API uint32_t SKDisableBastion(void) { return Plain(61); }
VKR_API uint32_t SKEnableBastion(void) { return Plain(62); }
VKR_API uint32_t SKReadyToCallBastion(void* out, uint32_t size) { return Output(63, {}, out, size); }
VKR_API uint32_t SKBastionComplete(const void* in, uint32_t size) { return Input(64, in, size); }
VKR_API uint32_t SKReadyToProtect(void* out, uint32_t size) { return Output(65, {}, out, size); }
VKR_API uint32_t SKProtectComplete(const void* in, uint32_t size) { return Input(66, in, size); }

}  // extern "C"
