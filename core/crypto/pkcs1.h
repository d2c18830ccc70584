// PKCS #1 version 1.5 block formatting (block types 01 and 02) and the MD5
// DigestInfo of signatures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/crypto/random_source.h"

namespace vkr::crypto {

// Data of at most k - 11 bytes; otherwise RSA (3) kRsaInputLength.
std::vector<uint8_t> PadBlockType1(const uint8_t* data, size_t len, size_t k);
std::vector<uint8_t> PadBlockType2(const uint8_t* data, size_t len, size_t k, RandomSource& rng);

// The data of a block of the given type (1 or 2), or false when the block is
// not of that form (leading 00, type byte, at least 8 padding bytes, 00).
// CONSTANT-TIME for type 2: the scan does not branch on the block contents.
bool UnpadBlock(const std::vector<uint8_t>& block, int type, std::vector<uint8_t>* data);

// DER DigestInfo { md5, NULL, OCTET STRING digest } (34 bytes).
std::vector<uint8_t> Md5DigestInfo(const uint8_t digest[16]);

}  // namespace vkr::crypto
