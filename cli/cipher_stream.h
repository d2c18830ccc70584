// The library's streaming cipher and digest calls over buffers of any size.
// The calls take at most 65535 bytes at a time; these classes cut larger
// buffers into pieces and write straight into the caller's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vkr/vkr.h"

namespace orvessa {

// What a cipher method needs, as the command line checks it before the
// library sees it.
struct MethodRule {
  uint16_t method;
  size_t key_min, key_max;  // key bytes
  bool iv;                  // an 8-byte IV (CBC methods)
};

// The rule of an available method that encrypts, or nullptr.
const MethodRule* RuleOf(uint16_t method);

// A method by number (1000-1014) or by name ("Blowfish CBC", "blowfish-cbc",
// case and '-'/'_'/' ' ignored). Refuses (UsageError) undefined methods,
// methods that leave data as it is, and methods the library does not offer.
uint16_t ParseMethod(std::string_view text);

std::string MethodName(uint16_t method);

class Cipher {
 public:
  // Output room beyond the input length that Update and Final may need.
  static constexpr size_t kSlack = 64;

  Cipher(uint16_t method, bool encrypt, std::vector<uint8_t> key, std::vector<uint8_t> iv);
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Transforms n bytes; out must hold n + kSlack bytes. Returns the bytes
  // written. A Failure with the library's words when the library refuses.
  size_t Update(const uint8_t* in, size_t n, uint8_t* out);
  // The held-back bytes and padding; out must hold kSlack bytes.
  size_t Final(uint8_t* out);

 private:
  tdVKRCRYPT block_{};
  std::vector<uint8_t> key_;
  std::vector<uint8_t> iv_;
  bool encrypt_;
  bool open_ = false;
};

// A fresh RSA key pair from the library: public key DER (X.509) and private
// key DER (PKCS #8). A Failure with the library's words when it refuses.
void GenerateKeyPair(unsigned bits, std::vector<uint8_t>& public_der, std::vector<uint8_t>& private_der);

class Md5 {
 public:
  Md5();
  void Update(const uint8_t* in, size_t n);
  std::string HexDigest();

 private:
  tdVKRHASH block_{};
};

}  // namespace orvessa
