// orvessa: drives the core library from a terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vkr/vkr.h"

namespace {

using Bytes = std::vector<uint8_t>;

int Usage() {
  std::fprintf(stderr,
               "usage: orvessa <command> [arguments]\n"
               "  status                                  start a session and report what it found\n"
               "  methods                                 list the cipher methods\n"
               "  hash <file>                             MD5 digest of a file\n"
               "  encrypt <method> <keyhex> <ivhex> <in> <out>\n"
               "  decrypt <method> <keyhex> <ivhex> <in> <out>\n"
               "  keygen <bits>                           make an RSA key pair, print its public key\n"
               "  demo                                    a short walk through the library\n");
  return 2;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

bool ParseHex(const char* text, Bytes& out) {
  out.clear();
  size_t n = std::strlen(text);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(pair, &end, 16);
    if (*end) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

int Fail(const char* what, const tdVKRVALIDATE& v) {
  std::fprintf(stderr, "orvessa: %s failed (return %u, reason %u)\n", what, v.iReturn, v.iReason);
  return 1;
}

// Runs a whole buffer through the streaming cipher calls, 60 KiB at a time.
bool Cipher(uint16_t method, bool encrypt, Bytes key, Bytes iv, const Bytes& in, Bytes& out, tdVKRVALIDATE& v) {
  tdVKRCRYPT c{};
  c.iMethod = method;
  c.iDirection = encrypt ? 1 : 0;
  c.pKey = key.data();
  c.iKeyLength = static_cast<uint16_t>(key.size());
  iv.resize(8, 0);
  c.pIV = iv.data();
  if (!VKRCryptoInit(&c, &v)) return false;
  out.clear();
  Bytes chunk(61440 + 64);
  size_t at = 0;
  do {
    size_t n = std::min<size_t>(61440, in.size() - at);
    c.pInput = const_cast<uint8_t*>(in.data() + at);
    c.iInputLength = static_cast<uint16_t>(n);
    c.pOutput = chunk.data();
    c.iOutputCapacity = static_cast<uint16_t>(chunk.size());
    if (!VKRCryptoUpdate(&c, &v)) return false;
    out.insert(out.end(), chunk.begin(), chunk.begin() + c.iOutputLength);
    at += n;
  } while (at < in.size());
  c.pOutput = chunk.data();
  c.iOutputCapacity = static_cast<uint16_t>(chunk.size());
  if (!VKRCryptoFinal(&c, &v)) return false;
  out.insert(out.end(), chunk.begin(), chunk.begin() + c.iOutputLength);
  return true;
}

bool ReadAll(const char* path, Bytes& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), {});
  return true;
}

bool WriteAll(const char* path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

std::string Md5Hex(const Bytes& data) {
  tdVKRHASH h{};
  tdVKRVALIDATE v{};
  uint8_t digest[16];
  VKRHashInit(&h, &v);
  for (size_t at = 0; at < data.size(); at += 60000) {
    h.pInput = const_cast<uint8_t*>(data.data() + at);
    h.iInputLength = static_cast<uint16_t>(std::min<size_t>(60000, data.size() - at));
    VKRHashUpdate(&h, &v);
  }
  h.pOutput = digest;
  VKRHashFinal(&h, &v);
  return Hex(digest, 16);
}

std::string Base64(const Bytes& data) {
  std::string out(data.size() * 2 + 8, '\0');
  tdVKRCRYPT c{};
  c.pInput = const_cast<uint8_t*>(data.data());
  c.iInputLength = static_cast<uint16_t>(data.size());
  c.pOutput = reinterpret_cast<uint8_t*>(out.data());
  c.iOutputCapacity = static_cast<uint16_t>(out.size());
  tdVKRVALIDATE v{};
  if (!VKREncode(&c, &v)) return "";
  out.resize(c.iOutputLength);
  return out;
}

int Status() {
  const char* root = std::getenv("ORVESSA_ROOT");
  std::printf("root       %s\n", root && *root ? root : "(default)");
  tdVKRVALIDATE v{};
  VKRBOOL ok = VKRInit(&v);
  std::printf("session    %s\n", ok ? "started, databases open"
                                    : "started, but the databases could not be opened (no kernel created here)");
  std::memset(&v, 0, sizeof v);
  VKRTerm(&v);
  return 0;
}

int Methods() {
  uint16_t count = 0;
  tdVKRVALIDATE v{};
  if (!VKRMethodCount(&count, &v)) return Fail("VKRMethodCount", v);
  std::printf("%u cipher methods:\n", count);
  for (uint16_t m = 1000; m <= 1014; ++m) {
    tdVKRMETHODINFO info{};
    VKRMethodInfo(&info, m);
    std::printf("  %u  %-28s %s%s%s\n", m, info.szName, info.iBlock ? "block " : "", info.iStream ? "stream " : "",
                info.iAvailable ? "" : "(not available)");
  }
  return 0;
}

int CipherFile(bool encrypt, char** argv) {
  Bytes key, iv, in, out;
  if (!ParseHex(argv[1], key) || !ParseHex(argv[2], iv)) return Usage();
  if (!ReadAll(argv[3], in)) {
    std::fprintf(stderr, "orvessa: cannot read %s\n", argv[3]);
    return 1;
  }
  tdVKRVALIDATE v{};
  if (!Cipher(static_cast<uint16_t>(std::atoi(argv[0])), encrypt, key, iv, in, out, v))
    return Fail(encrypt ? "encryption" : "decryption", v);
  if (!WriteAll(argv[4], out)) {
    std::fprintf(stderr, "orvessa: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}

bool KeyPair(uint16_t bits, Bytes& pub, Bytes& priv, tdVKRVALIDATE& v) {
  pub.assign(1024, 0);
  priv.assign(4096, 0);
  tdVKRKEYPAIR pair{};
  pair.pPublicBER = pub.data();
  pair.pPrivateBER = priv.data();
  pair.iPublicCapacity = static_cast<uint16_t>(pub.size());
  pair.iPrivateCapacity = static_cast<uint16_t>(priv.size());
  pair.iModulusBits = bits;
  if (!VKRGenerateKeyPair(&pair, &v)) return false;
  pub.resize(pair.iPublicLength);
  priv.resize(pair.iPrivateLength);
  return true;
}

int KeyGen(const char* bits) {
  Bytes pub, priv;
  tdVKRVALIDATE v{};
  if (!KeyPair(static_cast<uint16_t>(std::atoi(bits)), pub, priv, v)) return Fail("VKRGenerateKeyPair", v);
  std::printf("%s\n", Base64(pub).c_str());
  return 0;
}

int Demo() {
  Status();
  std::printf("\n");
  Methods();

  std::string text = "Files encrypted for a chosen set of users behind a signed label.";
  Bytes plain(text.begin(), text.end()), sealed, opened;
  std::printf("\nplaintext  \"%s\"\nMD5        %s\n", text.c_str(), Md5Hex(plain).c_str());
  tdVKRVALIDATE v{};
  Bytes key(16), iv(8);
  VKRCreateRandomKey(key.data(), static_cast<uint16_t>(key.size()), &v);
  VKRCreateRandomKey(iv.data(), static_cast<uint16_t>(iv.size()), &v);
  for (uint16_t method : {uint16_t{VKR_METHOD_BLOWFISH_CBC}, uint16_t{VKR_METHOD_TRIPLE_DES}, uint16_t{VKR_METHOD_RC4}}) {
    tdVKRMETHODINFO info{};
    VKRMethodInfo(&info, method);
    if (!Cipher(method, true, key, iv, plain, sealed, v)) return Fail("encryption", v);
    if (!Cipher(method, false, key, iv, sealed, opened, v)) return Fail("decryption", v);
    std::printf("%-14s %zu bytes sealed, %s\n", info.szName, sealed.size(),
                opened == plain ? "opened to the same text" : "MISMATCH");
  }

  Bytes pub, priv;
  if (!KeyPair(768, pub, priv, v)) return Fail("VKRGenerateKeyPair", v);
  std::printf("\nRSA-768    public key %s...\n", Base64(pub).substr(0, 48).c_str());
  Bytes signature(256);
  tdVKRCRYPT c{};
  c.pKey = priv.data();
  c.iKeyLength = static_cast<uint16_t>(priv.size());
  c.pInput = plain.data();
  c.iInputLength = static_cast<uint16_t>(plain.size());
  c.pOutput = signature.data();
  c.iOutputCapacity = static_cast<uint16_t>(signature.size());
  if (!VKRSignatureCreateBER(&c, &v)) return Fail("VKRSignatureCreateBER", v);
  signature.resize(c.iOutputLength);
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
  tampered[0] ^= 1;
  std::printf("signature  %zu bytes; verifies: %s; after one changed bit: %s\n", signature.size(),
              verify(plain) ? "yes" : "no", verify(tampered) ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "status") return Status();
  if (command == "methods") return Methods();
  if (command == "demo") return Demo();
  if (command == "keygen" && argc == 3) return KeyGen(argv[2]);
  if (command == "hash" && argc == 3) {
    Bytes data;
    if (!ReadAll(argv[2], data)) {
      std::fprintf(stderr, "orvessa: cannot read %s\n", argv[2]);
      return 1;
    }
    std::printf("%s  %s\n", Md5Hex(data).c_str(), argv[2]);
    return 0;
  }
  if ((command == "encrypt" || command == "decrypt") && argc == 7) return CipherFile(command == "encrypt", argv + 2);
  return Usage();
}
