/*
 * Wraps the library's cipher, digest and key-pair calls for the command-line tool, and holds the
 * table of methods it offers with each one's key lengths and IV need. ParseMethod turns a number
 * or a name into a method and refuses any method without an available rule, so callers can then
 * take RuleOf's result as present. Cipher and Md5 hand input to the library in pieces of at most
 * kPiece bytes, because the library's length fields are 16-bit. A Cipher is used as constructor,
 * any number of Update calls, then one Final; it owns its key and IV, and its destructor ends an
 * unfinished run and zeroes the key.
 */
#include "cli/cipher_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cli/args.h"
#include "cli/status.h"

namespace orvessa {
namespace {

// Largest piece handed to one call: a multiple of the 64-byte digest block
// (and so of the 8-byte cipher block) whose output, with a held-back block
// and padding, still fits the 16-bit capacity.
constexpr size_t kPiece = 65472;

// Each entry holds a method, its shortest and longest key in bytes, and whether it needs an IV;
// methods absent from this table are not offered.
constexpr MethodRule kRules[] = {
    {VKR_METHOD_DES_CBC, 8, 8, true},
    {VKR_METHOD_RC4, 1, 256, false},
    {VKR_METHOD_RC5, 1, 255, true},
    {VKR_METHOD_TRIPLE_DES, 16, 16, true},
    {VKR_METHOD_INTL_RC4, 8, 8, false},
    {VKR_METHOD_INTL_DES, 8, 8, true},
    // The cipher uses at most 72 key bytes and would ignore the rest.
    {VKR_METHOD_BLOWFISH_CBC, 1, 72, true},
};

// Spaces, hyphens and underscores are dropped and the rest is lowercased, so "Blowfish CBC",
// "blowfish-cbc" and "BLOWFISH_CBC" all become "blowfishcbc".
std::string Folded(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// Lists every rule's method as "NUMBER (NAME)" for error messages, whether or not the library
// offers it.
std::string ValidMethods() {
  std::string list;
  for (const MethodRule& r : kRules) {
    if (!list.empty()) list += ", ";
    list += std::to_string(r.method) + " (" + MethodName(r.method) + ")";
  }
  return list;
}

}  // namespace

// A rule is returned only when the library also reports the method as available; a method with no
// rule gives null.
const MethodRule* RuleOf(uint16_t method) {
  for (const MethodRule& r : kRules)
    if (r.method == method) {
      tdVKRMETHODINFO info{};
      VKRMethodInfo(&info, method);
      return info.iAvailable ? &r : nullptr;
    }
  return nullptr;
}

std::string MethodName(uint16_t method) {
  tdVKRMETHODINFO info{};
  VKRMethodInfo(&info, method);
  info.szName[sizeof info.szName - 1] = 0;
  return info.szName;
}

uint16_t ParseMethod(std::string_view text) {
  uint16_t method = 0;
  // Text made only of digits is taken as a number and range-checked; anything else is matched by
  // folded name.
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    method = static_cast<uint16_t>(ParseNumber(text, VKR_METHOD_FILELOCKING, VKR_METHOD_BLOWFISH_CBC, "method"));
  } else {
    std::string want = Folded(text);
    // The loop does not run for text that folds to nothing, so such text reaches the error. If two
    // names fold alike, the later number wins.
    for (uint16_t m = VKR_METHOD_FILELOCKING; m <= VKR_METHOD_BLOWFISH_CBC && !want.empty(); ++m)
      if (Folded(MethodName(m)) == want) method = m;
    if (!method) {
      std::string shown(text.substr(0, 64));
      throw UsageError("method '" + shown + "' is not a cipher method; use one of " + ValidMethods());
    }
  }
  std::string name = std::to_string(method) + " (" + MethodName(method) + ")";
  // These two methods exist but pass data through unchanged, so they are refused before
  // availability is checked.
  if (method == VKR_METHOD_FILELOCKING || method == VKR_METHOD_FASTCRYPT)
    throw UsageError("method " + name + " does not encrypt: it leaves the data as it is; use one of " +
                     ValidMethods());
  if (!RuleOf(method))
    throw UsageError("method " + name + " is not available in this library; use one of " + ValidMethods());
  return method;
}

Cipher::Cipher(uint16_t method, bool encrypt, std::vector<uint8_t> key, std::vector<uint8_t> iv)
    : key_(std::move(key)), iv_(std::move(iv)), encrypt_(encrypt) {
  // block_ points into key_ and iv_, which this object owns, so those pointers stay valid for the
  // Cipher's lifetime.
  block_.iMethod = method;
  block_.iDirection = encrypt ? 1 : 0;
  block_.pKey = key_.data();
  block_.iKeyLength = static_cast<uint16_t>(key_.size());
  block_.pIV = iv_.empty() ? nullptr : iv_.data();
  tdVKRVALIDATE v{};
  if (!VKRCryptoInit(&block_, &v)) FailWith(encrypt ? "cannot start encrypting" : "cannot start decrypting", v);
  // open_ is set only after init has succeeded, so the destructor never finalises a state that was
  // never started.
  open_ = true;
}

Cipher::~Cipher() {
  if (open_) {
    // Ends the library's state after an abandoned run; the output is dropped.
    uint8_t scratch[kSlack];
    // The leftover output goes into a local scratch buffer of kSlack bytes and is discarded.
    block_.pOutput = scratch;
    block_.iOutputCapacity = sizeof scratch;
    block_.iInputLength = 0;
    tdVKRVALIDATE v{};
    VKRCryptoFinal(&block_, &v);
  }
  std::fill(key_.begin(), key_.end(), uint8_t{0});
}

size_t Cipher::Update(const uint8_t* in, size_t n, uint8_t* out) {
  size_t written = 0;
  while (n) {
    // A full kChunk of 1047552 bytes reaches the library as 16 calls of 65472 bytes each.
    size_t piece = std::min(n, kPiece);
    block_.pInput = const_cast<uint8_t*>(in);
    block_.iInputLength = static_cast<uint16_t>(piece);
    block_.pOutput = out + written;
    // The capacity is the piece plus kSlack, clamped to what the 16-bit field can hold.
    block_.iOutputCapacity = static_cast<uint16_t>(std::min<size_t>(piece + kSlack, 65535));
    tdVKRVALIDATE v{};
    if (!VKRCryptoUpdate(&block_, &v)) {
      open_ = false;  // the library ends the state on a failure
      FailWith(encrypt_ ? "encryption failed" : "decryption failed", v);
    }
    // Each piece's output is appended after the output of the previous piece.
    written += block_.iOutputLength;
    in += piece;
    n -= piece;
  }
  return written;
}

size_t Cipher::Final(uint8_t* out) {
  block_.pInput = nullptr;
  block_.iInputLength = 0;
  block_.pOutput = out;
  block_.iOutputCapacity = static_cast<uint16_t>(kSlack);
  tdVKRVALIDATE v{};
  // open_ is cleared before the call, so if Final fails and throws, the destructor does not
  // finalise a second time.
  open_ = false;
  if (!VKRCryptoFinal(&block_, &v)) {
    // A failed decryption gets a message listing the causes the failure can stand for.
    if (!encrypt_)
      throw Failure("decryption failed: " + StatusWords(v) +
                    " (a wrong key, IV or method, or a damaged or cut-off input)");
    FailWith("encryption failed", v);
  }
  return block_.iOutputLength;
}

void GenerateKeyPair(unsigned bits, std::vector<uint8_t>& public_der, std::vector<uint8_t>& private_der) {
  // Room for the largest modulus the library makes (16384 bits).
  public_der.assign(16384, 0);
  // Both capacities fit the 16-bit fields the library takes.
  private_der.assign(32768, 0);
  tdVKRKEYPAIR pair{};
  pair.pPublicBER = public_der.data();
  pair.pPrivateBER = private_der.data();
  pair.iPublicCapacity = static_cast<uint16_t>(public_der.size());
  pair.iPrivateCapacity = static_cast<uint16_t>(private_der.size());
  pair.iModulusBits = static_cast<uint16_t>(bits);
  tdVKRVALIDATE v{};
  if (!VKRGenerateKeyPair(&pair, &v)) FailWith("key generation failed", v);
  // Both vectors shrink to the lengths the library reports it wrote.
  public_der.resize(pair.iPublicLength);
  private_der.resize(pair.iPrivateLength);
}

Md5::Md5() {
  tdVKRVALIDATE v{};
  if (!VKRHashInit(&block_, &v)) FailWith("cannot start the digest", v);
}

void Md5::Update(const uint8_t* in, size_t n) {
  while (n) {
    size_t piece = std::min(n, kPiece);
    block_.pInput = const_cast<uint8_t*>(in);
    block_.iInputLength = static_cast<uint16_t>(piece);
    tdVKRVALIDATE v{};
    if (!VKRHashUpdate(&block_, &v)) FailWith("digest failed", v);
    in += piece;
    n -= piece;
  }
}

std::string Md5::HexDigest() {
  uint8_t digest[16];
  // The library writes the 16-byte digest here and finalises its state.
  block_.pOutput = digest;
  tdVKRVALIDATE v{};
  if (!VKRHashFinal(&block_, &v)) FailWith("digest failed", v);
  return ToHex(digest, sizeof digest);
}

}  // namespace orvessa
