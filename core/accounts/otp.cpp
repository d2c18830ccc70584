/*
 * Writes and reads the base-32 texts of the one-time-password logon. A challenge is one of the
 * user's key blocks behind a month, day, hour and minute stamp. ChallengeRead, run under a
 * logged-on user, opens that block with the user's K4 and restamps it as a response. ResponseRead
 * takes K1 from the first 16 bytes after the response's stamp, opens the user's private key with
 * it and logs the process on.
 */
#include "core/accounts/otp.h"

#include <cstring>
#include <ctime>

#include "core/accounts/accounts_host.h"
#include "core/accounts/keychain.h"
#include "core/accounts/user_store.h"
#include "core/base/exception.h"
#include "core/crypto/der.h"
#include "core/crypto/wipe.h"
#include "core/storage/databases.h"
#include "platform/clock.h"

namespace vkr {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTUWXYZ";
constexpr size_t kStamp = 4;
constexpr long kResponseLife = 1200;  // seconds

int SymbolValue(char c) {
  for (int i = 0; i < 32; ++i)
    if (kAlphabet[i] == c) return i;
  return -1;
}

std::vector<uint8_t> Stamped(const uint8_t* data, size_t n) {
  orv::LocalTime t = orv::CurrentLocalTime();
  std::vector<uint8_t> out = {static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day),
                              static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute)};
  out.insert(out.end(), data, data + n);
  return out;
}

std::string StampedText(const uint8_t* data, size_t n) {
  std::vector<uint8_t> bytes = Stamped(data, n);
  std::string text = OtpEncode(bytes.data(), bytes.size());
  // Put copies the terminator too, so a text may hold at most 255 characters.
  if (text.size() >= kOtpTextCapacity) Raise(VKR_BADAREA);
  return text;
}

// Seconds the stamp lies in the past (negative: in the future). The year
// and the seconds are today's.
long long StampAge(const uint8_t* stamp) {
  orv::LocalTime now = orv::CurrentLocalTime();
  std::tm tm{};
  tm.tm_year = now.year - 1900;
  tm.tm_mon = stamp[0] - 1;
  tm.tm_mday = stamp[1];
  tm.tm_hour = stamp[2];
  tm.tm_min = stamp[3];
  tm.tm_sec = now.second;
  tm.tm_isdst = -1;
  std::time_t made = std::mktime(&tm);
  return static_cast<long long>(orv::Now()) - static_cast<long long>(made);
}

std::vector<uint8_t> DecodeOrNotFound(std::string_view text, size_t size) {
  auto bytes = OtpDecode(text, size);
  if (!bytes) Raise(VKR_NOTFOUND);
  return *bytes;
}

// The key of a fresh response: 41 when it is too old, NotFound when it is
// too short to carry one.
Key16 ResponseKey(std::string_view text, size_t size) {
  std::vector<uint8_t> data = DecodeOrNotFound(text, size);
  if (data.size() < kStamp) Raise(VKR_NOTFOUND);
  // Age is checked before key length. A 20-byte response stamped 25 minutes ago, which is 1500
  // seconds, raises OTPTIMEOUT even though its key would fit.
  if (StampAge(data.data()) > kResponseLife) Raise(VKR_OTPTIMEOUT);
  if (data.size() < kStamp + 16) Raise(VKR_NOTFOUND);
  Key16 k1;
  std::memcpy(k1.data(), data.data() + kStamp, 16);
  crypto::Wipe(data.data(), data.size());
  return k1;
}

// Opens the private key with K1; a key that does not open it is a wrong
// response, told as a failed logon.
void OpenWithK1(CVKRUser& user, const Key16& k1) {
  try {
    if (user.W(9).empty()) Raise(VKR_NOPRIVATE);
    Bytes ber = Rc4Crypt(user.W(9), k1.data(), k1.size());
    crypto::RsaKeyHandle key = crypto::DecodePrivateKeyBer(ber.data(), ber.size());
    crypto::Wipe(ber.data(), ber.size());
    SetPrivateKey(user, key);
    user.m_k1 = k1;
    // K2 equals K1 unless m_adminReset is set. In that case K2 is decrypted from W(8) with the
    // private key just opened, and the result must be exactly 16 bytes.
    user.m_k2 = user.m_adminReset.Get() ? Key16{} : k1;
    if (user.m_adminReset.Get()) {
      Bytes k2 = RsaPrivateDecrypt(user.W(8), key);
      if (k2.size() != 16) Raise(VKR_NOPRIVATE);
      std::copy(k2.begin(), k2.end(), user.m_k2.begin());
    }
  } catch (const CVKRException&) {
    Raise(VKR_LOGINFAILURE);
  }
}

}  // namespace

std::string OtpEncode(const uint8_t* data, size_t n) {
  std::string out;
  size_t written = 0;
  auto put = [&](unsigned v) {
    out += kAlphabet[v & 31];
    if (++written % 4 == 0) out += ' ';
  };
  size_t i = 0;
  for (; i + 5 <= n; i += 5) {
    uint64_t g = 0;
    for (int k = 0; k < 5; ++k) g = (g << 8) | data[i + k];
    for (int s = 7; s >= 0; --s) put(static_cast<unsigned>(g >> (5 * s)));
  }
  size_t r = n - i;
  if (r) {
    uint64_t g = 0;
    for (size_t k = 0; k < 5; ++k) g = (g << 8) | (k < r ? data[i + k] : 0);
    // A tail of 1, 2, or 3 to 4 bytes gets 2, 5 or 8 symbols from its zero-padded five-byte group,
    // then ';' and its byte count. Seven bytes, for example, give 8 + 5 symbols and ';2'.
    const int symbols = r == 1 ? 2 : r == 2 ? 5 : 8;
    for (int s = 0; s < symbols; ++s) put(static_cast<unsigned>(g >> (5 * (7 - s))));
    out += ';';
    out += static_cast<char>('0' + r);
  }
  return out;
}

