// Base64 (RFC 1521 alphabet, "=" padding, one unbroken line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vkr::crypto {

constexpr size_t Base64EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

// Writes Base64EncodedLength(n) characters to out; no terminator.
void Base64Encode(const uint8_t* in, size_t n, char* out);

// Decodes text, skipping CR, LF, space and tab. A group of four may end in
// "=" or "==" (then nothing but blanks may follow); a final group without
// padding counts as padded. False for a character outside the alphabet, "="
// in the first two places of a group, or a lone character in the last group.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& out);

}  // namespace vkr::crypto
