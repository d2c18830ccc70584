/*
 * Reads callers' fixed fields and passwords within bounds, and judges a new password by the
 * workstation policy copied from tdVKRWSCONFIG. It also derives a password's MD5 digest over a
 * zero-padded 256-byte block.
 */
#include "core/accounts/password.h"

#include <cstring>

#include "core/base/exception.h"
#include "core/crypto/md5.h"
#include "core/users/value_types.h"
#include "platform/text_case.h"

namespace vkr {
namespace {
constexpr uint16_t kClassPassword = 26;
}  // namespace

std::string FieldText(const char* field, size_t width) {
  if (!field) return {};
  return std::string(field, strnlen(field, width));
}

void SetFieldText(char* field, size_t width, std::string_view text) {
  std::memset(field, 0, width);
  // A text longer than the field is cut at width, and a text that fills the field leaves no
  // terminator.
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string BoundedPassword(const char* text) {
  if (!text) RaiseValidate(kClassPassword);
  // Reading one character past the limit lets an over-long text be refused rather than silently
  // cut. A 300-character password reads as 256 characters and raises class 26.
  return BoundedPassword(text, kMaxPasswordLength + 1);
}

std::string BoundedPassword(const char* field, size_t width) {
  std::string text = FieldText(field, width);
  if (text.size() > kMaxPasswordLength) RaiseValidate(kClassPassword);
  return text;
}

PasswordPolicy PolicyOf(const tdVKRWSCONFIG& c) {
  PasswordPolicy p;
  p.min_length = c.iMinLen;
  p.case_sensitive = c.bCaseSensitive != 0;
  p.alpha_rule = c.bAlphaRule != 0;
  p.mixed_rule = c.bMixedRule != 0;
  return p;
}

const char* BrokenRule(std::string_view password, const PasswordPolicy& policy) {
  if (password.size() < policy.min_length) return "shorter than the minimum length";
  bool upper = false, lower = false, letter = false, other = false;
  for (char c : password) {
    if (orv::IsUpper(c)) upper = true;
    if (orv::IsLower(c)) lower = true;
    if (orv::IsAlpha(c)) letter = true;
    else other = true;
  }
  if (policy.alpha_rule && !(letter && other)) return "needs a letter and a character that is not a letter";
  if (policy.mixed_rule && !(upper && lower)) return "needs an upper-case and a lower-case letter";
  return nullptr;
}

void CheckPasswordRules(std::string& password, const PasswordPolicy& policy) {
  if (BrokenRule(password, policy)) RaiseValidate(kClassNewPassword);
  if (!policy.case_sensitive) password = orv::ToLower(password);
}

Key16 PasswordDigest(std::string& password, bool case_sensitive, bool* high_chars) {
  if (password.size() > kMaxPasswordLength) RaiseValidate(kClassPassword);
  if (!case_sensitive) password = orv::ToLower(password);
  // A password is at most 255 bytes, so the hashed block always ends with at least one zero byte.
  uint8_t block[kPasswordField] = {};
  bool high = false;
  for (size_t i = 0; i < password.size(); ++i) {
    block[i] = static_cast<uint8_t>(password[i]);
    if (block[i] > 127) high = true;
  }
  if (high_chars) *high_chars = high;
  Key16 digest;
  crypto::Md5::Hash(block, sizeof block, digest.data());
  return digest;
}

}  // namespace vkr
