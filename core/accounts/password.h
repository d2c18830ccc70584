// Passwords: their bounds, the digest that keys the user's key chain and the
// workstation's password rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/users/user.h"
#include "vkr/vkr.h"

namespace vkr {

// A password fills at most the 256-byte block it is digested through, with
// room for a terminator in every field that carries one.
inline constexpr size_t kPasswordField = 256;
inline constexpr size_t kMaxPasswordLength = kPasswordField - 1;

// The text of a fixed field: up to its first NUL, never past the field.
std::string FieldText(const char* field, size_t width);
// Writes text into a fixed field: zero-filled, then the characters.
void SetFieldText(char* field, size_t width, std::string_view text);

// A password from a caller: bounded by kMaxPasswordLength. A longer one (or
// a null pointer) is refused with Validate (2), class 26 CVKRPASSWORD; the
// caller's text is read no further than that bound plus one.
std::string BoundedPassword(const char* text);
std::string BoundedPassword(const char* field, size_t width);

// The workstation policy that a password is judged by.
struct PasswordPolicy {
  uint16_t min_length = 0;
  bool case_sensitive = false;
  bool alpha_rule = false;  // a letter and a non-letter
  bool mixed_rule = false;  // an upper-case and a lower-case letter
};
PasswordPolicy PolicyOf(const tdVKRWSCONFIG& config);

// The first rule the password breaks, or nullptr when it keeps them all.
// The upper-and-lower-case rule is judged on the text as typed, before a
// workstation that is not case-sensitive folds it: folding first would
// reject every password.
const char* BrokenRule(std::string_view password, const PasswordPolicy& policy);
// Raises Validate (2) class 78 CVKRNEWPASSWORD when a rule is broken; then
// folds the text to lower case unless the policy is case-sensitive.
void CheckPasswordRules(std::string& password, const PasswordPolicy& policy);

// MD5 over a 256-byte block holding the password (folded to lower case
// unless case-sensitive) followed by zeros. Sets *high_chars when a
// character is above 127. The text is folded in place.
Key16 PasswordDigest(std::string& password, bool case_sensitive, bool* high_chars = nullptr);

}  // namespace vkr
