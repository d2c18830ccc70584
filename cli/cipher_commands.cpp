// `orvessa cipher ...`: the raw cipher tools over the library's method
// registry, digest and key-pair calls. No session, no users: keys are the
// caller's.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/cipher_stream.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads are a whole number of the pieces the library takes at once.
constexpr size_t kChunk = 16 * 65472;
// Key files above this size are refused rather than cut short.
constexpr size_t kMaxKeyFile = 4096;

constexpr OptionSyntax kCryptOptions[] = {
    {"method", 'm', "METHOD", "cipher method, by number or name (see 'orvessa cipher methods')"},
    {"key-file", 0, "FILE", "the key: the file's bytes exactly as they are (raw, not hex)"},
    {"key-env", 0, "NAME", "the key: hex digits in environment variable NAME"},
    {"key-hex", 0, "HEX", "the key as hex on the command line (for tests only: visible to other users)"},
    {"iv", 0, "HEX", "initialisation vector, 8 bytes as 16 hex digits (CBC methods only)"},
    {"output", 'o', "FILE", "write to FILE (default: standard output); '-' is standard output"},
    {"quiet", 'q', nullptr, "no progress bar"},
};

constexpr const char* kCryptDetails =
    "INPUT defaults to standard input; '-' is standard input.\n"
    "Exactly one of --key-file, --key-env and --key-hex gives the key. A key file\n"
    "holds the raw key bytes (e.g. 'head -c 16 /dev/urandom > key'); a trailing\n"
    "newline would be part of the key. --key-env takes hex, since environment\n"
    "variables cannot hold every byte. --key-hex puts the key where 'ps' and the\n"
    "shell history show it: use it for tests only.\n"
    "\n"
    "Key lengths: DES CBC (1001), International RC4 (1012) and International DES\n"
    "(1013) 8 bytes; Triple DES (1008) 16 bytes; RC4 (1002) 1-256 bytes; RC5\n"
    "(1005) 1-255 bytes; Blowfish CBC (1014) 1-72 bytes. The CBC methods (1001,\n"
    "1005, 1008, 1013, 1014) need --iv; RC4 (1002, 1012) takes none.\n"
    "\n"
    "Only the methods whose padding can be checked (1001, 1005, 1008, 1013) can\n"
    "tell a wrong key or IV when decrypting; Blowfish CBC and RC4 deliver the\n"
    "wrong bytes without a word.\n"
    "\n"
    "A file output is written beside its target with mode 0600 and put in place\n"
    "only when the whole input went through: on a failure (a wrong key, a cut-off\n"
    "input) an existing file of that name is left as it was.\n";

// Both commands take at most one operand, the input, and they share their options and help text.
constexpr CommandSyntax kEncryptSyntax = {"cipher encrypt", "[INPUT]", "Encrypt a file with a cipher method and a key.",
                                      kCryptOptions, 0, 1, kCryptDetails};
constexpr CommandSyntax kDecryptSyntax = {"cipher decrypt", "[INPUT]", "Decrypt a file with a cipher method and a key.",
                                      kCryptOptions, 0, 1, kCryptDetails};

// One byte more than the limit is requested, so a file of 4097 bytes or more shows up through that
// extra byte and is refused. Files of up to 4096 bytes are kept exactly, trailing newline
// included.
Bytes ReadKeyFile(const std::string& path) {
  Input in(path);
  Bytes key(kMaxKeyFile + 1);
  size_t n = in.Read(key.data(), key.size());
  if (n > kMaxKeyFile)
    throw Failure("key file " + in.Name() + " is larger than " + std::to_string(kMaxKeyFile) + " bytes");
  // The buffer shrinks to the bytes actually read. An empty file gives an empty key, which
  // LoadKey's length check refuses, since every rule's minimum is at least 1.
  key.resize(n);
  return key;
}

