// The streaming cipher calls for code inside the library: the same steps as
// VKRCryptoInit/Update/Final, throwing CVKRException instead of filling a
// status record.
#pragma once

#include <cstddef>

#include "vkr/vkr.h"

namespace vkr::crypto {

// Creates the engine of b.iMethod behind b.hCipher (nothing for 1000/1007).
void CryptoInit(tdVKRCRYPT& b);
// Transforms b.iInputLength bytes at b.pInput to b.pOutput, writing at most
// capacity bytes; sets and returns b.iOutputLength. A failure destroys the state.
size_t CryptoUpdate(tdVKRCRYPT& b, size_t capacity);
// Flushes held data and padding to b.pOutput within capacity and destroys
// the state, also when it fails.
size_t CryptoFinal(tdVKRCRYPT& b, size_t capacity);
// As CryptoFinal, but padding that the encrypting side cannot have written
// is a failure (RSA with the padding reason) even for the methods whose
// calls pass it over: a whole file must not end short without a word.
size_t CryptoFinalStrict(tdVKRCRYPT& b, size_t capacity);

}  // namespace vkr::crypto
