// The automatic-encryption entry points (QDAUTO_) and the folder calls of
// the command line: each runs one operation of the Wardfold layer.
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "core/labels/label.h"
#include "core/wardfold/bulk_pass.h"
#include "core/wardfold/dir_list_format.h"
#include "core/wardfold/directory_rule.h"
#include "core/wardfold/never_encrypt.h"
#include "core/wardfold/wardfold_host.h"
#include "platform/settings.h"
#include "vkr/vkr.h"

namespace {

using vkr::CVKRLabel;
namespace wf = vkr::wardfold;

// Every vkr::Guard call in this file gets this same catch setting.
constexpr unsigned kCatches = vkr::kCatchStorage;
// Caller texts are read for at most 4096 bytes, so a buffer with no NUL is cut there instead of
// being scanned further; a 5000-byte unterminated name becomes a 4096-byte string.
constexpr size_t kTextLimit = 4096;

// A null pointer raises VKR_BADAREA; callers use this inside a Guard, so the failure reaches the
// caller as that call's status.
std::string Text(const char* p) {
  if (!p) vkr::Raise(VKR_BADAREA);
  return std::string(p, strnlen(p, kTextLimit));
}

// A null record, or a pointer that vkr::IsLiveLabel does not accept, raises VKR_BADAREA before
// anything is dereferenced, so plain bytes in pLabel are never treated as a label.
CVKRLabel& LabelOf(tdVKRFILE* file) {
  if (!file || !vkr::IsLiveLabel(file->pLabel)) vkr::Raise(VKR_BADAREA);
  return *static_cast<CVKRLabel*>(file->pLabel);
}

// The path in the driver's 261-byte path buffer.
std::array<char, SK_PATH_BUFFER_EX> DriverPath(const std::string& path) {
  // The buffer is zero-filled and the copy stops one byte short, so it is always terminated: with
  // 261 bytes, a 300-character path keeps its first 260 characters.
  std::array<char, SK_PATH_BUFFER_EX> b{};
  std::memcpy(b.data(), path.data(), std::min(path.size(), b.size() - 1));
  return b;
}

void FillResult(const wf::PassResult& r, tdVKRFOLDERPASS* out) {
  // A null result pointer means the caller wants no counts; otherwise the record is zeroed first,
  // so fields not copied here read as zero.
  if (!out) return;
  *out = tdVKRFOLDERPASS{};
  out->ulFiles = r.files;
  out->ulInLine = r.inLine;
  out->ulEncrypted = r.encrypted;
  out->ulReencrypted = r.reencrypted;
  out->ulDecrypted = r.decrypted;
  out->ulSkipped = r.skipped;
  out->ulBusy = r.busy;
  out->ulFailed = r.failed;
  out->ullBytes = r.bytes;
  out->bComplete = r.complete ? 1 : 0;
}

// With no callback the pass gets an empty progress function. Otherwise the lambda holds copies of
// the callback and context for the whole pass; a nonzero return from the caller means continue,
// and zero asks the pass to stop.
wf::PassProgress Progress(VKRFOLDERPROGRESS proc, void* context) {
  if (!proc) return {};
  return [proc, context](uint32_t done, uint32_t total) { return proc(context, done, total) != 0; };
}

// The job is taken by value, so a detached thread works on its own copy and the caller's record is
// never written. The last byte of szFolder is forced to NUL, so a record filled to the end still
// gives RunPass a terminated name.
void RunJob(tdQDAUTOJOB job) {
  job.szFolder[sizeof job.szFolder - 1] = '\0';
  tdVKRVALIDATE ignored{};
  // Errors are caught into a local status and dropped, since a background thread has nowhere to
  // report them.
  vkr::Guard(&ignored, kCatches, [&] { wf::RunPass(job.szFolder, job.iChange); });
}

// Copies names into 261-byte slots of the caller's buffer.
void CopyNames(const std::vector<std::string>& names, char* buffer, uint32_t size, uint16_t* count) {
  // A null count raises even when there are no names.
  if (!count) vkr::Raise(VKR_BADAREA);
  const size_t need = names.size() * vkr::neverenc::kNameSize;
  // A 16-bit count cannot hold more than 65535 names. With at least one name, the buffer must
  // exist and hold names times kNameSize bytes: for three 261-byte slots that is 783 bytes, so a
  // size of 782 raises VKR_BADAREA and nothing is written.
  if (names.size() > UINT16_MAX || (need && (!buffer || need > size))) vkr::Raise(VKR_BADAREA);
  // Zeroing the used slots first leaves every name terminated, because each copy stops one byte
  // short of its slot.
  if (need) std::memset(buffer, 0, need);
  for (size_t i = 0; i < names.size(); ++i) {
    std::memcpy(buffer + i * vkr::neverenc::kNameSize, names[i].data(),
                std::min(names[i].size(), vkr::neverenc::kNameSize - 1));
  }
  *count = static_cast<uint16_t>(names.size());
}

}  // namespace

