// The label entry points: each runs one operation of the label object that
// the caller's handle record points to.
#include <cstring>
#include <memory>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/base/wrapper.h"
#include "core/labels/label.h"
#include "core/labels/wipe.h"

namespace {

using vkr::CVKRLabel;

constexpr unsigned kCatches = vkr::kCatchStorage;

// The label object of a handle record; a pointer the library did not hand
// out is refused unread.
CVKRLabel& LabelOf(tdVKRFILE* file) {
  // A null record or a pointer absent from the registry raises BadArea before the cast, so no
  // foreign pointer is ever dereferenced.
  if (!file || !vkr::IsLiveLabel(file->pLabel)) vkr::Raise(VKR_BADAREA);
  return *static_cast<CVKRLabel*>(file->pLabel);
}

std::string FileNameOf(const tdVKRFILE* file) {
  // Bounded by the array size, so a name that fills szFileName with no NUL still yields at most
  // sizeof bytes and nothing past the field is read.
  return std::string(file->szFileName, strnlen(file->szFileName, sizeof file->szFileName));
}

std::string_view Text(const char* text) {
  // A null text raises BadArea; otherwise the view runs up to the NUL.
  if (!text) vkr::Raise(VKR_BADAREA);
  return text;
}

vkr::UserIdentifier IdentifierAt(const uint8_t* p) {
  if (!p) vkr::Raise(VKR_BADAREA);
  vkr::UserIdentifier id;
  // Copies exactly id.size() bytes from the caller's pointer, so it must point to at least that
  // many.
  std::memcpy(id.data(), p, id.size());
  return id;
}

// Copies a text with its NUL into a buffer of `size` bytes, or refuses.
void CopyOut(const std::string& text, char* buffer, size_t size) {
  // Needs room for the NUL as well: a 5-character text needs a size of at least 6, and size 5
  // raises BadArea with nothing written.
  if (!buffer || text.size() + 1 > size) vkr::Raise(VKR_BADAREA);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace

extern "C" {

VKR_API VKRBOOL VKRLabelConstructor(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    if (!pFile) vkr::Raise(VKR_BADAREA);
    // The unique_ptr owns the object until registration succeeds; if RegisterLabel raises, the
    // object is freed and pFile->pLabel stays untouched.
    auto label = std::make_unique<CVKRLabel>();
    vkr::RegisterLabel(label.get());
    // Ownership passes to the record only once the pointer is registered.
    pFile->pLabel = label.release();
  });
}

VKR_API VKRBOOL VKRLabelDestructor(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    if (!pFile) vkr::Raise(VKR_BADAREA);
    // A record without a label succeeds as a no-op, so a second destructor call on the same record
    // does nothing.
    if (!pFile->pLabel) return;
    // LabelOf refuses an unregistered pointer, so a stale or foreign one raises BadArea rather
    // than being deleted.
    CVKRLabel* label = &LabelOf(pFile);
    // Unregistered before the delete, so a freed address is never reported live.
    vkr::UnregisterLabel(label);
    delete label;
    // Cleared so later calls on this record find no label.
    pFile->pLabel = nullptr;
  });
}

VKR_API VKRBOOL VKRLabelNew(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).New(); });
}

VKR_API VKRBOOL VKRLabelResetKey(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).ResetKey(); });
}

VKR_API VKRBOOL VKRLabelInfo(tdVKRFILE* pFile, tdVKRLABELINFO* pInfo, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    CVKRLabel& label = LabelOf(pFile);
    if (!pInfo) vkr::Raise(VKR_BADAREA);
    // Copies the full header, so pInfo must have room for 662 bytes.
    auto header = label.Info();
    std::memcpy(pInfo, header.data(), header.size());
  });
}

VKR_API VKRBOOL VKRLabelKeys(tdVKRFILE* pFile, uint8_t* pKeys, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    CVKRLabel& label = LabelOf(pFile);
    if (!pKeys) vkr::Raise(VKR_BADAREA);
    // 32 bytes, the key followed by the IV; the local copy is zeroed after it is handed out.
    auto keys = label.Keys();
    std::memcpy(pKeys, keys.data(), keys.size());
    std::memset(keys.data(), 0, keys.size());
  });
}

VKR_API VKRBOOL VKRLabelRead(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate) {
  // The name is rebuilt from the record on each call and passed with the record's handle.
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).Read(FileNameOf(pFile), pFile->hFile); });
}

VKR_API VKRBOOL VKRLabelWrite(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).Write(FileNameOf(pFile), pFile->hFile); });
}

VKR_API VKRBOOL VKRLabelSetAutoEncrypt(tdVKRFILE* pFile, uint32_t bAuto, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).SetAutoEncrypt(bAuto); });
}

VKR_API VKRBOOL VKRLabelSetEncryption(tdVKRFILE* pFile, uint16_t iMethod, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).SetEncryption(iMethod); });
}

VKR_API VKRBOOL VKRLabelSetCompression(tdVKRFILE* pFile, uint16_t iCompression, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).SetCompression(iCompression); });
}

VKR_API VKRBOOL VKRLabelSetType(tdVKRFILE* pFile, uint16_t iType, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).SetType(iType); });
}

VKR_API VKRBOOL VKRLabelSetFileDate(tdVKRFILE* pFile, const tdVKRDATE* pDate, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    // Called only to validate the handle; the date itself is checked and not kept.
    LabelOf(pFile);
    if (!pDate) vkr::Raise(VKR_BADAREA);
    // Views the caller's date as 8 bytes, so pDate must point to at least that many.
    CVKRLabel::CheckFileDate(std::span<const uint8_t, 8>(reinterpret_cast<const uint8_t*>(pDate), 8));
  });
}

