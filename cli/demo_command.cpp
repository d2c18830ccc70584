// `orvessa demo`: a short walk through the library that needs no set-up.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/cipher_stream.h"
#include "cli/commands.h"
#include "cli/root.h"
#include "cli/status.h"
#include "vkr/vkr.h"

namespace orvessa {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr CommandSyntax kDemoSyntax = {
    "demo", "", "A short walk through the library: session, cipher methods, ciphers, digest, signature.", {}, 0, 0,
    "The cipher, digest and signature parts need no workstation; the session part\n"
    "reports whether one has been set up in the root directory.\n"};

// Makes one Update and one Final over the whole input. The output gets 2 * kSlack beyond the input
// length, because Update and Final may each need up to kSlack. The vector is then cut to the bytes
// actually written.
Bytes RunThrough(uint16_t method, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  Cipher c(method, encrypt, key, iv);
  Bytes out(in.size() + 2 * Cipher::kSlack);
  size_t n = c.Update(in.data(), in.size(), out.data());
  n += c.Final(out.data() + n);
  out.resize(n);
  return out;
}

std::string Base64Prefix(const Bytes& data, size_t chars) {
  // Twice the input plus 8 covers Base64's four characters per three bytes. The lengths pass
  // through uint16_t, so the data must stay under 65536 bytes.
  std::string out(data.size() * 2 + 8, '\0');
  tdVKRCRYPT c{};
  c.pInput = const_cast<uint8_t*>(data.data());
  c.iInputLength = static_cast<uint16_t>(data.size());
  c.pOutput = reinterpret_cast<uint8_t*>(out.data());
  c.iOutputCapacity = static_cast<uint16_t>(out.size());
  tdVKRVALIDATE v{};
  if (!VKREncode(&c, &v)) FailWith("Base64 encoding failed", v);
  out.resize(c.iOutputLength);
  // Only the first `chars` characters are kept, which is enough to show the key without printing
  // all of it.
  return out.substr(0, chars);
}

void Session() {
  SessionCheck check = CheckSession();
  std::printf("root       %s\n", check.root.c_str());
  // A started session needs no explanation; otherwise Why() tells what is missing, and the demo
  // goes on regardless.
  if (check.started) {
    std::printf("session    started, databases open\n");
    return;
  }
  std::printf("session    no workstation here yet (%s)\n", check.Why().c_str());
  std::printf("           The rest of this demo needs none: it uses the cipher, digest and\n"
              "           signature calls only. Users and labels come with 'orvessa init'.\n");
}

}  // namespace

int RunDemo(std::span<char* const> args) {
  ParsedArgs a = ParseCommand(kDemoSyntax, args);
  if (a.help) return kExitOk;
  Session();

  uint16_t count = 0;
  tdVKRVALIDATE v{};
  if (!VKRMethodCount(&count, &v)) FailWith("cannot count the methods", v);
  std::printf("\n%u cipher methods offered; three of them seal and open a text:\n", count);

  std::string text = "Files encrypted for a chosen set of users behind a signed label.";
  Bytes plain(text.begin(), text.end());
  Md5 md5;
  md5.Update(plain.data(), plain.size());
  std::printf("plaintext  \"%s\"\nMD5        %s\n", text.c_str(), md5.HexDigest().c_str());
  // The same random 16-byte key serves all three methods.
  Bytes key(16), iv(8);
  if (!VKRCreateRandomKey(key.data(), static_cast<uint16_t>(key.size()), &v) ||
      !VKRCreateRandomKey(iv.data(), static_cast<uint16_t>(iv.size()), &v))
    FailWith("no random key", v);
  bool all_same = true;
  for (uint16_t method : {uint16_t{VKR_METHOD_BLOWFISH_CBC}, uint16_t{VKR_METHOD_TRIPLE_DES}, uint16_t{VKR_METHOD_RC4}}) {
    const MethodRule* rule = RuleOf(method);
    // Only methods whose rule asks for an IV get the 8-byte one; the other methods, and any method
    // without a rule, get an empty IV.
    Bytes method_iv = rule && rule->iv ? iv : Bytes();
    Bytes sealed = RunThrough(method, true, key, method_iv, plain);
    Bytes opened = RunThrough(method, false, key, method_iv, sealed);
    // A mismatch in any method makes the whole demo exit with kExitFailed.
    all_same = all_same && opened == plain;
    std::printf("%-14s %zu bytes sealed, %s\n", MethodName(method).c_str(), sealed.size(),
                opened == plain ? "opened to the same text" : "MISMATCH");
  }

  Bytes pub, priv;
  GenerateKeyPair(768, pub, priv);
  std::printf("\nRSA-768    public key %s...\n", Base64Prefix(pub, 48).c_str());
  // The signature gets 256 bytes of room and is then cut to the length the library wrote.
  Bytes signature(256);
  tdVKRCRYPT c{};
  c.pKey = priv.data();
  c.iKeyLength = static_cast<uint16_t>(priv.size());
  c.pInput = plain.data();
  c.iInputLength = static_cast<uint16_t>(plain.size());
  c.pOutput = signature.data();
  c.iOutputCapacity = static_cast<uint16_t>(signature.size());
  if (!VKRSignatureCreateBER(&c, &v)) FailWith("signing failed", v);
  signature.resize(c.iOutputLength);
  // The signature to check is passed in pOutput, and the answer is read from the return value
  // alone. The data is taken by value, so the tampered copy can be checked with the same lambda.
  auto verify = [&](Bytes data) {
    tdVKRCRYPT w{};
    tdVKRVALIDATE s{};
    w.pKey = pub.data();
    w.iKeyLength = static_cast<uint16_t>(pub.size());
    w.pInput = data.data();
    w.iInputLength = static_cast<uint16_t>(data.size());
    w.pOutput = signature.data();
    w.iOutputCapacity = static_cast<uint16_t>(signature.size());
    return VKRSignatureVerifyBER(&w, &s) != 0;
  };
  Bytes tampered = plain;
  // Flips the lowest bit of the first byte, a one-bit change that the signature should reject.
  tampered[0] ^= 1;
  std::printf("signature  %zu bytes; verifies: %s; after one changed bit: %s\n", signature.size(),
              verify(plain) ? "yes" : "no", verify(tampered) ? "yes" : "no");
  return all_same ? kExitOk : kExitFailed;
}

}  // namespace orvessa