extern "C" {

VKR_API void* QDAUTO_GetRegistryKey(void) {
  // The key is opened on the first call and reused after that, and the mutex keeps two first calls
  // from both opening it. If the open fails, the optional stays empty and the next call tries
  // again.
  static std::optional<orv::SettingsKey> key;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (!key) key = orv::SettingsKey::Open(orv::Hive::kLocalMachine, wf::kProductKey);
  // The pointer refers to static storage, so it stays valid for the life of the process and every
  // caller gets the same object.
  return key ? &*key : nullptr;
}

VKR_API VKRBOOL QDAUTO_GetKeysteadDirectory(char* pszBuffer) {
  // The caller's buffer must hold 260 bytes. A directory of 260 or more characters is refused with
  // an empty string; a shorter one is copied with its NUL.
  if (!pszBuffer) return 0;
  tdVKRVALIDATE ignored{};
  return vkr::Guard(&ignored, kCatches, [&] {
    const std::string dir = wf::ProductDirectory();
    if (dir.size() >= 260) {
      pszBuffer[0] = '\0';
      return false;
    }
    std::memcpy(pszBuffer, dir.c_str(), dir.size() + 1);
    return true;
  });
}

VKR_API VKRBOOL QDAUTO_ReadDirectoryRule(const char* pszFolder, tdVKRFILE* pFile) {
  if (!pszFolder || !pFile) return 0;
  tdVKRVALIDATE v{};
  const std::string path = wf::RulePath(std::string(pszFolder, strnlen(pszFolder, kTextLimit)));
  // The rule's file name must fit szFileName together with its NUL; if it does not, the call fails
  // before the record is touched.
  if (path.size() >= sizeof pFile->szFileName) return 0;
  std::memcpy(pFile->szFileName, path.c_str(), path.size() + 1);
  // The record starts with no descriptor and no label, so the constructor builds a fresh handle
  // instead of taking over what the caller left there.
  pFile->hFile = -1;
  pFile->pLabel = nullptr;
  if (!VKRLabelConstructor(pFile, &v)) return 0;
  auto driverPath = DriverPath(path);
  // Driver protection is lifted only while the rule is read. Guard catches any failure of the
  // read, so protection is enabled again below whether or not the read succeeded.
  SKOldDisableProtection(driverPath.data());
  const bool read = vkr::Guard(&v, kCatches, [&] {
    return wf::ReadRule(std::string(pszFolder, strnlen(pszFolder, kTextLimit)), LabelOf(pFile));
  }) != 0;
  SKOldEnableProtection(driverPath.data());
  // On failure, the handle made above is destroyed again, so a caller that sees 0 owns no label.
  // On success the label stays in pFile->pLabel for the caller to destroy.
  if (!read) {
    VKRLabelDestructor(pFile, &v);
    return 0;
  }
  return 1;
}

VKR_API uint32_t QDAUTO_BuildNeverEncryptList(void) {
  tdVKRVALIDATE ignored{};
  // The caller gets 2 if BuildList throws; otherwise it gets BuildList's own value.
  uint32_t result = 2;
  vkr::Guard(&ignored, kCatches, [&] { result = static_cast<uint32_t>(vkr::neverenc::BuildList()); });
  return result;
}

VKR_API void QDAUTO_ShutdownNeverEncryptList(void) { vkr::neverenc::ShutdownList(); }

VKR_API VKRBOOL QDAUTO_FileOnNeverEncryptList(const char* pszPath) {
  if (!pszPath) return 0;
  tdVKRVALIDATE ignored{};
  return vkr::Guard(&ignored, kCatches,
                    [&] { return vkr::neverenc::FileOnList(std::string_view(pszPath, strnlen(pszPath, kTextLimit))); });
}

VKR_API VKRBOOL QDAUTO_IsFileInUse(const char* pszPath) {
  if (!pszPath) return 0;
  uint32_t open = 0;
  const uint32_t r = SKGetFileStatus(pszPath, &open);
  if (r == SK_OK) return open != 0;
  // Without a driver nothing holds a file open behind the product's back.
  if (r == SK_FAILED) wf::Show(wf::kTextErrorCaption, wf::kTextDriverError);
  return 0;
}

VKR_API VKRBOOL QDAUTO_EncryptRC4(void* pBuffer, uint16_t iLength, const uint8_t* pKey, uint16_t iKeyLength) {
  // A null buffer is allowed only with a zero length. A missing key or a zero key length fails
  // before anything is touched.
  if ((!pBuffer && iLength) || !pKey || !iKeyLength) return 0;
  tdVKRVALIDATE ignored{};
  return vkr::Guard(&ignored, kCatches,
                    [&] { vkr::neverenc::CipherBlock(static_cast<uint8_t*>(pBuffer), iLength, pKey, iKeyLength); });
}

VKR_API VKRBOOL QDAUTO_DecryptRC4(void* pBuffer, uint16_t iLength, const uint8_t* pKey, uint16_t iKeyLength) {
  // Decryption is the very same CipherBlock call as encryption.
  return QDAUTO_EncryptRC4(pBuffer, iLength, pKey, iKeyLength);
}

VKR_API uint16_t QDAUTO_Checksum(const void* pBuffer, uint16_t iLength) {
  // A null buffer yields the starting checksum value whatever iLength says, and nothing is read.
  if (!pBuffer) return vkr::neverenc::kChecksumStart;
  return vkr::neverenc::Checksum(static_cast<const uint8_t*>(pBuffer), iLength);
}

VKR_API VKRBOOL QDAUTO_UpdateFilesInBackground(const char* pszFolder, uint16_t iChange) {
  // Only the two change kinds are accepted; anything else returns 0 before the folder list is
  // touched.
  if (!pszFolder || (iChange != wf::kChangeMethod && iChange != wf::kChangeLabel)) return 0;
  CVKRSecureDirectoryList list;
  tdVKRVALIDATE v{};
  const bool marked = iChange == wf::kChangeMethod ? list.EncryptTypeChanged(pszFolder, &v)
                                                   : list.LabelChanged(pszFolder, &v);
  // The folder must first be marked in the secure directory list; if that fails, no thread is
  // started.
  if (!marked) return 0;
  tdQDAUTOJOB job{};
  // The job is zeroed and at most size minus one bytes are copied, so a folder name that is too
  // long is cut and still terminated.
  std::memcpy(job.szFolder, pszFolder, strnlen(pszFolder, sizeof job.szFolder - 1));
  job.iChange = iChange;
  job.bSelfFree = 1;
  tdVKRVALIDATE ignored{};
  // std::thread throws std::system_error when it cannot start a thread. Guard catches it, the
  // thread error is shown and 0 is returned. Once the thread has started, this call returns before
  // the pass ends.
  const bool started = vkr::Guard(&ignored, kCatches, [&] { std::thread(RunJob, job).detach(); }) != 0;
  if (!started) wf::Show(wf::kTextErrorCaption, wf::kTextThreadError);
  return started;
}

VKR_API VKRBOOL QDAUTO_UpdateFilesInForeground(const char* pszFolder, uint16_t iChange) {
  if (!pszFolder) return 0;
  tdQDAUTOJOB job{};
  std::memcpy(job.szFolder, pszFolder, strnlen(pszFolder, sizeof job.szFolder - 1));
  job.iChange = iChange;
  // The pass runs in the caller's thread and has ended by the time this returns.
  QDAUTO_UpdateFilesAfterRuleChange(&job);
  return 1;
}

VKR_API VKRBOOL QDAUTO_UpdateFilesAfterRuleChange(tdQDAUTOJOB* pJob) {
  // A null job or an unknown change kind returns 0 with no pass. The pass runs synchronously, and
  // its own failures are caught inside RunJob and not reported.
  if (!pJob || (pJob->iChange != wf::kChangeMethod && pJob->iChange != wf::kChangeLabel)) return 0;
  RunJob(*pJob);
  return 1;
}

VKR_API VKRBOOL VKRFolderWriteRule(const char* pszFolder, tdVKRFILE* pRule, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    CVKRLabel& rule = LabelOf(pRule);
    // Only a label whose header type is the rule type can be written as a folder rule; any other
    // raises a validation failure naming the label-type field.
    if (rule.Header().labelType != vkr::labelfmt::kTypeRule) vkr::RaiseValidate(vkr::labelfmt::kFieldLabelType);
    wf::WriteRule(Text(pszFolder), rule);
  });
}

