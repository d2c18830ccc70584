#include "core/crypto/rsa_key.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/mont_ifma.h"
#include "core/crypto/rsa_errors.h"

namespace vkr::crypto {
namespace {

// Blinding values are renewed from scratch after this many uses; between
// renewals both are squared, which keeps them paired and unpredictable.
constexpr unsigned kBlindingUses = 32;

bool ValidPublic(const BigNum& n, const BigNum& e) {
  return n.IsOdd() && n.BitLength() >= 16 && n.BitLength() <= kMaxModulusBits && e.IsOdd() &&
         Compare(e, BigNum(3)) >= 0 && e.BitLength() < n.BitLength();
}

}  // namespace

struct RsaKey::Private {
  RsaPrivateParts parts;
  MontContext pctx, qctx;
  std::vector<Limb> qinv_mont;  // qinv in Montgomery form modulo p

  std::mutex mu;                // guards the blinding pair
  std::vector<Limb> blind;      // r^e, Montgomery form modulo n
  std::vector<Limb> unblind;    // r^-1, Montgomery form modulo n
  unsigned uses = 0;

  // Whether every value below n is below p R (and q R), so that the CRT
  // halves can take the constant-time reduction.
  bool wide_ok;

  // Both halves at once with vector instructions, when the CPU has them.
  std::unique_ptr<DualExp52> dual;