std::optional<std::vector<uint8_t>> OtpDecode(std::string_view text, size_t capacity) {
  std::vector<uint8_t> out;
  uint64_t group = 0;
  int in_group = 0;
  size_t groups = 0;
  int correction = 0;
  auto flush = [&]() -> bool {
    if (in_group == 0) return true;
    // Left-aligning a short group turns its missing symbols into zero bits, which the count from
    // ';' trims afterwards.
    group <<= 5 * (8 - in_group);
    for (int k = 4; k >= 0; --k) out.push_back(static_cast<uint8_t>(group >> (8 * k)));
    group = 0;
    in_group = 0;
    ++groups;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') break;
    if (c == ' ') continue;
    if (c == ';') {
      if (i + 1 >= text.size() || text[i + 1] < '0' || text[i + 1] > '9') return std::nullopt;
      // The final flush yields five bytes for the tail, so the length is groups * 5 + digit - 5.
      // For 13 symbols and ';2' that is 2 * 5 + 2 - 5 = 7.
      correction = text[i + 1] - '0' - 5;
      break;
    }
    int v = SymbolValue(c);
    if (v < 0) return std::nullopt;
    group = (group << 5) | static_cast<unsigned>(v);
    if (++in_group == 8) flush();
    // Stops a long text early. The five bytes of slack allow for padding that the correction trims
    // before the exact check below.
    if (out.size() > capacity + 5) return std::nullopt;
  }
  flush();
  long long count = static_cast<long long>(groups) * 5 + correction;
  if (count < 0 || static_cast<size_t>(count) > out.size()) return std::nullopt;
  out.resize(static_cast<size_t>(count));
  if (out.size() > capacity) return std::nullopt;
  return out;
}

std::string ChallengeWrite(const std::string& user_name, bool use_w11) {
  CVKRUser user;
  user.SetName(user_name);
  ReadUserRecord(user);
  const Bytes& block = use_w11 ? user.W(11) : user.W(4);
  // An empty W(11) is reported as BADAREA and an empty W(4) as NOENCRYPT. No logon is needed to
  // write a challenge.
  if (use_w11 && block.empty()) Raise(VKR_BADAREA);
  if (block.empty()) Raise(VKR_NOENCRYPT);
  return StampedText(block.data(), block.size());
}

std::string ChallengeRead(std::string_view challenge, size_t size) {
  AccountsHost& host = Accounts();
  RequireLogon(host);
  std::vector<uint8_t> data = DecodeOrNotFound(challenge, size);
  if (data.size() < kStamp) Raise(VKR_NOTFOUND);
  const Key16& k4 = host.CurrentUser().m_k4;
  // The challenge's stamp is dropped. The response gets a fresh one from StampedText, and that is
  // the stamp ResponseKey times.
  Bytes opened = Rc4Crypt(Bytes(data.begin() + kStamp, data.end()), k4.data(), k4.size());
  std::string text = StampedText(opened.data(), opened.size());
  crypto::Wipe(opened.data(), opened.size());
  return text;
}

void ResponseRead(const std::string& user_name, std::string_view response, size_t size) {
  AccountsHost& host = Accounts();
  // The text is checked first, so a stale or malformed response fails even when the process is
  // already logged on.
  Key16 k1 = ResponseKey(response, size);
  if (host.LoggedOn()) Raise(VKR_NORELOGON);
  CVKRUser user;
  user.SetName(user_name);
  ReadUserRecord(user);
  if (!LoadLogonKeys(user)) Raise(VKR_NOTFOUND);
  OpenWithK1(user, k1);
  // This is checked only after the key opens, so a wrong response for a disabled user still
  // reports LOGINFAILURE.
  if (user.m_disabled.Get()) Raise(VKR_USERDISABLE);
  LoadKernelUser(host);
  UnwrapSessionKeys(user, host);
  LoadBuiltinUsers(host);
  host.SetCurrentUser(user, PrivateKeyOf(user), PublicKeyOf(user));
  try {
    user.m_lastLogon = CVKRDate::Now();
    SaveUserAndMini(user);
    // The user is set again so the host's copy carries the new last-logon date. If saving fails,
    // the logon is undone and the error is rethrown.
    host.SetCurrentUser(user, PrivateKeyOf(user), PublicKeyOf(user));
  } catch (...) {
    host.ClearCurrentUser();
    throw;
  }
}

void CheckOtpLogonText(const CVKRUser& stored, std::string_view response) {
  Key16 k1 = ResponseKey(response, kOtpTextRead);
  // OpenWithK1 fills key fields of the user it is given, so it works on a copy and the caller's
  // record is left unchanged.
  CVKRUser user = stored;
  OpenWithK1(user, k1);
}

}  // namespace vkr
