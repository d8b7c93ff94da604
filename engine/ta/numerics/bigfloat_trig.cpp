// Wide-float sine, cosine and arctangent.
#include <bit>
#include <cmath>

#include "ta/numerics/bigfloat.h"
#include "ta/numerics/bigfloat_constants.h"

namespace kr::ta {

namespace {

using u128 = unsigned __int128;

// 1/(2o(2o+1)) and 1/((2o-1)2o) for o = 1..39, and 1/(2i+1) for i = 0..59, built once.
struct TrigRecips {
  BigFloat sin_step[40];
  BigFloat cos_step[40];
  BigFloat odd[60];
};

const TrigRecips& trig_recips() {
  static const TrigRecips* t = [] {
    auto* r = new TrigRecips{};
    for (uint64_t o = 1; o <= 39; ++o) {
      r->sin_step[o] = bigfloat_recip(bigfloat_set(0, 2 * o * (2 * o + 1), 0));
      r->cos_step[o] = bigfloat_recip(bigfloat_set(0, (2 * o - 1) * (2 * o), 0));
    }
    for (uint64_t i = 0; i < 60; ++i) r->odd[i] = bigfloat_recip(bigfloat_set(0, 2 * i + 1, 0));
    return r;
  }();
  return *t;
}

// Bit j of 2/pi after the binary point (j = 0 is the first bit).
inline unsigned two_over_pi_bit(int64_t j) {
  return static_cast<unsigned>((kTwoOverPiBits[j >> 6] >> (63 - (j & 63))) & 1);
}

// Small: zero, or exponent below that of its sum minus 280.
inline bool small(const BigFloat& term, const BigFloat& sum) {
  return bigfloat_is_zero(term) || term.exponent < sum.exponent - 280;
}

}  // namespace

void bigfloat_sincos(double x, BigFloat* s_out, BigFloat* c_out) noexcept {
  BigFloat R;
  unsigned q = 0;
  if (std::fabs(x) <= 0.7853981633974483) {
    R = bigfloat_from_double(x);
  } else {
    // Payne-Hanek: |x| = m 2^e; W = bits s .. s+383 of 2/pi; P = m W; the binary point of
    // |x| 2/pi lies at bit p of P (earlier bits of 2/pi only add multiples of 4).
    const uint64_t b = std::bit_cast<uint64_t>(x);
    const int be = static_cast<int>((b >> 52) & 0x7ff);
    const uint64_t m = (b & ((UINT64_C(1) << 52) - 1)) | (UINT64_C(1) << 52);  // |x| > pi/4 is normal
    const int64_t e = be - 1075;
    const int64_t s = (e > 2 ? e : 2) - 2;
    uint64_t W[6];  // least significant word first; bit 383 of W is bit s of the table
    for (int w = 0; w < 6; ++w) {
      uint64_t v = 0;
      for (int i = 0; i < 64; ++i) v |= static_cast<uint64_t>(two_over_pi_bit(s + 383 - (64 * w + i))) << i;
      W[w] = v;
    }
    uint64_t P[7] = {0, 0, 0, 0, 0, 0, 0};
    uint64_t carry = 0;
    for (int w = 0; w < 6; ++w) {
      const u128 t = static_cast<u128>(m) * W[w] + carry;
      P[w] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    P[6] = carry;
    const int64_t p = 382 + (2 - e > 0 ? 2 - e : 0);
    auto bit = [&](int64_t j) -> unsigned { return static_cast<unsigned>((P[j >> 6] >> (j & 63)) & 1); };
    q = 2 * bit(p + 1) + bit(p);
    // F = P mod 2^p, scaled by 2^-p.
    uint64_t F[7];
    for (int w = 0; w < 7; ++w) {
      const int64_t lo = 64 * w;
      if (lo + 64 <= p) {
        F[w] = P[w];
      } else if (lo < p) {
        F[w] = P[w] & ((UINT64_C(1) << (p - lo)) - 1);
      } else {
        F[w] = 0;
      }
    }
    BigFloat Fb = bigfloat_from_limbs(F, 7, -p);
    if (!bigfloat_is_zero(Fb) && Fb.exponent >= 0) {  // F >= 1/2
      Fb = bigfloat_add(Fb, bigfloat_set(1, 1, 0));
      q = (q + 1) & 3;
    }
    R = bigfloat_mul(Fb, bigfloat_pi_over_2());
    if (x < 0) {
      R = bigfloat_neg(R);
      q = (4 - q) & 3;
    }
  }
  const TrigRecips& t = trig_recips();
  const BigFloat R2 = bigfloat_mul(R, R);
  BigFloat term_s = R, term_c = bigfloat_set(0, 1, 0);
  BigFloat U = R, V = term_c;
  for (int o = 1; o <= 39; ++o) {
    term_s = bigfloat_mul(bigfloat_mul(term_s, R2), t.sin_step[o]);
    term_c = bigfloat_mul(bigfloat_mul(term_c, R2), t.cos_step[o]);
    if (o & 1) {
      U = bigfloat_sub(U, term_s);
      V = bigfloat_sub(V, term_c);
    } else {
      U = bigfloat_add(U, term_s);
      V = bigfloat_add(V, term_c);
    }
    if (small(term_s, U) && small(term_c, V)) break;
  }
  switch (q) {
    case 0: *s_out = U; *c_out = V; break;
    case 1: *s_out = V; *c_out = bigfloat_neg(U); break;
    case 2: *s_out = bigfloat_neg(U); *c_out = bigfloat_neg(V); break;
    default: *s_out = bigfloat_neg(V); *c_out = U; break;
  }
}

BigFloat bigfloat_atan(const BigFloat& x) noexcept {
  const int32_t sign = x.sign;
  BigFloat X = x;
  X.sign = 0;
  const bool above_one = X.exponent > 1 ||
      (X.exponent == 1 && (X.limbs[3] != (UINT64_C(1) << 63) || X.limbs[2] != 0 || X.limbs[1] != 0 || X.limbs[0] != 0));
  if (bigfloat_is_zero(X)) return x;
  if (above_one) X = bigfloat_recip(X);
  const BigFloat one = bigfloat_set(0, 1, 0);
  for (int i = 0; i < 5; ++i) {
    const BigFloat w = bigfloat_add(one, bigfloat_sqrt(bigfloat_add(one, bigfloat_mul(X, X))));
    X = bigfloat_mul(X, bigfloat_recip(w));
  }
  const TrigRecips& t = trig_recips();
  const BigFloat X2 = bigfloat_mul(X, X);
  BigFloat term = X, sum{0, 0, {0, 0, 0, 0}};
  for (int i = 0; i < 60; ++i) {
    const BigFloat v = bigfloat_mul(term, t.odd[i]);
    sum = (i & 1) ? bigfloat_sub(sum, v) : bigfloat_add(sum, v);
    term = bigfloat_mul(term, X2);
    if (small(term, sum)) break;
  }
  BigFloat r = bigfloat_scale(sum, 5);
  if (above_one) r = bigfloat_sub(bigfloat_pi_over_2(), r);
  r.sign = sign;
  return r;
}

}  // namespace kr::ta
