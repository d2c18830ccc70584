/*
 * Converts bytes to and from Base64. Decoding uses a 256-entry table, built at compile time, that
 * maps each character to its 6-bit value or to a skip, pad or reject marker. The decoder packs up
 * to four values into an accumulator and emits up to three bytes per complete group. After a
 * padded group, nothing but blanks is accepted.
 */
#include "core/crypto/base64.h"

#include <array>

namespace vkr::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The markers are negative so they can never clash with the data values 0 to 63.
constexpr int8_t kSkip = -2;
constexpr int8_t kPad = -3;
constexpr int8_t kBad = -1;

constexpr std::array<int8_t, 256> MakeValues() {
  std::array<int8_t, 256> v{};
  for (auto& x : v) x = kBad;
  // The cast to uint8_t keeps the index non-negative wherever char is signed.
  for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  v['\r'] = v['\n'] = v[' '] = v['\t'] = kSkip;
  v['='] = kPad;
  return v;
}
constexpr std::array<int8_t, 256> kValues = MakeValues();

}  // namespace

void Base64Encode(const uint8_t* in, size_t n, char* out) {
  for (; n >= 3; n -= 3, in += 3, out += 4) {
    uint32_t v = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
  }
  if (n) {
    // One leftover byte 0x4D gives v = 0x4D0000, which produces indices 19 and 16 and so the
    // output "TQ==".
    uint32_t v = static_cast<uint32_t>(in[0]) << 16 | (n == 2 ? static_cast<uint32_t>(in[1]) << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;   // characters of the current group
  int pads = 0;   // "=" seen in the current group
  bool ended = false;
  for (char ch : text) {
    int8_t v = kValues[static_cast<uint8_t>(ch)];
    if (v == kSkip) continue;
    // Once a padded group has been flushed, any further non-blank character fails.
    if (v == kBad || ended) return false;
    if (v == kPad) {
      if (have < 2) return false;
      ++pads;
      ++have;
    } else {
      if (pads) return false;  // data after "=" within a group
      acc = acc << 6 | static_cast<uint32_t>(v);
      ++have;
    }
    if (have == 4) {
      int data = 4 - pads;
      // Padding carries no bits, so the data is shifted up to a full 24 bits. For "TQ==", acc =
      // 19<<6|16 = 1232; shifted by 12 it becomes 0x4D0000, and the single byte emitted is 0x4D.
      acc <<= 6 * pads;
      out.push_back(static_cast<uint8_t>(acc >> 16));
      if (data > 2) out.push_back(static_cast<uint8_t>(acc >> 8));
      if (data > 3) out.push_back(static_cast<uint8_t>(acc));
      ended = pads > 0;
      acc = 0;
      have = pads = 0;
    }
  }
  if (have == 1) return false;
  if (have) {
    // An unpadded (or part-padded) last group.
    int data = have - pads;
    if (data < 2) return false;
    // This aligns the partial group the same way. For "TQ" with no padding, data is 2 and the
    // shift is 12, giving the same 0x4D.
    acc <<= 6 * (4 - data);
    out.push_back(static_cast<uint8_t>(acc >> 16));
    if (data > 2) out.push_back(static_cast<uint8_t>(acc >> 8));
  }
  return true;
}

}  // namespace vkr::crypto
