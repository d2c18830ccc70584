/*
 * Runs one process-wide decryption stream behind a mutex. SafeDecryptInit reads and checks a
 * relayed label in the caller's buffer, takes the key and IV from it and starts the cipher.
 * SafeDecryptUpdate and SafeDecryptFinal then push input through it and return output within the
 * caller's room, keeping any overflow for the next call. Input is refused until Init succeeds, and
 * again once Final has closed the cipher. Any thrown failure clears the stream and wipes its key
 * and kept bytes.
 */
#include "core/labels/secure_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/base/coding.h"
#include "core/base/exception.h"
#include "core/crypto/crypt_stream.h"
#include "core/crypto/wipe.h"
#include "core/labels/label.h"
#include "vkr/vkr.h"

namespace vkr {

namespace {

using namespace labelfmt;

// Swapped and read atomically, so installing and auditing need no lock; while null, events are
// dropped.
std::atomic<LabelAuditSink> g_auditSink{nullptr};

// The process-wide stream.
struct Stream {
  std::mutex mutex;
  tdVKRCRYPT block{};
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 16> iv{};
  uint32_t dataOffset = 0;
  bool open = false;      // Init succeeded and Final has not run
  bool finished = false;  // Final ran; only kept bytes remain
  // Output the caller had no room for; it is handed out first on the next Update or Final.
  std::vector<uint8_t> kept;

