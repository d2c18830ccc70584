/*
 * Keeps all of the library's numbered texts in one compile-time table and looks them up by binary
 * search. Texts are grouped by number range: return-code texts sit at 2000 plus the code and
 * validation-class names at 3000 plus the class number. ReturnCodeText and StatusMessage therefore
 * reach them by addition before calling LoadString. The compile-time sortedness check is what
 * makes the binary search in LoadString valid.
 */
#include "core/base/strings.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "vkr/vkr.h"

namespace vkr {
namespace {

// Pairs a number with a string literal. The literal has static storage, so LoadString can hand out
// the pointer with no copy, and callers never own or free it.
struct Entry {
  uint32_t id;
  const char* text;
};

// Sorted by number. Texts are stored exactly as callers see them, blanks and
// all; some descriptions lack their closing parenthesis on purpose.
constexpr Entry kStrings[] = {
    {1000, "VKR.INI"},
    {1001, "Location"},
    {1002, "Database "},
    // Built-in users: names, then descriptions.
    {1100, "VKR_CONSOLE"},
    {1101, "VKR_KERNEL"},
    {1102, "GUEST"},
    {1103, "VKR_OTP"},
    {1200, "Keeps track of user information for the main console"},
    {1201, "Keeps track of user information for this workstation (or kernel)"},
    {1202, "Guest user to allow for guest logons"},
    {1203, "Holder for the one time password"},
    // Cipher method names.
    {1400, "File Locking"},
    {1401, "DES CBC mode"},
    {1402, "RC4"},
    {1403, "RSA Public key"},
    {1404, "RSA Private Key"},
    {1405, "RC5"},
    {1406, "Blowfish"},
    {1407, "FastCrypt"},
    {1408, "Triple DES"},
    {1409, "Skipjack"},
    {1410, "DES on Token"},
    {1411, "TripleDES on Token"},
    {1412, "International RC4"},
    {1413, "International DES"},
    {1414, "Blowfish CBC"},
    {1502, "Quorvane DEVOZA"},
    {1503, "Use Orvessa Explorer Extensions to decrypt this file."},
    // Return codes.
    {2000, "OK (no error - Why was this built then?"},
    {2001, "Unknown (Unknown Error"},
    {2002, "Validate (Validation failed for class "},
    {2003, "RSA (A RSA routine returned an error"},
    {2004, "ODBC (The ODBC driver returned an error"},
    {2005, "Memory (No memory is left"},
    {2006, "FileSys (The file system had an error "},
    {2007, "BadArea (Area is too short or invalid"},
    {2008, "BadCount (The count is invalid"},
    {2009, "LoginFailure (Didn't login - Failure could be bad pw, userid, or internal"},
    {2010, "NotFound (What you were looking for was not found"},
    {2011, "BadMethod (The method is not DES or RC4"},
    {2012, "NoPlainText (No Plaintext information is available"},
    {2013, "NoEncrypt (No encrypted text is avaliable"},
    {2014, "HashChange (The hash values do not match, possible record corruption"},
    {2015, "NoLabel (No label on the file"},
    {2016, "BadSignature (The signature is invalid"},
    {2017, "NoArea (Trying to get address of area that isn't allocated"},
    {2018, "NotCurrent (Trying to decrypt using a uuid other than the current uuid."},
    {2019, "NoIandA (No I and A has been done"},
    {2020, "NoRelogon (Cant logon as another user after a successful I&A"},
    {2021, "Password Reuse (attempt to use a previous password"},
    {2022, "Duplicate (Attempt to add a duplicate record"},
    {2023, "DupSuper (Attempt to add a duplicate super user"},
    {2024, "DupPrimary (Attempt to add a duplicate primary user"},
    {2025, "TooManyDos (Attempt to add more than the maximum allowable DOS loggable users"},
    {2026, "NoPrivate (Attempt to import a user as either primary or secondary without a private key"},
    {2027, "PWChange (The password must change see reason code for details"},
    {2028, "UserDisable (the user is Disabled"},
    {2029, "NotOpen (The database is not open"},
    {2030, "NotSigner (No record of the signer is available on this workstation"},
    {2031, "NoRights (The user doesn't have the proper rights to perform the requested operation"},
    {2032, "the file version is too old and we can't handle"},
    {2033, "the file version is too new and we can't handle"},
    {2034, "qdadb returned and error see reason for the error"},
    {2035, "createfirst user did import instead of create"},
    {2036, "key size is too large to import"},
    {2037, "label was created in the US"},
    {2038, "User Cancelled the operation"},
    {2039, "PKCS11 had an error.  reason has actual return code"},
    {2040, "fortezza lib error, reason has actual return code"},
    {2041, "OTP response string timed out."},
    // Diagnostic report of an exception.
    {2100, "***** CVKRException  ****\n"},
    {2101, "**************************** \n"},
    {2102, "Reason code "},
    // Validation classes.
    {3000, "CUNKNOWN"},
    {3001, "CVKRUSER   "},
    {3002, "CVKRDATE"},
    {3003, "CVKRPASSHASH"},
    {3004, "CVKRVERSION"},
    {3005, "CVKRUSERNAME"},
    {3006, "CVKRUUID"},
    {3007, "CVKRVALIDDAYS"},
    {3008, "CVKRDRIVELOCKS"},
    {3009, "CVKRDISABLED"},
    {3010, "CVKRLOGGABLE"},
    {3011, "CVKRIDLE"},
    {3012, "CVKRSAVER"},
    {3013, "CVKRSCANCODE"},
    {3014, "CVKRSTDINFO"},
    {3015, "CVKRAUTOLOCK"},
    {3016, "CVKRMAXLIFE"},
    {3017, "CVKRMINLIFE"},
    {3018, "CVKRMINLEN"},
    {3019, "CVKRPROMPT"},
    {3020, "CVKRGRACE"},
    {3021, "CVKRRULESET"},
    {3022, "CVKRHISTORY"},
    {3023, "CVKRCASESEN"},
    {3024, "CVKRONETIME"},
    {3025, "CVKRNOPASS"},
    {3026, "CVKRPASSWORD"},
    {3027, "CVKRRIGHTS"},
    {3028, "CVKRREASON"},
    {3029, "CVKRRETURN"},
    {3030, "CVKRVALIDKEY"},
    {3031, "CVKRALARMDUR"},
    {3032, "CVKRBADLOCK"},
    {3033, "CVKRALLOWGUESTS"},
    {3034, "CVKRALLOWABSIO"},
    {3035, "CVKRHIDEFILES"},
    {3036, "CVKRNOCTRL"},
    {3037, "CVKRTORCHPROT"},
    {3038, "CVKRTORCHALL"},
    {3039, "CVKRDISABLEUSER"},
    {3040, "CVKRPOSTBOOT"},
    {3041, "CVKRDOSMEMCONV"},
    {3042, "CVKRDOSMEMUMB"},
    {3043, "CVKRDOSMEMXMS"},
    {3044, "CVKRDOSMEMBEST"},
    {3045, "CVKRUSERCLASS"},
    {3046, "CVKRCREATION"},
    {3047, "CVKRRSAKEY"},
    {3048, "CDBUSER"},
    {3049, "CDBCONFIG"},
    {3050, "CDBPUBLIC"},
    {3051, "CDBPRIVATE"},
    {3052, "CDBMINIUSER"},
    {3053, "CDBAUDIT"},
    {3054, "CVKRLABEL"},
    {3055, "CVKRLABELTEXT"},
    {3057, "CVKRLABELTYPE"},
    {3058, "CVKRIV"},
    {3059, "CVKRACLCOUNT"},
    {3060, "CVKRAUTOENCRYPT"},
    {3061, "CVKRCOMPRESSION"},
    {3062, "CVKRALGMETHOD"},
    {3063, "CVKRLENGTH"},
    {3064, "CVKRACLTYPE"},
    {3065, "CVKRENCRYPTTYPE"},
    {3066, "CVKRACCESSRIGHTS"},
    {3067, "CVKRSIGNATURE"},
    {3068, "CVKRUSERDESC"},
    {3069, "CVKRDISABLEGUEST"},
    {3070, "CVKRGUESTCOUNT"},
    {3071, "CVKRRSAKEYSIZE"},
    {3072, "CVKRAUDITSTATUS"},
    {3073, "CVKRCONSOLEPATH"},
    {3074, "CVKRSYMKEY"},
    {3075, "CVKRTIMEOUT"},
    {3076, "CVKRALPHA"},
    {3077, "CVKRMIXED"},
    {3078, "CVKRNEWPASSWORD"},
    {3079, "CDBDELETELIST"},
    {3080, "CVKRDELETELIST"},
    {3081, "CVKRENCRYPTEDVALUE"},
    {3082, "CVKRBOOL"},
    {3083, "CVKRFILENAME"},
    {3084, "CVKRLABELINFO"},
    {3085, "CVKRUSHORT"},
    {3086, "CVKRULONG"},
    {3087, "CVKRTOKENTYPE"},
    {3089, "CVKREXTTYPE"},
    // User classes 4001-4006.
    {3201, "Super User"},
    {3202, "Primary User"},
    {3203, "Secondary User"},
    {3204, "Guest User"},
    {3205, "Keylist User"},
    {3206, "Internal User"},
};

// Requires strictly increasing numbers, so a duplicated number fails as well as a misordered one.
constexpr bool SortedById() {
  for (size_t i = 1; i < std::size(kStrings); ++i)
    if (kStrings[i - 1].id >= kStrings[i].id) return false;
  return true;
}
// The check runs at compile time, so an entry inserted out of order breaks the build instead of
// making lookups silently miss entries.
static_assert(SortedById(), "string table must stay sorted by number");

}  // namespace

// lower_bound finds the first entry whose number is not below id. For 3056, which has no entry, it
// lands on 3057.
const char* LoadString(uint32_t id) {
  auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                             [](const Entry& e, uint32_t v) { return e.id < v; });
  // The end test covers numbers above the last entry, such as 5000. The equality test rejects the
  // neighbour found for an absent number, so both cases give nullptr.
  return it != std::end(kStrings) && it->id == id ? it->text : nullptr;
}

std::string ReturnCodeText(uint16_t code) {
  // For code 5 this looks up 2005 and yields "Memory (No memory is left". A null pointer is turned
  // into an empty string, because a std::string cannot be built from nullptr.
  const char* text = LoadString(2000u + code);
  return text ? text : "";
}

std::string StatusMessage(uint16_t code, uint16_t reason) {
  std::string message = ReturnCodeText(code);
  // Only Validate gets a suffix; for every other code the reason is not shown in the message.
  if (code == VKR_VALIDATE) {
    // For code 2 and reason 5, "Validate (Validation failed for class " is followed by string
    // 3005, giving "...for class CVKRUSERNAME". A reason with no stored name, such as 88, leaves
    // the return-code text alone.
    if (const char* name = LoadString(3000u + reason)) message += name;
  }
  return message;
}

}  // namespace vkr