Bytes LoadKey(const ParsedArgs& a, const MethodRule& rule) {
  // Each Has adds 0 or 1, so given counts how many key sources were named.
  int given = a.Has("key-file") + a.Has("key-env") + a.Has("key-hex");
  if (given == 0) throw UsageError("no key: give --key-file FILE or --key-env NAME");
  if (given > 1) throw UsageError("give only one of --key-file, --key-env and --key-hex");
  Bytes key;
  std::string source;
  if (a.Has("key-file")) {
    key = ReadKeyFile(a.Value("key-file"));
    source = "key file";
  } else if (a.Has("key-env")) {
    std::string name = a.Value("key-env");
    // An empty variable name is handled like an unset variable and is not passed to getenv.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!value) throw UsageError("--key-env: environment variable '" + name + "' is not set");
    key = ParseHex(value, "key in $" + name);
    source = "key in $" + name;
  } else {
    key = ParseHex(a.Value("key-hex"), "--key-hex");
    source = "--key-hex";
  }
  // The key is checked against the method's rule: an 8-byte key for Triple DES (16 to 16) gives "8
  // bytes; method 1008 (NAME) needs a key of exactly 16 bytes".
  if (key.size() < rule.key_min || key.size() > rule.key_max) {
    std::string need = rule.key_min == rule.key_max ? "exactly " + std::to_string(rule.key_min)
                                                    : std::to_string(rule.key_min) + " to " +
                                                          std::to_string(rule.key_max);
    // The rejected key bytes are overwritten before the exception leaves and the vector is
    // destroyed.
    std::fill(key.begin(), key.end(), uint8_t{0});
    throw UsageError(source + ": " + std::to_string(key.size()) + " bytes; method " + std::to_string(rule.method) +
                     " (" + MethodName(rule.method) + ") needs a key of " + need + " bytes");
  }
  return key;
}

// A method whose rule has no IV refuses --iv. The others need it, and it must be exactly 8 bytes,
// i.e. 16 hex digits.
Bytes LoadIv(const ParsedArgs& a, const MethodRule& rule) {
  std::string name = std::to_string(rule.method) + " (" + MethodName(rule.method) + ")";
  if (!rule.iv) {
    if (a.Has("iv")) throw UsageError("--iv: method " + name + " takes no IV");
    return {};
  }
  if (!a.Has("iv")) throw UsageError("method " + name + " needs --iv: 8 bytes as 16 hex digits");
  Bytes iv = ParseHex(a.Value("iv"), "--iv");
  if (iv.size() != 8)
    throw UsageError("--iv: " + std::to_string(iv.size()) + " bytes; method " + name +
                     " needs an IV of exactly 8 bytes (16 hex digits)");
  return iv;
}

int Crypt(bool encrypt, std::span<char* const> args) {
  ParsedArgs a = ParseCommand(encrypt ? kEncryptSyntax : kDecryptSyntax, args);
  if (a.help) return kExitOk;
  if (!a.Has("method")) throw UsageError("no method: give -m METHOD (see 'orvessa cipher methods')");
  uint16_t method = ParseMethod(a.Value("method"));
  // RuleOf cannot return null here: ParseMethod has already thrown for every method without an
  // available rule.
  const MethodRule& rule = *RuleOf(method);
  std::string input = a.operands.empty() ? "-" : a.operands[0];
  // Input "-" and --key-file "-" would both read standard input, so that pair is refused up front.
  if (input == "-" && a.Value("key-file") == "-") throw UsageError("the key and the input cannot both come from standard input");
  // The IV and the key are both checked before the input and the output are opened.
  Bytes iv = LoadIv(a, rule);
  Bytes key = LoadKey(a, rule);

  const std::string output = a.Value("output", "-");
  if (output.empty()) throw UsageError("-o: empty file name");
  Input in(input);
  Output out(output);
  // The key and the IV are moved into the Cipher, which owns them from here on.
  Cipher cipher(method, encrypt, std::move(key), std::move(iv));
  Progress progress(in.Name(), in.Size(), a.Has("quiet"));
  std::unique_ptr<uint8_t[]> src(new uint8_t[kChunk]);
  // dst has kSlack bytes beyond a chunk because Update's output for a chunk can be longer than its
  // input.
  std::unique_ptr<uint8_t[]> dst(new uint8_t[kChunk + Cipher::kSlack]);
  for (;;) {
    size_t n = in.Read(src.get(), kChunk);
    if (n == 0) break;
    size_t m = cipher.Update(src.get(), n, dst.get());
    out.Write(dst.get(), m);
    progress.Advance(n);
    // A short read is taken as the end of the input. An input that is an exact multiple of kChunk
    // ends on the zero-length read instead.
    if (n < kChunk) break;
  }
  // Final writes the held-back tail into dst, which can be reused because its previous contents
  // were already written.
  out.Write(dst.get(), cipher.Final(dst.get()));
  // Commit runs only after Final has succeeded; a failing Final throws first, so the output is not
  // committed.
  out.Commit();
  progress.Finish();
  return kExitOk;
}