VKR_API VKRBOOL VKRLabelIsCurrentUserMember(tdVKRFILE* pFile, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).CheckCurrentUserMember(); });
}

VKR_API VKRBOOL VKRLabelIsUserMember(tdVKRFILE* pFile, const char* pszUserName, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).CheckUserMember(Text(pszUserName)); });
}

VKR_API VKRBOOL VKRLabelUserAdd(tdVKRFILE* pFile, const char* pszUserName, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).AddUser(Text(pszUserName)); });
}

VKR_API VKRBOOL VKRLabelUserDelete(tdVKRFILE* pFile, const char* pszUserName, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).DeleteUser(Text(pszUserName)); });
}

VKR_API VKRBOOL VKRLabelUserAddUuid(tdVKRFILE* pFile, const uint8_t* pUuid, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).AddUser(IdentifierAt(pUuid)); });
}

VKR_API VKRBOOL VKRLabelUserDeleteUuid(tdVKRFILE* pFile, const uint8_t* pUuid, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).DeleteUser(IdentifierAt(pUuid)); });
}

VKR_API VKRBOOL VKRLabelUserCount(tdVKRFILE* pFile, uint16_t* pCount, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    CVKRLabel& label = LabelOf(pFile);
    if (!pCount) vkr::Raise(VKR_BADAREA);
    *pCount = label.UserCount();
  });
}

VKR_API VKRBOOL VKRLabelUserInfo(tdVKRFILE* pFile, const char* pszUserName, void* pEntry,
                                 tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] {
    CVKRLabel& label = LabelOf(pFile);
    // The output pointer is tested before the name, so a null entry buffer is reported first.
    if (!pEntry) vkr::Raise(VKR_BADAREA);
    auto record = label.UserInfo(Text(pszUserName));
    // Copies the 42-byte record, so pEntry needs room for that many bytes.
    std::memcpy(pEntry, record.data(), record.size());
  });
}

// iSize is 16-bit, so the size passed on can never exceed 65535.
VKR_API VKRBOOL VKRLabelListNames(tdVKRFILE* pFile, void* pBuffer, uint16_t iSize, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches,
                    [&] { LabelOf(pFile).ListNames(static_cast<uint8_t*>(pBuffer), iSize); });
}

VKR_API VKRBOOL VKRLabelListUuids(tdVKRFILE* pFile, void* pBuffer, uint16_t iSize, tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches,
                    [&] { LabelOf(pFile).ListIdentifiers(static_cast<uint8_t*>(pBuffer), iSize); });
}

// Groups are not kept in labels; the calls stay for their callers.
VKR_API VKRBOOL VKRLabelGroupAdd(tdVKRFILE*, const char*, void*, tdVKRVALIDATE*) { return 1; }
// Both group calls return 1 without reading any argument, pValidate included.
VKR_API VKRBOOL VKRLabelGroupDelete(tdVKRFILE*, const char*, void*, tdVKRVALIDATE*) { return 1; }

VKR_API VKRBOOL VKRLabelSetFileName(tdVKRFILE* pFile, const char* pszName, uint16_t /*iSize*/,
                                    tdVKRVALIDATE* pValidate) {
  // The size argument is ignored; the name's length comes from its NUL.
  return vkr::Guard(pValidate, kCatches, [&] { LabelOf(pFile).SetFileName(Text(pszName)); });
}

VKR_API VKRBOOL VKRLabelGetFileName(tdVKRFILE* pFile, char* pszName, uint16_t iSize, tdVKRVALIDATE* pValidate) {
  // Refused when the name plus its NUL does not fit in iSize bytes.
  return vkr::Guard(pValidate, kCatches, [&] { CopyOut(LabelOf(pFile).FileName(), pszName, iSize); });
}

VKR_API VKRBOOL VKRLabelSetFileText(tdVKRFILE* /*pFile*/, const char* pszText) {
  // No validation record is passed in, so a local zeroed one receives whatever Guard stores and is
  // then discarded.
  tdVKRVALIDATE ignored{};
  // The lambda returns the result of SetWorkstationText.
  return vkr::Guard(&ignored, kCatches, [&] { return CVKRLabel::SetWorkstationText(Text(pszText)); });
}

VKR_API VKRBOOL VKRLabelGetFileText(tdVKRFILE* /*pFile*/, char* pszText, uint16_t iSize,
                                    tdVKRVALIDATE* pValidate) {
  return vkr::Guard(pValidate, kCatches, [&] { CopyOut(CVKRLabel::WorkstationText(), pszText, iSize); });
}

// ---- Secure wipe -----------------------------------------------------------

VKR_API void VKR_WipeFile(const char* pszPath, uint16_t iMode) {
  // Has no result to report, so any failure goes into a discarded local record.
  tdVKRVALIDATE ignored{};
  // A null path is passed on as an empty string instead of being refused.
  vkr::Guard(&ignored, kCatches, [&] { vkr::WipeFile(pszPath ? pszPath : "", iMode); });
}

VKR_API VKRBOOL VKRWipeFile(const char* pszPath, uint16_t iMode, tdVKRVALIDATE* pValidate) {
  // Same as VKR_WipeFile, except that failures are reported through the caller's record.
  return vkr::Guard(pValidate, kCatches, [&] { vkr::WipeFile(pszPath ? pszPath : "", iMode); });
}

}  // extern "C"
