// One fixed case table (ASCII plus the Windows-1252 letters), independent of
// the process locale: password digests and name keys must not change with
// LANG. The password rules ask the same table for character classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

char ToUpper(char c);
char ToLower(char c);
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

bool IsAlpha(char c);
bool IsUpper(char c);
bool IsLower(char c);
bool IsDigit(char c);
bool IsAlnum(char c);

// Case-insensitive comparison through the same table.
bool EqualsNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace orv
