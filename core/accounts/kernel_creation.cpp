/*
 * Builds a new workstation from an installation record. First every field that can refuse the
 * record is checked into a Plan, before anything changes. Then the directories, configuration and
 * five databases are made, followed by the kernel user, the optional console and one-time-password
 * holders, an optional super user, the primary user, the guest and the listed secondary and
 * key-list users. All of it goes through the installed accounts host, which holds the workstation
 * key, random generator and current user. The kernel is the current user while the others are
 * created and is cleared again on success or failure.
 */
#include "core/accounts/kernel_creation.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/accounts/accounts_host.h"
#include "core/accounts/console.h"
#include "core/accounts/keychain.h"
#include "core/accounts/password.h"
#include "core/accounts/transfer.h"
#include "core/accounts/user_ops.h"
#include "core/accounts/user_store.h"
#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/der.h"
#include "core/crypto/identifiers.h"
#include "core/storage/databases.h"
#include "core/users/builtin_users.h"
#include "platform/text_case.h"

namespace vkr {
namespace {

using namespace install;

// Validate classes raised for a key size outside 360 to 2048 bits and for a history count above
// its maximum.
constexpr uint16_t kClassRsaKeySize = 71;
constexpr uint16_t kClassHistory = 22;
constexpr uint32_t kLabelInfoString = 1503;
// The six messages go to configuration values 1001 to 1006, the first user's upper-cased name to
// 1007.
constexpr uint16_t kFirstMessage = 1001;
constexpr uint16_t kLastLogonValue = 1007;
// Last identifier byte of the console and one-time-password holders; their first fifteen bytes are
// 0x11 and the last four zero.
constexpr uint8_t kConsoleIdLast = 0x22;
constexpr uint8_t kOtpIdLast = 0x33;

uint16_t U16(const uint8_t* r, size_t at) { return LoadLE16(r + at); }
std::string Text(const uint8_t* r, size_t at, size_t width) {
  return FieldText(reinterpret_cast<const char*>(r + at), width);
}

// A public key's BER within its 2048-byte field: its own length, read from
// the outer SEQUENCE, then the strict reader.
Bytes KeyMaterial(const uint8_t* r, size_t at) {
  const uint8_t* p = r + at;
  size_t total = 0;
  // Only a SEQUENCE tag with a short length or a one- or two-byte long length is read; e.g. 30 82
  // 01 0A gives 4 + 266 = 270 bytes.
  if (p[0] == 0x30) {
    if (p[1] < 0x80) total = 2 + p[1];
    else if (p[1] == 0x81) total = 3 + p[2];
    else if (p[1] == 0x82) total = 4 + (size_t{p[2]} << 8 | p[3]);
  }
  // Any other form, or a length beyond the key field, is refused as RSA before the decoder sees
  // it.
  if (total == 0 || total > kKeyField) Raise(VKR_RSA);
  Bytes ber(p, p + total);
  crypto::DecodePublicKeyBer(ber.data(), ber.size());  // raises when it is no key
  return ber;
}

// Each export record in the installation record takes a 4096-byte slot; secondary and key-list
// slots follow each other, slot i at first + i * 4096.
constexpr size_t kExportSlot = 4096;
constexpr uint16_t kMaxImports = 5;

// What the check has read and accepted: the counts, the first user's name and password,
// directories, holder keys, six message texts and the configuration text.
struct Plan {
  std::string first_name;
  uint16_t secondary_count = 0;
  uint16_t key_list_count = 0;
  std::string first_password;
  std::string root, product;
  Bytes console_key, otp_key;
  std::string messages[6];
  std::string config_text;
};

// An export record of the installation record; NotFound (10) with its
// offset as reason when its framing holds no user.
ExportRecordSummary Summary(const uint8_t* r, size_t at) {
  // Any exception from summarising becomes NotFound with the record's offset, so the caller can
  // tell which slot was bad.
  try {
    return SummariseExportRecord(r + at, kExportSlot);
  } catch (const CVKRException&) {
    Raise(VKR_NOTFOUND, static_cast<uint16_t>(at));
  }
}

// Everything that can refuse the record, before anything is touched.
Plan Check(const uint8_t* r) {
  // The record has room for five users of each kind: a larger count would
  // read the fields that follow as export records.
  if (U16(r, kSecondaryCount) > kMaxImports) Raise(VKR_BADCOUNT, kSecondaryCount);
  if (U16(r, kKeyListCount) > kMaxImports) Raise(VKR_BADCOUNT, kKeyListCount);
  // An imported super user must be of the super class, else DupSuper.
  if (U16(r, kImportSuper) && Summary(r, kSuperExport).user_class != VKR_CLASS_SUPER) Raise(VKR_DUPSUPER);
  // Summarised here only to be checked; the name is taken by a second summary below.
  if (U16(r, kImportFirst)) Summary(r, kFirstExport);
  for (uint16_t i = 0; i < U16(r, kSecondaryCount); ++i) Summary(r, kSecondaryExports + i * kExportSlot);
  for (uint16_t i = 0; i < U16(r, kKeyListCount); ++i) Summary(r, kKeyListExports + i * kExportSlot);
  const uint16_t bits = U16(r, kKeySize);
  // e.g. 1024 passes, 359 or 2049 raise Validate 71.
  if (bits < 360 || bits > 2048) RaiseValidate(kClassRsaKeySize);
  if (U16(r, kHistory) > kMaxHistory) RaiseValidate(kClassHistory);
  Plan plan;
  plan.secondary_count = U16(r, kSecondaryCount);
  plan.key_list_count = U16(r, kKeyListCount);
  // An imported first user takes its name from its export record, otherwise the 100-byte name
  // field is read.
  plan.first_name = U16(r, kImportFirst) ? Summary(r, kFirstExport).name
                                         : Text(r, kFirstName, 100);
  CVKRUser probe;
  probe.SetName(plan.first_name);  // Validate 5 when it does not fit
  // A too-long name fails in SetName above, an empty one here.
  if (plan.first_name.empty()) RaiseValidate(kClassUserName);
  plan.first_password = BoundedPassword(reinterpret_cast<const char*>(r + kFirstPassword), 256);
  plan.root = Text(r, kRootDirectory, kTextField);
  plan.product = Text(r, kProductDirectory, kTextField);
  // The holder keys are parsed now, so a bad key refuses the record before any database exists.
  if (U16(r, kCreateConsole)) plan.console_key = KeyMaterial(r, kConsoleKey);
  if (U16(r, kCreateOtp)) plan.otp_key = KeyMaterial(r, kOtpKey);
  for (int i = 0; i < 6; ++i) plan.messages[i] = Text(r, kMessages + i * kMessageSize, kMessageSize);
  plan.config_text = Text(r, kConfigText, kTextField);
  return plan;
}

void ApplyConfiguration(CVKRConfig& config, const uint8_t* r, const Plan& plan) {
  // Starts from a default configuration, so fields the record does not set keep their default
  // values.
  config = CVKRConfig();
  tdVKRWSCONFIG& c = config.Record();
  c.iMinLen = U16(r, kMinLength);
  c.iMaxLife = U16(r, kMaxLife);
  c.iMinLife = U16(r, kMinLife);
  c.iHistory = U16(r, kHistory);
  c.iKeySize = U16(r, kKeySize);
  c.iTimeout = U16(r, kTimeout);
  c.bCaseSensitive = U16(r, kCaseSensitive);
  c.bMixedRule = U16(r, kMixedRule);
  c.bAlphaRule = U16(r, kAlphaRule);
  c.bSwitchH = U16(r, kSwitchH);
  c.bSwitchD = U16(r, kSwitchD);
  c.bAuditing = U16(r, kAuditing);
  // Cut to one byte less than the field, leaving room for its terminating zero.
  SetFieldText(c.szText, sizeof c.szText, plan.config_text.substr(0, sizeof c.szText - 1));
}

// Common part of built-in users: name and description from the built-in strings, the given class,
// created here.
CVKRUser Builtin(BuiltinUserString name, BuiltinUserString description, uint16_t user_class) {
  CVKRUser u;
  u.SetName(BuiltinText(name));
  u.m_description.Set(BuiltinText(description));
  u.m_class.Set(user_class);
  u.m_creation.Set(VKR_CREATED_HERE);
  return u;
}

void CreateKernelUser(AccountsHost& host, const Plan& plan) {
  const tdVKRWSCONFIG& c = host.Configuration().Record();
  CVKRUser kernel = Builtin(kStrKernelName, kStrKernelDescription, VKR_CLASS_INTERNAL);
  kernel.m_dosLoggable.Set(0);
  crypto::MakeUserIdentifier(kernel.Name().c_str(), kernel.m_userId.bytes.data());
  kernel.m_caseSensitive.Set(c.bCaseSensitive ? 1 : 0);
  std::string password = plan.first_password;
  kernel.m_passwordHash = PasswordDigest(password, c.bCaseSensitive != 0);
  // K1 and K2 start equal and random, K3 is the workstation key, K4 is random.
  host.Random().Fill(kernel.m_k1.data(), 16);
  kernel.m_k2 = kernel.m_k1;
  kernel.m_k3 = host.WorkstationKey();
  host.Random().Fill(kernel.m_k4.data(), 16);
  MakeKeyPair(kernel, c.iKeySize, host.Random());
  host.KernelUser() = kernel;  // its own public key wraps its K1
  WrapKeys(kernel, host);
  // Stored again after wrapping so the host holds the wrapped keys as well.
  host.KernelUser() = kernel;
  // The kernel stays the current user for the rest of creation; CreateNewKernel clears it at the
  // end.
  host.SetCurrentUser(kernel, PrivateKeyOf(kernel), PublicKeyOf(kernel));
  SaveUserRecord(kernel);
}

// A disabled internal user with a fixed identifier and only the given public key, not
// DOS-loggable, marked loaded in the host.
void CreateFixedUser(AccountsHost& host, BuiltinUserString name, BuiltinUserString description, uint8_t last,
                     const Bytes& key, CVKRUser& into, uint32_t& loaded) {
  CVKRUser u = Builtin(name, description, VKR_CLASS_INTERNAL);
  u.m_userId.bytes.fill(0);
  std::fill(u.m_userId.bytes.begin(), u.m_userId.bytes.begin() + 15, 0x11);
  u.m_userId.bytes[15] = last;
  u.m_disabled.Set(1);
  u.m_dosLoggable.Set(0);
  u.m_publicKey = key;
  SaveUserRecord(u);
  into = u;
  loaded = 1;
  (void)host;
}

// Installation records come from the installer, not from a workstation
// whose users this one knows: their signatures cannot be checked here.
CVKRUser ImportFromRecord(const uint8_t* record, uint16_t user_class, uint32_t rights, bool require_private_key) {
  ImportRequest request;
  request.user_class = user_class;
  request.accept_unsigned = true;
  request.rights = rights;
  // Set only for the first user, whose key pair is kept.
  request.require_private_key = require_private_key;
  return ImportUser(request, record, kExportSlot);
}

std::string ImportSuperUser(const uint8_t* r) {
  if (!U16(r, kImportSuper)) return {};
  const uint8_t* record = r + kSuperExport;
  // The super user keeps the rights its export record carries; its name is returned so the first
  // user is not saved over it.
  return ImportFromRecord(record, VKR_CLASS_SUPER, SummariseExportRecord(record, kExportSlot).rights, false).Name();
}

CVKRUser CreatePrimary(AccountsHost& host, const uint8_t* r, const Plan& plan) {
  // With console reporting the first user is made case-sensitive and starts in the
  // administrator-reset state.
  const bool console = U16(r, kConsoleReport) != 0;
  CVKRUser user;
  user.SetName(plan.first_name);
  user.m_class.Set(VKR_CLASS_PRIMARY);
  user.m_creation.Set(VKR_CREATED_HERE);
  user.m_dosLoggable.Set(1);
  if (console) user.m_caseSensitive.Set(1);
  // Without a password in the record, the lower-cased user name is the password: "Admin" gets
  // "admin".
  std::string password = plan.first_password.empty() ? orv::ToLower(user.Name()) : plan.first_password;
  try {
    user = AddUserAs(user, password);
  } catch (const CVKRException& e) {
    // The console already holds the first user and it was imported: the
    // workstation is made with that user, who keeps its own password.
    if (e.Code() != VKR_IMPORTEDFIRST) throw;
    // The console switch is set on this path too, before the existing record and its logon keys
    // are loaded.
    if (console) host.Configuration().Record().bConsoleReport = 1;
    ReadUserRecord(user);
    LoadLogonKeys(user);
    return user;
  }
  if (console) host.Configuration().Record().bConsoleReport = 1;
  user.m_adminReset.Set(console ? 1 : 0);
  user.m_disabled.Set(0);
  // Fresh K1 and K2 and the password digest are set after AddUserAs, then the keys are wrapped
  // under them.
  host.Random().Fill(user.m_k1.data(), 16);
  user.m_k2 = user.m_k1;
  user.m_passwordHash = PasswordDigest(password, user.m_caseSensitive.Get() != 0);
  WrapKeys(user, host);
  return user;
}

// The imported first user keeps its key pair; the installation record's
// password opens it, and its keys are wrapped afresh under a new K1.
CVKRUser ImportPrimary(AccountsHost& host, const uint8_t* r, const Plan& plan) {
  // Imported with the record's rights, with its private key required.
  CVKRUser user = ImportFromRecord(r + kFirstExport, VKR_CLASS_PRIMARY, U16(r, kRights), true);
  std::string password = plan.first_password.empty() ? orv::ToLower(user.Name()) : plan.first_password;
  user.m_passwordHash = PasswordDigest(password, user.m_caseSensitive.Get() != 0);
  UnwrapPrivateKey(user);
  // K4 stays the user's own: what the one-time passwords of other
  // workstations were given still opens.
  const Bytes k4 = user.W(12).empty() ? Bytes() : RsaPrivateDecrypt(user.W(12), PrivateKeyOf(user));
  // A recovered K4 of the wrong size, or none at all, is replaced by a random one.
  if (k4.size() == user.m_k4.size()) std::copy(k4.begin(), k4.end(), user.m_k4.begin());
  else host.Random().Fill(user.m_k4.data(), user.m_k4.size());
  user.m_adminReset.Set(1);
  user.m_disabled.Set(0);
  host.Random().Fill(user.m_k1.data(), 16);
  user.m_k2 = user.m_k1;
  user.m_k3 = host.WorkstationKey();
  WrapKeys(user, host);
  return user;
}

void CreateFirstUser(AccountsHost& host, const uint8_t* r, const Plan& plan, const std::string& super_name) {
  CVKRUser user = U16(r, kImportFirst) ? ImportPrimary(host, r, plan) : CreatePrimary(host, r, plan);
  user.m_rights.Set(U16(r, kRights));
  // A first user that is also the imported super user is not saved again.
  if (user.Name() != super_name) SaveUserAndMini(user);
}

// Secondary and key-list users of the installation record; a name that
// exists already is left as it is.
void ImportListedUsers(const uint8_t* r, const Plan& plan) {
  struct Kind {
    size_t first;
    uint16_t count;
    uint16_t user_class;
  };
  // Secondary users come first, then key-list users; both counts were checked to be at most five.
  for (const Kind& kind : {Kind{kSecondaryExports, plan.secondary_count, VKR_CLASS_SECONDARY},
                           Kind{kKeyListExports, plan.key_list_count, VKR_CLASS_KEYLIST}}) {
    for (uint16_t i = 0; i < kind.count; ++i) {
      const uint8_t* record = r + kind.first + size_t{i} * kExportSlot;
      ExportRecordSummary summary = SummariseExportRecord(record, kExportSlot);
      CVKRUser existing;
      existing.SetName(summary.name);
      // Skipping existing names also means a name repeated in the record is imported once.
      if (FindUser(existing)) continue;
      ImportFromRecord(record, kind.user_class, summary.rights, false);
    }
  }
}

void CreateGuest(AccountsHost& host, const uint8_t* r) {
  CVKRUser guest = Builtin(kStrGuestName, kStrGuestDescription, VKR_CLASS_GUEST);
  std::copy(kGuestUuid.begin(), kGuestUuid.end(), guest.m_userId.bytes.begin());
  guest.m_dosLoggable.Set(1);
  guest = AddUserAs(guest, kGuestPassword, true);
  // The guest's password is the workstation's to know: not a state that
  // asks for a change.
  guest.m_adminReset.Set(0);
  const uint16_t logons = U16(r, install::kGuestLogons);
  // Zero logons leaves the guest disabled with the default count; e.g. 3 enables it with 3 logons.
  guest.m_disabled.Set(logons ? 0 : 1);
  guest.m_guestCount.Set(logons ? logons : vkr::kGuestLogons);
  WrapKeys(guest, host);
  SaveUserAndMini(guest);
}

}  // namespace

void CreateNewKernel(const uint8_t* r) {
  if (!r) Raise(VKR_BADAREA);
  AccountsHost& host = Accounts();
  const Plan plan = Check(r);

  // The whole installation record is stirred into the generator before the workstation key is
  // drawn from it.
  host.Random().Stir(r, kSize);
  // The holders count as unloaded until this creation makes them.
  host.ConsoleLoaded() = 0;
  host.HolderLoaded() = 0;
  host.Random().Fill(host.WorkstationKey().data(), 16);

  std::string root, product;
  host.ReadDirectories(root, product);
  // An empty directory in the record keeps the one already stored.
  host.WriteDirectories(plan.root.empty() ? root : plan.root, plan.product.empty() ? product : plan.product);
  host.ReadDirectories(root, product);
  // A missing label string writes an empty text.
  host.WriteLabelInfo(LoadString(kLabelInfoString) ? LoadString(kLabelInfoString) : "");

  ApplyConfiguration(host.Configuration(), r, plan);
  // Any logged-on user is forgotten before the databases are created anew.
  host.ClearCurrentUser();
  host.CreateDatabases();
  try {
    CreateKernelUser(host, plan);
    if (!plan.console_key.empty())
      CreateFixedUser(host, kStrConsoleName, kStrConsoleDescription, kConsoleIdLast, plan.console_key,
                      host.ConsoleUser(), host.ConsoleLoaded());
    if (!plan.otp_key.empty())
      CreateFixedUser(host, kStrOtpName, kStrOtpDescription, kOtpIdLast, plan.otp_key, host.OtpHolder(),
                      host.HolderLoaded());
    const std::string super_name = ImportSuperUser(r);
    CreateFirstUser(host, r, plan, super_name);
    // The outcome is not checked: a console that refuses or is absent does not stop creation.
    ReportPrimaryUser();
    // Saved after the first user, since CreatePrimary may switch console reporting on.
    host.Configuration().SetRecordNumber(kWorkstationConfigRecord);
    host.Configuration().Save();
    for (int i = 0; i < 6; ++i) ConfigDatabase().SetValue(plan.messages[i], static_cast<uint16_t>(kFirstMessage + i));
    ConfigDatabase().SetValue(orv::ToUpper(plan.first_name), kLastLogonValue);
    MiniDatabase().RefreshHeader();
    CreateGuest(host, r);
    ImportListedUsers(r, plan);
    // Reopening lets other writers in, now that all records are written.
    host.ReopenDatabases();
  } catch (...) {
    // On any failure the kernel is logged off before the error passes on.
    host.ClearCurrentUser();
    throw;
  }
  // The installer is not left logged on as the kernel.
  host.ClearCurrentUser();
  // The kernel's private key is cleared from the host's kernel user as well.
  SetPrivateKey(host.KernelUser(), nullptr);
}

}  // namespace vkr