  // Ends a still-open cipher and ignores its errors, so Clear itself cannot throw.
  void Clear() {
    if (open) {
      try {
        crypto::CryptoFinal(block, 0);
      } catch (const CVKRException&) {
      }
    }
    crypto::Wipe(key.data(), key.size());
    crypto::Wipe(kept.data(), kept.size());
    kept.clear();
    block = tdVKRCRYPT{};
    open = finished = false;
  }
};

Stream& TheStream() {
  static Stream s;
  return s;
}

// Reads the label from the caller's buffer: 6 when it cannot be read (an
// unknown writer is tolerated), 5 for a non-member (audited), else 1.
uint16_t ReadRelayed(const uint8_t* label, size_t available, const std::string& path, CVKRLabel& out) {
  // The size is the header plus the two little-endian lengths it holds; a 40-byte signature and a
  // 12-byte ACL need kHeaderSize + 52 bytes. A size beyond either limit gives kSafeNoLabel.
  if (!label || available < kHeaderSize) return kSafeNoLabel;
  const size_t needed = kHeaderSize + size_t{LoadLE16(label + kSignatureLength)} + LoadLE16(label + kAclLength);
  if (needed > kMaxRelayedLabel || needed > available) return kSafeNoLabel;
  try {
    out.ParseRelayed(std::span<const uint8_t>(label, needed));
  } catch (const CVKRException& e) {
    // A signature from an unknown writer is let through and the parsed label is still used.
    if (e.Code() != VKR_BADSIGNATURE || e.Reason() != kReasonUnknownWriter) return kSafeNoLabel;
  }
  try {
    out.CheckCurrentUserMember();
  } catch (const CVKRException& e) {
    // Only VKR_NOTFOUND means "not a member"; any other error fails.
    if (e.Code() != VKR_NOTFOUND) return kSafeFailed;
    AuditLabelEvent(kAuditNotMember, path);
    return kSafeNotMember;
  }
  return kSafeOk;
}

// Runs input through the cipher in pieces, appending the output to `to`.
void Feed(Stream& s, const uint8_t* in, size_t n, std::vector<uint8_t>& to) {
  // The 64 spare bytes let one update emit more than it took in.
  uint8_t piece[kSafePiece + 64];
  while (n > 0) {
    const size_t take = std::min(n, kSafePiece);
    s.block.pInput = const_cast<uint8_t*>(in);
    s.block.iInputLength = static_cast<uint16_t>(take);
    s.block.pOutput = piece;
    s.block.iOutputCapacity = static_cast<uint16_t>(sizeof piece);
    const size_t made = crypto::CryptoUpdate(s.block, sizeof piece);
    to.insert(to.end(), piece, piece + made);
    // Each piece is wiped once copied so plaintext does not stay on the stack.
    crypto::Wipe(piece, made);
    in += take;
    n -= take;
  }
}

// Hands the caller what fits and keeps the rest.
uint16_t Deliver(Stream& s, std::vector<uint8_t>& made, uint8_t* out, size_t capacity, uint32_t* produced) {
  // With a null `out` nothing is given and all output is kept.
  const size_t give = std::min(made.size(), out ? capacity : 0);
  if (give) std::memcpy(out, made.data(), give);
  if (produced) *produced = static_cast<uint32_t>(give);
  s.kept.assign(made.begin() + static_cast<ptrdiff_t>(give), made.end());
  crypto::Wipe(made.data(), made.size());
  // Past kSafeMaxKept the stream is dropped entirely rather than grown.
  if (s.kept.size() > kSafeMaxKept) {
    s.Clear();
    return kSafeFailed;
  }
  return kSafeOk;
}

}  // namespace

LabelAuditSink InstallLabelAuditSink(LabelAuditSink sink) { return g_auditSink.exchange(sink); }

void AuditLabelEvent(uint16_t event, const std::string& path) {
  if (LabelAuditSink sink = g_auditSink.load()) sink(event, path);
}

// Uses a throwaway label and never touches the stream.
uint16_t SafeValidateLabel(uint8_t* label, size_t available, const std::string& path) {
  try {
    CVKRLabel parsed;
    return ReadRelayed(label, available, path, parsed);
  } catch (...) {
    return kSafeFailed;
  }
}

uint16_t SafeDecryptInit(uint8_t* label, size_t available, const std::string& path, bool automatic) {
  Stream& s = TheStream();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Drops any earlier stream first, so a failed Init leaves nothing open.
  s.Clear();
  try {
    CVKRLabel parsed;
    uint16_t r = ReadRelayed(label, available, path, parsed);
    if (r != kSafeOk) return r;
    // The header as parsed, not re-signed: the signature that follows it in
    // the caller's buffer stays the one it describes.
    auto header = EncodeHeader(parsed.Header());
    // The caller's header is rewritten even when the automatic check below refuses.
    std::memcpy(label, header.data(), header.size());
    if (parsed.Header().autoEncrypt == 0 && automatic) return kSafeNotAutomatic;
    std::array<uint8_t, 32> keys;
    try {
      keys = parsed.Keys();
    } catch (const CVKRException&) {
      return kSafeFailed;
    }
    // The 32 bytes split into the key (first 16) and the IV (last 16).
    std::memcpy(s.key.data(), keys.data(), 16);
    std::memcpy(s.iv.data(), keys.data() + 16, 16);
    crypto::Wipe(keys.data(), keys.size());
    s.dataOffset = parsed.Header().dataOffset;
    s.block.iMethod = parsed.Header().method;
    s.block.iDirection = 0;
    s.block.pKey = s.key.data();
    s.block.iKeyLength = static_cast<uint16_t>(s.key.size());
    s.block.pIV = s.iv.data();
    crypto::CryptoInit(s.block);
    s.open = true;
    return kSafeOk;
  } catch (...) {
    s.Clear();
    return kSafeFailed;
  }
}

namespace {

// Update and Final: what was kept, then the input through the cipher, then
// (Final) the cipher's last bytes; delivered within the caller's room.
uint16_t Produce(const uint8_t* in, size_t n, uint8_t* out, size_t capacity, uint32_t* produced, bool final) {
  Stream& s = TheStream();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (produced) *produced = 0;
  // With no open stream, a call without input still drains kept bytes.
  if ((!in && n) || (!s.open && n)) return kSafeFailed;
  try {
    // Kept bytes go first so output stays in order across calls.
    std::vector<uint8_t> made = std::move(s.kept);
    s.kept.clear();
    if (n) Feed(s, in, n, made);
    if (final && s.open) {
      uint8_t tail[64];
      s.block.pOutput = tail;
      s.block.iOutputCapacity = sizeof tail;
      // Cleared before CryptoFinal so that, if it throws, Clear does not finish the cipher a
      // second time.
      s.open = false;
      const size_t last = crypto::CryptoFinal(s.block, sizeof tail);
      made.insert(made.end(), tail, tail + last);
      crypto::Wipe(tail, sizeof tail);
      s.finished = true;
    }
    return Deliver(s, made, out, capacity, produced);
  } catch (...) {
    s.Clear();
    return kSafeFailed;
  }
}

}  // namespace

uint16_t SafeDecryptUpdate(const uint8_t* in, size_t n, uint8_t* out, size_t capacity, uint32_t* produced) {
  return Produce(in, n, out, capacity, produced, false);
}

uint16_t SafeDecryptFinal(const uint8_t* in, size_t n, uint8_t* out, size_t capacity, uint32_t* produced) {
  return Produce(in, n, out, capacity, produced, true);
}

// A caller can drain these by calling Update again with no input.
size_t SafeKept() {
  Stream& s = TheStream();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.kept.size();
}

}  // namespace vkr
