/*
 * Builds three 256-entry tables at compile time: an upper-case mapping, a lower-case mapping and a
 * class bit for each byte. Each case question is then answered by a single lookup. The letters are
 * ASCII plus the single-byte code page named below. Other bytes map to themselves and have no
 * class.
 */
#include "platform/text_case.h"

#include <array>

namespace orv {
namespace {

enum : uint8_t { kUpper = 1, kLower = 2, kDigit = 4 };

struct Table {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  std::array<uint8_t, 256> cls{};
};

constexpr void Pair(Table& t, unsigned up, unsigned low) {
  t.upper[low] = static_cast<uint8_t>(up);
  t.lower[up] = static_cast<uint8_t>(low);
  t.cls[up] = kUpper;
  t.cls[low] = kLower;
}

constexpr Table MakeTable() {
  Table t;
  // Identity comes first, so unpaired bytes and the partnerless letters set later convert to
  // themselves.
  for (unsigned i = 0; i < 256; ++i) t.upper[i] = t.lower[i] = static_cast<uint8_t>(i);
  // E.g. 'a' (0x61) pairs with 'A' (0x41).
  for (unsigned c = 'a'; c <= 'z'; ++c) Pair(t, c - 32, c);
  for (unsigned c = '0'; c <= '9'; ++c) t.cls[c] = kDigit;
  // Windows-1252: the letters with a case partner.
  Pair(t, 0x8A, 0x9A);  // S caron
  Pair(t, 0x8C, 0x9C);  // OE ligature
  Pair(t, 0x8E, 0x9E);  // Z caron
  Pair(t, 0x9F, 0xFF);  // Y diaeresis
  for (unsigned c = 0xC0; c <= 0xDE; ++c)
    if (c != 0xD7) Pair(t, c, c + 0x20);  // 0xD7/0xF7 are the multiply and divide signs
  // Letters without a partner: f hook, the ordinal indicators, micro, sharp s.
  for (unsigned c : {0x83u, 0xAAu, 0xB5u, 0xBAu, 0xDFu}) t.cls[c] = kLower;
  return t;
}

constexpr Table kTable = MakeTable();

inline uint8_t U(char c) { return static_cast<uint8_t>(c); }

}  // namespace

char ToUpper(char c) { return static_cast<char>(kTable.upper[U(c)]); }
char ToLower(char c) { return static_cast<char>(kTable.lower[U(c)]); }

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpper(c);
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

bool IsAlpha(char c) { return kTable.cls[U(c)] & (kUpper | kLower); }
bool IsUpper(char c) { return kTable.cls[U(c)] & kUpper; }
bool IsLower(char c) { return kTable.cls[U(c)] & kLower; }
bool IsDigit(char c) { return kTable.cls[U(c)] & kDigit; }
bool IsAlnum(char c) { return kTable.cls[U(c)] & (kUpper | kLower | kDigit); }

// Compares the upper-case mappings as unsigned bytes, so high bytes sort after ASCII. A shorter
// prefix sorts first, e.g. "ab" against "ABc" gives -1.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = kTable.upper[U(a[i])], y = kTable.upper[U(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The size test rules out different lengths before any byte is compared.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace orv
