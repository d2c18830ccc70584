// The library's texts, by number.
#pragma once

#include <cstdint>
#include <string>

namespace vkr {

// The stored text of string `id`, or nullptr when the library has none.
const char* LoadString(uint32_t id);

// The text of a return code (string 2000 + code); empty for codes without one.
std::string ReturnCodeText(uint16_t code);

// The message for a status record: the return code's text, followed for
// Validate (2) by the stored name of the validation class in iReason.
std::string StatusMessage(uint16_t code, uint16_t reason);

}  // namespace vkr