  explicit Private(const RsaPrivateParts& pp) : parts(pp), pctx(pp.p), qctx(pp.q) {
    qinv_mont = pctx.ToMont(pp.qinv);
    wide_ok = pp.q.BitLength() <= 64 * pctx.limbs() && pp.p.BitLength() <= 64 * qctx.limbs();
    dual = DualExp52::Make(pctx, qctx);
  }
  BigNum HalfP(const BigNum& x) const { return wide_ok ? pctx.ReduceWide(x) : pctx.Reduce(x); }
  BigNum HalfQ(const BigNum& x) const { return wide_ok ? qctx.ReduceWide(x) : qctx.Reduce(x); }
  ~Private() {
    SecureWipe(qinv_mont.data(), qinv_mont.size() * sizeof(Limb));
    SecureWipe(blind.data(), blind.size() * sizeof(Limb));
    SecureWipe(unblind.data(), unblind.size() * sizeof(Limb));
  }
};

RsaKey::RsaKey(const BigNum& n, const BigNum& e) : n_(n), e_(e), nctx_(n) {}
RsaKey::~RsaKey() = default;

RsaKeyHandle RsaKey::MakePublic(const BigNum& n, const BigNum& e) {
  if (!ValidPublic(n, e)) RaiseRsa(kRsaBadKey);
  return std::make_shared<RsaKey>(n, e);
}

RsaKeyHandle RsaKey::MakePrivate(const RsaPrivateParts& pp) {
  if (!ValidPublic(pp.n, pp.e)) RaiseRsa(kRsaBadKey);
  const BigNum one(1);
  if (!pp.p.IsOdd() || !pp.q.IsOdd() || Compare(pp.p, one) <= 0 || Compare(pp.q, one) <= 0 ||
      pp.d.IsZero() || Compare(pp.d, pp.n) >= 0 || pp.dp.IsZero() || Compare(pp.dp, pp.p) >= 0 ||
      pp.dq.IsZero() || Compare(pp.dq, pp.q) >= 0 || pp.qinv.IsZero() || Compare(pp.qinv, pp.p) >= 0 ||
      !(pp.p * pp.q == pp.n)) {
    RaiseRsa(kRsaBadKey);
  }
  auto key = std::make_shared<RsaKey>(pp.n, pp.e);
  key->priv_ = std::make_unique<Private>(pp);
  // q * qinv == 1 (mod p), or the recombination would be wrong.
  if (!(key->priv_->pctx.Reduce(pp.q * pp.qinv) == one)) RaiseRsa(kRsaBadKey);
  return key;
}

const RsaPrivateParts& RsaKey::PrivateParts() const {
  if (!priv_) RaiseRsa(kRsaKeyKind);
  return priv_->parts;
}

BigNum RsaKey::InputValue(const uint8_t* in, size_t len) const {
  if (len != ModulusBytes()) RaiseRsa(kRsaInputLength);
  BigNum c = BigNum::FromBytes(in, len);
  if (Compare(c, n_) >= 0) RaiseRsa(kRsaInputLength);
  return c;
}

std::vector<uint8_t> RsaKey::PublicOp(const uint8_t* in, size_t len) const {
  BigNum c = InputValue(in, len);
  BigNum m = nctx_.ExpPublic(c, e_);
  std::vector<uint8_t> out(ModulusBytes());
  m.ToBytes(out.data(), out.size());
  return out;
}

std::vector<uint8_t> RsaKey::PrivateOp(const uint8_t* in, size_t len, RandomSource& rng) const {
  if (!priv_) RaiseRsa(kRsaKeyKind);
  Private& pv = *priv_;
  const RsaPrivateParts& pp = pv.parts;
  const size_t nl = nctx_.limbs();
  BigNum c = InputValue(in, len);

  // Blind: cb = c * r^e mod n. The pair is renewed or advanced under the lock;
  // each call takes its own copy.
  std::vector<Limb> blind, unblind;
  {
    std::lock_guard<std::mutex> lock(pv.mu);
    if (pv.uses == 0 || pv.uses >= kBlindingUses) {
      // The inversion is not constant-time, so it is done on r s for a
      // second random s and the result multiplied by s: its timing says
      // nothing about r.
      std::vector<uint8_t> raw(ModulusBytes() + 8);
      auto draw = [&] {
        rng.Fill(raw.data(), raw.size());
        return nctx_.Reduce(BigNum::FromBytes(raw.data(), raw.size()));
      };
      BigNum r, rs_inv;
      std::vector<Limb> s_mont, rl;
      for (;;) {
        r = draw();
        s_mont = nctx_.ToMont(draw());
        rl = r.LimbsPadded(nl);
        nctx_.Mul(rl.data(), rl.data(), s_mont.data());  // normal form: r s
        if (BigNum::InverseModOdd(BigNum::FromLimbs(rl.data(), nl), n_, &rs_inv)) break;
      }
      SecureWipe(raw.data(), raw.size());
      std::vector<Limb> rinv = rs_inv.LimbsPadded(nl);
      nctx_.Mul(rinv.data(), rinv.data(), s_mont.data());  // normal form: (r s)^-1 s = r^-1
      pv.blind = nctx_.ToMont(nctx_.ExpPublic(r, e_));
      pv.unblind = nctx_.ToMont(BigNum::FromLimbs(rinv.data(), nl));
      for (auto* v : {&s_mont, &rl, &rinv}) SecureWipe(v->data(), v->size() * sizeof(Limb));
      pv.uses = 1;
    } else {
      nctx_.Mul(pv.blind.data(), pv.blind.data(), pv.blind.data());
      nctx_.Mul(pv.unblind.data(), pv.unblind.data(), pv.unblind.data());
      ++pv.uses;
    }
    blind = pv.blind;
    unblind = pv.unblind;
  }
  std::vector<Limb> cl = c.LimbsPadded(nl);
  nctx_.Mul(cl.data(), cl.data(), blind.data());  // normal form: c * r^e
  BigNum cb = BigNum::FromLimbs(cl.data(), nl);

  // CRT halves. CONSTANT-TIME: the exponentiations and the reductions;
  // exponent widths are the public prime lengths.
  BigNum m1, m2;
  if (pv.dual) {
    pv.dual->Exp(&m1, &m2, pv.HalfP(cb), pp.dp, pv.HalfQ(cb), pp.dq,
                 std::max(pp.p.BitLength(), pp.q.BitLength()));
  } else {
    m1 = pv.pctx.ExpSecret(pv.HalfP(cb), pp.dp, pp.p.BitLength());
    m2 = pv.qctx.ExpSecret(pv.HalfQ(cb), pp.dq, pp.q.BitLength());
  }

  // h = (m1 - m2) * qinv mod p; m = m2 + h * q.
  const size_t pl = pv.pctx.limbs();
  std::vector<Limb> a = m1.LimbsPadded(pl), b = pv.HalfP(m2).LimbsPadded(pl);
  std::vector<Limb> diff(pl), plimbs = pp.p.LimbsPadded(pl);
  Limb borrow = 0;
  for (size_t j = 0; j < pl; ++j) {
    DoubleLimb x = static_cast<DoubleLimb>(a[j]) - b[j] - borrow;
    diff[j] = static_cast<Limb>(x);
    borrow = static_cast<Limb>(x >> 64) & 1;
  }
  const Limb mask = static_cast<Limb>(0) - borrow;  // add p back when negative
  Limb carry = 0;
  for (size_t j = 0; j < pl; ++j) {
    DoubleLimb x = static_cast<DoubleLimb>(diff[j]) + (plimbs[j] & mask) + carry;
    diff[j] = static_cast<Limb>(x);
    carry = static_cast<Limb>(x >> 64);
  }
  pv.pctx.Mul(diff.data(), diff.data(), pv.qinv_mont.data());  // normal form: diff * qinv
  BigNum m = m2 + BigNum::FromLimbs(diff.data(), pl) * pp.q;

  // A fault or an inconsistent key must not let a wrong result out: a wrong
  // CRT half would reveal a factor of n.
  if (!(nctx_.ExpPublic(m, e_) == cb)) RaiseRsa(kRsaInternal);

  std::vector<Limb> ml = m.LimbsPadded(nl);
  nctx_.Mul(ml.data(), ml.data(), unblind.data());  // normal form: m * r^-1
  BigNum result = BigNum::FromLimbs(ml.data(), nl);
  std::vector<uint8_t> out(ModulusBytes());
  result.ToBytes(out.data(), out.size());

  for (auto* v : {&blind, &unblind, &cl, &a, &b, &diff, &ml}) SecureWipe(v->data(), v->size() * sizeof(Limb));
  return out;
}

}  // namespace vkr::crypto
