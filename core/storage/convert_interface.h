// The record converter object: turns records of version 1.6 into version 1.7.
// Created by class identifier; the module that implements it registers the
// class and exports DllGetClassObject.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace vkr {

// {E5D10C45-0674-11D0-A5ED-00C04FD5CABE}
inline constexpr orv::GUID CLSID_VKRConvert = {0xE5D10C45, 0x0674, 0x11D0,
                                               {0xA5, 0xED, 0x00, 0xC0, 0x4F, 0xD5, 0xCA, 0xBE}};
// {D9E25A80-0668-11D0-A5ED-00C04FD5CABE}
inline constexpr orv::GUID IID_IVKRConvert = {0xD9E25A80, 0x0668, 0x11D0,
                                              {0xA5, 0xED, 0x00, 0xC0, 0x4F, 0xD5, 0xCA, 0xBE}};
inline constexpr const char* kVKRConvertProgId = "ORVCONV.VKRCONVERT";

// Record methods: (source size, source record, target size, target record);
// the record file layer passes 8192 for both sizes and a zeroed target.
// Slot order after IUnknown's three is fixed: 3 user, 4 mini-user,
// 5 configuration, 6 delete list, 7 history, 8 all files.
class IVKRConvert : public orv::IUnknown {
 public:
  virtual orv::HRESULT ConvertUserRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                                         uint8_t* target) = 0;
  virtual orv::HRESULT ConvertMiniRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                                         uint8_t* target) = 0;
  virtual orv::HRESULT ConvertConfigRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                                           uint8_t* target) = 0;
  virtual orv::HRESULT ConvertDeleteListRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                                               uint8_t* target) = 0;
  virtual orv::HRESULT ConvertHistoryRecord(uint16_t source_size, const uint8_t* source, uint16_t* target_size,
                                            uint8_t* target) = 0;
  // Converts the five database files in place, keeping the old ones under
  // backup names; the first and third arguments are not used.
  virtual orv::HRESULT ConvertAllFiles(int32_t reserved1, const char* mini_folder, int32_t reserved2,
                                       const char* database_folder) = 0;

 protected:
  ~IVKRConvert() = default;
};

// A whole-set conversion writes records of the current version without a
// signer, since no user's key is at hand. It leaves this value ("1") under
// the library's key when the set it converted is the workstation's own;
// while it is there such records verify, and the first logon of a primary
// or super user signs every record and removes it.
inline constexpr const char* kLibrarySettingsKey = "Software\\Quorvane\\Orvessa\\VKR";
inline constexpr const char* kUnsignedRecordsValue = "UnsignedRecords";

// The converter's own failures.
inline constexpr orv::HRESULT VKRCONV_E_WRONGCLASS = static_cast<orv::HRESULT>(0x80045201u);
inline constexpr orv::HRESULT VKRCONV_E_WRONGMAJOR = static_cast<orv::HRESULT>(0x80045202u);
inline constexpr orv::HRESULT VKRCONV_E_NOTINUSE = static_cast<orv::HRESULT>(0x80045203u);
inline constexpr orv::HRESULT VKRCONV_E_FILE = static_cast<orv::HRESULT>(0x80045204u);
// A record of a version other than 1.6 or 1.7.
inline constexpr orv::HRESULT VKRCONV_E_WRONGMINOR = static_cast<orv::HRESULT>(0x80045205u);
// A record whose lengths do not fit the buffers or the version-1.7 layout.
inline constexpr orv::HRESULT VKRCONV_E_BADLENGTH = static_cast<orv::HRESULT>(0x80045206u);
// A backup of an earlier conversion is in the way; it is never replaced.
inline constexpr orv::HRESULT VKRCONV_E_BACKUPEXISTS = static_cast<orv::HRESULT>(0x80045207u);

}  // namespace vkr