int Encrypt(std::span<char* const> args) { return Crypt(true, args); }
int Decrypt(std::span<char* const> args) { return Crypt(false, args); }

// --- methods -----------------------------------------------------------

constexpr OptionSyntax kMethodsOptions[] = {
    {"all", 'a', nullptr, "also list the defined methods this library does not offer"},
};
constexpr CommandSyntax kMethodsSyntax = {
    "cipher methods", "", "List the cipher methods the library offers, with the key and IV each needs.",
    kMethodsOptions, 0, 0,
    "A method can be named by its number or its name ('1014', 'blowfish-cbc').\n"};

// The key column reads "-" without a rule, "8 bytes" for a fixed length and "1-256 bytes" for a
// range.
std::string KeyColumn(const MethodRule* rule) {
  if (!rule) return "-";
  if (rule->key_min == rule->key_max) return std::to_string(rule->key_min) + " bytes";
  return std::to_string(rule->key_min) + "-" + std::to_string(rule->key_max) + " bytes";
}

int Methods(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kMethodsSyntax, args);
  if (a.help) return kExitOk;
  const bool all = a.Has("all");
  struct Row {
    uint16_t method;
    tdVKRMETHODINFO info;
  };
  std::vector<Row> rows;
  size_t available = 0;
  // Every method number from VKR_METHOD_FILELOCKING to VKR_METHOD_BLOWFISH_CBC is queried;
  // available counts those the library offers and this tool has a rule for.
  for (uint16_t m = VKR_METHOD_FILELOCKING; m <= VKR_METHOD_BLOWFISH_CBC; ++m) {
    Row r{m, {}};
    VKRMethodInfo(&r.info, m);
    // The last byte of szName is set to 0, so the name is terminated whatever the library left
    // there.
    r.info.szName[sizeof r.info.szName - 1] = 0;
    // A method that leaves data as it is offers nothing to encrypt with.
    bool usable = r.info.iAvailable && RuleOf(m);
    if (usable) ++available;
    // Without --all only usable methods are listed; with it every number in the range is listed,
    // and unusable ones get a note.
    if (usable || all) rows.push_back(r);
  }
  uint16_t count = 0;
  tdVKRVALIDATE v{};
  if (!VKRMethodCount(&count, &v)) FailWith("cannot count the methods", v);
  if (all)
    std::printf("%zu cipher methods defined, %zu available:\n", rows.size(), available);
  else
    std::printf("%zu cipher methods available:\n", rows.size());
  std::printf("  %-6s %-22s %-6s %-12s %s\n", "number", "name", "kind", "key", "IV");
  for (const Row& r : rows) {
    const MethodRule* rule = RuleOf(r.method);
    // The kind comes from the library's own flags: block is checked first, then stream, else "-".
    const char* kind = r.info.iBlock ? "block" : r.info.iStream ? "stream" : "-";
    // Rows without a rule show "-" for key and IV; the two methods that pass data through
    // unchanged say why they are not available.
    std::printf("  %-6u %-22s %-6s %-12s %s%s\n", r.method, r.info.szName, kind, KeyColumn(rule).c_str(),
                rule ? (rule->iv ? "8 bytes" : "none") : "-",
                rule ? "" : (r.method == VKR_METHOD_FILELOCKING || r.method == VKR_METHOD_FASTCRYPT)
                                ? "  (not available: does not encrypt)"
                                : "  (not available)");
  }
  return kExitOk;
}

