// The streaming cipher calls dispatch by method number to an engine created
// at Init and kept behind the parameter block's cipher handle until Final.
// Each method family registers a factory for its numbers; the entry points
// know none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vkr/vkr.h"

namespace vkr::crypto {

// Reasons carried by RSA (3) failures of the symmetric engines and the text
// encoding. Public-key engines number their own from 100 up.
enum EngineError : uint16_t {
  kErrNoState = 1,        // Update or Final without a successful Init
  kErrKeyLength = 2,      // key missing or of a length the method refuses
  kErrOutputSpace = 3,    // the output capacity cannot take the result
  kErrPadding = 4,        // decrypted padding is not well formed
  kErrInputLength = 5,    // ciphertext is not a whole number of blocks
  kErrEncoding = 6,       // text to decode holds a character outside the alphabet
  kErrNoIv = 7,           // a CBC method without an IV
};

[[noreturn]] void RaiseEngine(uint16_t error);

class CipherEngine {
 public:
  virtual ~CipherEngine() = default;

  // Transforms n input bytes; writes at most capacity bytes at out and
  // returns how many. Throws CVKRException (RSA with an engine error) when it
  // cannot, before writing anything.
  virtual size_t Update(const uint8_t* in, size_t n, uint8_t* out, size_t capacity) = 0;
  // Delivers what is held back and any padding, within capacity.
  virtual size_t Final(uint8_t* out, size_t capacity) = 0;

  // What the block's key handle designates while the engine lives; owned by
  // the engine (freed with it).
  virtual void* KeyState() { return nullptr; }
  // The pending-prefix flag the block mirrors (method 1013).
  virtual bool PrefixPending() const { return false; }
  // False after a Final whose decrypted padding could not have been written
  // by the encrypting side (a lenient method delivers nothing for it).
  virtual bool PaddingSound() const { return true; }
};

// Builds the engine for block.iMethod and block.iDirection from the block's
// key, key length and IV. May change the caller's key bytes where the method
// says so. Throws on a bad key.
using CipherFactory = std::unique_ptr<CipherEngine> (*)(tdVKRCRYPT& block);

// Registers factory for method; a later registration of the same number
// replaces the earlier one. Typically called from a static initialiser of the
// file that implements the method:
//   static const bool registered =
//       (vkr::crypto::RegisterCipherMethod(1003, &MakeRsaPublicEngine), true);
void RegisterCipherMethod(uint16_t method, CipherFactory factory);

// The engine for the block's method; BadMethod (11) when none is registered.
std::unique_ptr<CipherEngine> CreateCipherEngine(tdVKRCRYPT& block);

}  // namespace vkr::crypto
