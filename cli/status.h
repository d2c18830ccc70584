// Failures of the library in words: the text table's message with its code.
#pragma once

#include <string>
#include <string_view>

#include "vkr/vkr.h"

namespace orvessa {

// "NotOpen (The database is not open [code 29, reason 3]" — the library's
// own words, then the numbers.
std::string StatusWords(const tdVKRVALIDATE& v);

// Throws Failure("<what>: <words>").
[[noreturn]] void FailWith(std::string_view what, const tdVKRVALIDATE& v);

// A message for an errno value: "<what>: <strerror>".
[[noreturn]] void FailErrno(std::string_view what, int error);

}  // namespace orvessa