// --- hash --------------------------------------------------------------

constexpr OptionSyntax kHashOptions[] = {
    {"quiet", 'q', nullptr, "no progress bar"},
};
constexpr CommandSyntax kHashSyntax = {
    "cipher hash", "[FILE...]", "Print the MD5 digest of each file, as md5sum does.", kHashOptions, 0, SIZE_MAX,
    "With no FILE, or when FILE is '-', reads standard input. A file that cannot be\n"
    "read gets one line on stderr; the others are still done, and the exit status\n"
    "is 1.\n"};

// All files share one kChunk buffer. A Failure on one file is reported and the loop goes on to the
// next.
int Hash(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kHashSyntax, args);
  if (a.help) return kExitOk;
  std::vector<std::string> files = a.operands;
  // With no operands standard input is read, and it is named "-" in the output line, as md5sum
  // does.
  if (files.empty()) files.push_back("-");
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
  int rc = kExitOk;
  for (const std::string& file : files) {
    try {
      Input in(file);
      Progress progress(in.Name(), in.Size(), a.Has("quiet"));
      Md5 md5;
      for (;;) {
        size_t n = in.Read(buf.get(), kChunk);
        if (n == 0) break;
        md5.Update(buf.get(), n);
        progress.Advance(n);
        // The same short-read rule applies as in Crypt.
        if (n < kChunk) break;
      }
      progress.Finish();
      // Each line is the hex digest, two spaces and the file name as given.
      std::printf("%s  %s\n", md5.HexDigest().c_str(), file.c_str());
    } catch (const Failure& e) {
      // stdout is flushed so that the lines already printed stay ahead of the error.
      std::fflush(stdout);
      std::fprintf(stderr, "orvessa: %s\n", e.what());
      // One failed file makes the whole run return kExitFailed; the remaining files are still
      // digested.
      rc = kExitFailed;
    }
  }
  return rc;
}

// --- keygen ------------------------------------------------------------

constexpr unsigned kMinBits = 512;
// This is the same largest modulus that GenerateKeyPair sizes its buffers for.
constexpr unsigned kMaxBits = 16384;
constexpr unsigned kDefaultBits = 2048;

constexpr OptionSyntax kKeygenOptions[] = {
    {"output", 'o', "BASENAME", "write the private key to BASENAME (mode 0600) and the public key to BASENAME.pub"},
    {"bits", 'b', "N", "modulus size in bits, 512 to 16384 (default 2048)"},
    {"form", 0, "FORM", "pem (default) or der"},
    {"force", 'f', nullptr, "replace existing key files"},
};
constexpr CommandSyntax kKeygenSyntax = {
    "cipher keygen", "", "Make an RSA key pair and write both halves to files.", kKeygenOptions, 0, 0,
    "The private key is PKCS #8 ('PRIVATE KEY'), the public key X.509\n"
    "SubjectPublicKeyInfo ('PUBLIC KEY'). PEM is the Base64 of the DER in 64-column\n"
    "lines between the standard armour lines; both forms can be read by other\n"
    "tools (e.g. 'openssl pkey -in BASENAME'). Existing files are not replaced\n"
    "unless --force is given. The library accepts moduli from 96 bits; this command\n"
    "refuses anything under 512 bits as too weak to protect anything.\n"};

