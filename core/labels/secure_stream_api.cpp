// The four streaming members of CVKRSecureFile: thin calls into the
// process-wide stream of secure_stream.cpp.
#include <cstring>
#include <string>

#include "core/labels/secure_stream.h"
#include "vkr/vkr.h"

namespace {

// A null path becomes an empty string. Otherwise at most 4096 bytes are taken, so an unterminated
// buffer is read no further than that.
std::string PathOf(const char* path) { return path ? std::string(path, strnlen(path, 4096)) : std::string(); }

}  // namespace

// The relay does not pass the size of its label buffer, so the largest label it may hand over,
// kMaxRelayedLabel, is given as the available size.
uint16_t CVKRSecureFile::VKRSAFEValidateLabel(void* pLabel, const char* pszPath) {
  return vkr::SafeValidateLabel(static_cast<uint8_t*>(pLabel), vkr::kMaxRelayedLabel, PathOf(pszPath));
}

// Only the label, the path and m_bAutomatic reach the stream. The input, output and capacity
// arguments are ignored, so this member never writes output, and ciphertext has to come through
// Update or Final.
uint16_t CVKRSecureFile::VKRSAFEDecryptInit(void* pLabel, const void* /*pInput*/, uint32_t /*ulInput*/,
                                            void* /*pOutput*/, uint32_t /*ulCapacity*/, const char* pszPath) {
  return vkr::SafeDecryptInit(static_cast<uint8_t*>(pLabel), vkr::kMaxRelayedLabel, PathOf(pszPath),
                              m_bAutomatic != 0);
}

uint16_t CVKRSecureFile::VKRSAFEDecryptUpdate(const void* pInput, uint32_t ulInput, void* pOutput,
                                              uint32_t ulCapacity, uint32_t* pulProduced) {
  return vkr::SafeDecryptUpdate(static_cast<const uint8_t*>(pInput), ulInput, static_cast<uint8_t*>(pOutput),
                                ulCapacity, pulProduced);
}

// Called with no input while SafeKept() is non-zero, it only delivers what did not fit before. The
// stream ends once Final has delivered everything.
uint16_t CVKRSecureFile::VKRSAFEDecryptFinal(const void* pInput, uint32_t ulInput, void* pOutput,
                                             uint32_t ulCapacity, uint32_t* pulProduced) {
  return vkr::SafeDecryptFinal(static_cast<const uint8_t*>(pInput), ulInput, static_cast<uint8_t*>(pOutput),
                               ulCapacity, pulProduced);
}
