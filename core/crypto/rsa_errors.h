// Error numbers the public-key engine reports as the reason of RSA (3).
#pragma once

#include <cstdint>

#include "core/base/exception.h"

namespace vkr::crypto {

enum RsaError : uint16_t {
  kRsaBadKey = 301,           // key values out of range or inconsistent
  kRsaBadBer = 302,           // key encoding does not parse
  kRsaBadAlgorithm = 303,     // encoding carries an algorithm that is not RSA
  kRsaInputLength = 304,      // data too long for, or not one block of, the modulus
  kRsaOutputSmall = 305,      // output capacity below what the operation produces
  kRsaBadPadding = 306,       // decrypted block is not of the expected type
  kRsaModulusTooSmall = 307,  // modulus under 12 bytes
  kRsaKeyKind = 308,          // private operation asked of a public key, or no key
  kRsaBadSignature = 309,     // signature does not verify
  kRsaNoRandom = 310,         // no random generator available
  kRsaKeySize = 311,          // requested or encoded modulus length not supported
  kRsaInternal = 312,         // a computed result failed its own check
  kRsaBadState = 313,         // streaming call without a matching Init
  kRsaNotAHandle = 314,       // the key field does not point to a key handle the library made
};

[[noreturn]] inline void RaiseRsa(RsaError e) { vkr::Raise(VKR_RSA, e); }

}  // namespace vkr::crypto