// Base64 is built by hand: each 3 bytes become 4 characters, and a short last group is padded,
// e.g. the single byte 0x4D gives "TQ==".
std::string Pem(const char* label, const Bytes& der) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < der.size(); i += 3) {
    // The group is packed into the low 24 bits of v with the first byte highest; missing bytes
    // stay 0.
    uint32_t v = der[i] << 16;
    if (i + 1 < der.size()) v |= der[i + 1] << 8;
    if (i + 2 < der.size()) v |= der[i + 2];
    b64 += abc[v >> 18 & 63];
    b64 += abc[v >> 12 & 63];
    // The third and fourth characters become "=" when their bytes are absent: one leftover byte
    // gives two "=", two leftover bytes give one.
    b64 += i + 1 < der.size() ? abc[v >> 6 & 63] : '=';
    b64 += i + 2 < der.size() ? abc[v & 63] : '=';
  }
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  // The Base64 text is cut into 64-character lines; the last one may be shorter, and each ends in
  // a newline.
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  out += std::string("-----END ") + label + "-----\n";
  return out;
}

// The file is created with the given mode and only put in place by Commit, once all the data is
// written.
void WriteKeyFile(const std::string& path, const std::string& data, unsigned mode) {
  Output out(path, mode);
  out.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  out.Commit();
}

int Keygen(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kKeygenSyntax, args);
  if (a.help) return kExitOk;
  // -o is required because both key files are named from it.
  if (!a.Has("output")) throw UsageError("no output: give -o BASENAME (the private key is written there)");
  std::string base = a.Value("output");
  // Keys only go to files: "-" and an empty name are refused.
  if (base.empty() || base == "-") throw UsageError("-o: give a file name; keys are not written to standard output");
  // ParseNumber bounds bits to 512..16384; without --bits the default is 2048.
  unsigned bits = a.Has("bits") ? static_cast<unsigned>(ParseNumber(a.Value("bits"), kMinBits, kMaxBits, "--bits"))
                                : kDefaultBits;
  std::string form = a.Value("form", "pem");
  // Only the first 16 characters of a bad value are echoed back.
  if (form != "pem" && form != "der") throw UsageError("--form: '" + form.substr(0, 16) + "' is neither pem nor der");
  std::string pub_path = base + ".pub";
  // Without --force both names are checked before the key is made, so an existing file stops the
  // command before any generation work.
  if (!a.Has("force")) {
    RefuseExisting(base);
    RefuseExisting(pub_path);
  }

  Bytes pub, priv;
  GenerateKeyPair(bits, pub, priv);

  std::string priv_data = form == "pem" ? Pem("PRIVATE KEY", priv) : std::string(priv.begin(), priv.end());
  std::string pub_data = form == "pem" ? Pem("PUBLIC KEY", pub) : std::string(pub.begin(), pub.end());
  // The DER private key is wiped as soon as the chosen encoding has been built from it.
  std::fill(priv.begin(), priv.end(), uint8_t{0});
  try {
    // The private key is written first with mode 0600, then the public key with 0644. If the
    // second write fails, the first file has already been committed.
    WriteKeyFile(base, priv_data, 0600);
    WriteKeyFile(pub_path, pub_data, 0644);
  } catch (...) {
    // The encoded private key is wiped on failure as well, before the exception is rethrown.
    std::fill(priv_data.begin(), priv_data.end(), '\0');
    throw;
  }
  std::fill(priv_data.begin(), priv_data.end(), '\0');
  std::printf("%u-bit RSA key pair: private key %s, public key %s (%s)\n", bits, base.c_str(), pub_path.c_str(),
              form.c_str());
  return kExitOk;
}

constexpr Command kCipherCommands[] = {
    {"encrypt", "encrypt a file with a cipher method and a key", Encrypt},
    {"decrypt", "decrypt a file with a cipher method and a key", Decrypt},
    {"methods", "list the cipher methods", Methods},
    {"keygen", "make an RSA key pair and write it to files", Keygen},
    {"hash", "MD5 digest of files", Hash},
};

}  // namespace

int RunCipher(std::span<char* const> args) { return RunFamily("cipher", kCipherCommands, args); }

}  // namespace orvessa