VKR_API VKRBOOL VKRFolderRemoveRule(const char* pszFolder, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { wf::RemoveRule(Text(pszFolder)); });
}

VKR_API VKRBOOL VKRFolderUpdate(const char* pszFolder, uint16_t iChange, VKRFOLDERPROGRESS pProgress,
                                void* pContext, tdVKRFOLDERPASS* pResult, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    // The pass may stop early when the progress callback returns zero; its counts are still
    // written when pResult is given.
    FillResult(wf::RunPass(Text(pszFolder), iChange, Progress(pProgress, pContext)), pResult);
  });
}

VKR_API VKRBOOL VKRFolderDecrypt(const char* pszFolder, VKRFOLDERPROGRESS pProgress, void* pContext,
                                 tdVKRFOLDERPASS* pResult, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    FillResult(wf::DecryptFolder(Text(pszFolder), Progress(pProgress, pContext)), pResult);
  });
}

VKR_API VKRBOOL VKRNeverEncryptGet(char* pBuffer, uint32_t ulSize, uint16_t* pCount, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    std::vector<std::string> names;
    // A list file that cannot be read raises VKR_FILESYS with detail 0.
    if (!vkr::neverenc::ReadNeverEncryptFile(&names)) vkr::Raise(VKR_FILESYS, 0);
    CopyNames(names, pBuffer, ulSize, pCount);
  });
}

VKR_API VKRBOOL VKRNeverEncryptSet(const char* pPatterns, uint16_t iCount, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    // A null pattern buffer is allowed only with a zero count, and that writes an empty list.
    if (!pPatterns && iCount) vkr::Raise(VKR_BADAREA);
    std::vector<std::string> names;
    for (size_t i = 0; i < iCount; ++i) {
      // The caller supplies iCount fixed slots of kNameSize bytes. Each name ends at its first NUL
      // or after kNameSize minus one bytes, so an unterminated slot still gives a bounded name.
      const char* slot = pPatterns + i * vkr::neverenc::kNameSize;
      names.emplace_back(slot, strnlen(slot, vkr::neverenc::kNameSize - 1));
    }
    vkr::neverenc::WriteListFile(vkr::neverenc::kNeverEncryptFile, names);
  });
}

VKR_API VKRBOOL VKRNeverEncryptBuiltIn(char* pBuffer, uint32_t ulSize, uint16_t* pCount, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches,
                    [&] { CopyNames(vkr::neverenc::PatternSet::BuiltIn(), pBuffer, ulSize, pCount); });
}

}  // extern "C"
