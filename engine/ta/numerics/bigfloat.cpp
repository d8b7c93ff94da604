/*
 * Does 256-bit floating-point arithmetic in integer code and builds reciprocal, square root,
 * exponential and logarithm on top of it. Values enter through the bigfloat_set and bigfloat_from_
 * functions, which normalise them. Multiplication and addition compute in a wider integer frame
 * and cut it back with top256, and the iterations and series are chains of those two. Shared
 * reciprocals and constants are built on first use and then only read; the fallback counter is the
 * one shared value that keeps changing.
 */
#include "ta/numerics/bigfloat.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "ta/numerics/bigfloat_constants.h"

namespace kr::ta {

namespace {

using u128 = unsigned __int128;

constexpr BigFloat kZero{0, 0, {0, 0, 0, 0}};

BigFloat make_const(const uint64_t* l, int64_t e) { return BigFloat{0, e, {l[0], l[1], l[2], l[3]}}; }

// 64 bits of the integer src[0..count) (least significant word first) starting at bit pos;
// bits outside the integer read as zero.
uint64_t bits64_at(const uint64_t* src, int count, int64_t pos) {
  // A negative pos is legal and shifts zeros in from below: pos = -1 gives w = -1 and sh = 63, so
  // the result is src[0] << 1. The sh != 0 test matters because a shift by 64 is undefined.
  uint64_t r = 0;
  const int64_t w = pos >> 6;  // floor division
  const int sh = static_cast<int>(pos & 63);
  auto word = [&](int64_t i) -> uint64_t { return i >= 0 && i < count ? src[i] : 0; };
  r = word(w) >> sh;
  if (sh != 0) r |= word(w + 1) << (64 - sh);
  return r;
}

int bitlen_words(const uint64_t* src, int count) {
  for (int i = count - 1; i >= 0; --i)
    if (src[i] != 0) return 64 * i + 64 - std::countl_zero(src[i]);
  return 0;
}

// Leading 256 bits of src (bit length w > 0) into a mantissa.
void top256(const uint64_t* src, int count, int w, uint64_t* limbs) {
  // With w < 256 the start position is negative, so the low limbs fill with zeros; with w > 256
  // the lowest w - 256 bits are dropped.
  for (int j = 0; j < 4; ++j) limbs[j] = bits64_at(src, count, static_cast<int64_t>(w) - 256 + 64 * j);
}

// Magnitude comparison (exponent, then limbs); -1, 0 or 1.
int cmp_mag(const BigFloat& a, const BigFloat& b) {
  // Comparing exponents first is valid only for normalised, non-zero operands, since a zero
  // carries exponent 0 and would rank above 1/4. bigfloat_add removes zeros before it calls this.
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  for (int i = 3; i >= 0; --i)
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
  return 0;
}

// The double approximation of x used to pick reduction integers: top limb scaled by the
// exponent clamped to [-1000, 1000].
double approx_double(const BigFloat& x) {
  if (bigfloat_is_zero(x)) return 0.0;
  int64_t e = x.exponent;
  // The clamp keeps the exponent within int and the result finite and non-zero, so the sign and
  // rough size survive even for values outside the range of double.
  if (e < -1000) e = -1000;
  if (e > 1000) e = 1000;
  const double d = std::ldexp(std::ldexp(static_cast<double>(x.limbs[3]), -64), static_cast<int>(e));
  return x.sign ? -d : d;
}

const BigFloat& one() {
  static const BigFloat v = bigfloat_set(0, 1, 0);
  return v;
}

// 1/i for i = 1 .. n, built once: the reciprocals are fixed values, and the series would
// otherwise repeat the same Newton iterations at every call.
template <int N>
struct RecipTable {
  BigFloat v[N + 1];
};

const BigFloat& recip_int(uint64_t i) {
  // The table is never freed, so references into it stay valid during static destruction. The
  // index must stay within 0..140; exp uses up to 26 and log up to 139.
  static const RecipTable<140>* t = [] {
    auto* r = new RecipTable<140>;
    r->v[0] = kZero;
    for (uint64_t k = 1; k <= 140; ++k) r->v[k] = bigfloat_recip(bigfloat_set(0, k, 0));
    return r;
  }();
  return t->v[i];
}

}  // namespace

// Builds (-1)^sign * m * 2^k. For m = 3, k = 0: n = 2, the top limb is 3 << 62 (0.75 as a
// fraction) and the exponent is 2, giving 0.75 * 4 = 3. Zero returns early because the shift would
// be by 64.
BigFloat bigfloat_set(int32_t sign, uint64_t m, int64_t k) noexcept {
  BigFloat r{sign, 0, {0, 0, 0, 0}};
  if (m == 0) return r;
  const int n = 64 - std::countl_zero(m);
  r.limbs[3] = m << (64 - n);
  r.exponent = k + n;
  return r;
}

BigFloat bigfloat_from_limbs(const uint64_t* limbs, int count, int64_t k) noexcept {
  const int w = bitlen_words(limbs, count);
  if (w == 0) return kZero;
  BigFloat r{0, k + w, {0, 0, 0, 0}};
  top256(limbs, count, w, r.limbs);
  return r;
}

// Requires a finite x, as exponent field 2047 gets no special treatment. 1.0 has be = 1023, so m =
// 2^52 and k = -52, which bigfloat_set turns into exponent 1. Subnormals have no hidden bit and
// share k = -1074. Both zeros become +0.
BigFloat bigfloat_from_double(double x) noexcept {
  if (x == 0.0) return kZero;
  const uint64_t b = std::bit_cast<uint64_t>(x);
  const int be = static_cast<int>((b >> 52) & 0x7ff);
  uint64_t m = b & ((UINT64_C(1) << 52) - 1);
  int64_t k;
  if (be != 0) {
    m |= UINT64_C(1) << 52;
    k = be - 1075;
  } else {
    k = -1074;
  }
  return bigfloat_set(static_cast<int32_t>(b >> 63), m, k);
}

double bigfloat_to_double(const BigFloat& x) noexcept {
  const double sgn = x.sign ? -1.0 : 1.0;
  if (bigfloat_is_zero(x)) return sgn * 0.0;
  if (x.exponent > 1024) return sgn * HUGE_VAL;
  // d is the number of significand bits the double can hold at this exponent: 53 for normal
  // results, fewer for subnormal ones. Exponent -1022 leaves 52 bits. At -1074 d is 0, and the
  // value is at least half the smallest subnormal, so rounding still decides between 0 and
  // 2^-1074.
  const int64_t d = x.exponent >= -1021 ? 53 : x.exponent + 1074;
  if (d < 0) return sgn * 0.0;
  // t = leading d bits, round bit next, sticky below.
  uint64_t t = d == 0 ? 0 : x.limbs[3] >> (64 - d);
  const int64_t rpos = 255 - d;  // position of the round bit within M
  const bool round = (bits64_at(x.limbs, 4, rpos) & 1) != 0;
  bool sticky = false;
  for (int i = 0; i < 4 && !sticky; ++i) {
    const int64_t lo = 64 * i, hi = lo + 64;  // bits [lo, hi) of limb i
    if (hi <= rpos) {
      sticky = x.limbs[i] != 0;
    } else if (lo < rpos) {
      sticky = (x.limbs[i] & ((UINT64_C(1) << (rpos - lo)) - 1)) != 0;
    }
  }
  // Round to nearest, ties to even. A carry out of t, such as 2^53 - 1 becoming 2^53, is still
  // exact as a double, and ldexp then moves to the next binade, or to infinity at the top of the
  // range.
  if (round && (sticky || (t & 1) != 0)) t += 1;
  const double v = std::ldexp(static_cast<double>(t), static_cast<int>(x.exponent - d));
  return x.sign ? -v : v;
}

// hi is x rounded to double and lo is the rounded remainder, so hi must be finite for the
// subtraction to make sense.
DoubleDouble bigfloat_to_dd(const BigFloat& x) noexcept {
  const double hi = bigfloat_to_double(x);
  const double lo = bigfloat_to_double(bigfloat_sub(x, bigfloat_from_double(hi)));
  return {hi, lo};
}

BigFloat bigfloat_mul(const BigFloat& x, const BigFloat& y) noexcept {
  if (bigfloat_is_zero(x) || bigfloat_is_zero(y)) return kZero;
  uint64_t p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      // Cannot overflow: (2^64 - 1)^2 plus two words of at most 2^64 - 1 is exactly 2^128 - 1.
      const u128 t = static_cast<u128>(x.limbs[i]) * y.limbs[j] + p[i + j] + carry;
      p[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    p[i + 4] = carry;
  }
  // Two normalised mantissas multiply to at least 2^510 and less than 2^512, so the bit length is
  // 511 or 512. For 0.5 * 0.5 the product is 2^510, w = 511 and the exponent becomes -1, which is
  // 0.25.
  const int w = (p[7] >> 63) != 0 ? 512 : 511;
  BigFloat r{x.sign ^ y.sign, w + x.exponent + y.exponent - 512, {0, 0, 0, 0}};
  top256(p, 8, w, r.limbs);
  return r;
}

BigFloat bigfloat_add(const BigFloat& x, const BigFloat& y) noexcept {
  if (bigfloat_is_zero(x)) return y;
  if (bigfloat_is_zero(y)) return x;
  // The larger magnitude goes first so that the subtraction below cannot end with a borrow. On a
  // tie x is first, and an exact cancellation then takes the sign of x.
  const bool x_first = cmp_mag(x, y) >= 0;
  const BigFloat& a = x_first ? x : y;
  const BigFloat& b = x_first ? y : x;
  const int64_t s = a.exponent - b.exponent;
  // The top bit of b sits at bit 319 of the frame, so a shift this large leaves nothing of it.
  if (s >= 321) return a;
  // Frame of six limbs: guard limb 0, mantissa in limbs 1..4, carry limb 5.
  uint64_t A[6] = {0, a.limbs[0], a.limbs[1], a.limbs[2], a.limbs[3], 0};
  const uint64_t B0[6] = {0, b.limbs[0], b.limbs[1], b.limbs[2], b.limbs[3], 0};
  uint64_t B[6];
  for (int j = 0; j < 6; ++j) B[j] = bits64_at(B0, 6, s + 64 * j);
  if (a.sign == b.sign) {
    uint64_t c = 0;
    for (int j = 0; j < 6; ++j) {
      const u128 t = static_cast<u128>(A[j]) + B[j] + c;
      A[j] = static_cast<uint64_t>(t);
      c = static_cast<uint64_t>(t >> 64);
    }
  } else {
    uint64_t br = 0;
    for (int j = 0; j < 6; ++j) {
      const u128 t = static_cast<u128>(A[j]) - B[j] - br;
      A[j] = static_cast<uint64_t>(t);
      // A negative difference wraps in 128 bits and sets the high word, which marks the borrow.
      br = static_cast<uint64_t>(t >> 64) != 0 ? 1 : 0;
    }
  }
  const int w = bitlen_words(A, 6);
  if (w == 0) return BigFloat{a.sign, 0, {0, 0, 0, 0}};
  // w = 320 means the leading bit did not move. A carry makes it 321, as in 1 + 1 where the
  // exponent goes from 1 to 2; cancellation makes it smaller and lowers the exponent.
  BigFloat r{a.sign, a.exponent + w - 320, {0, 0, 0, 0}};
  top256(A, 6, w, r.limbs);
  return r;
}

// Newton iteration y += y(1 - m y) on the mantissa alone, with the exponent negated at the end. x
// must be non-zero. The double start gives about 50 good bits and each step doubles them until the
// 256-bit format is the limit. For x = 4, m = 0.5, y = 2 and the scale is 2^-3, giving 0.25.
BigFloat bigfloat_recip(const BigFloat& x) noexcept {
  BigFloat m = x;
  m.exponent = 0;
  double d = std::ldexp(static_cast<double>(x.limbs[3]), -64);
  if (x.sign) d = -d;
  BigFloat y = bigfloat_from_double(1.0 / d);
  for (int i = 0; i < 4; ++i) {
    const BigFloat p = bigfloat_mul(m, y);
    const BigFloat e = bigfloat_add(one(), bigfloat_neg(p));
    y = bigfloat_add(y, bigfloat_mul(y, e));
  }
  return bigfloat_scale(y, -x.exponent);
}

BigFloat bigfloat_sqrt(const BigFloat& x) noexcept {
  // The shift is a floor division, so m keeps exponent 0 or 1 even for negative exponents: -3
  // gives h = -2 and m.exponent = 1. x must be positive and non-zero.
  const int64_t h = x.exponent >> 1;
  BigFloat m = x;
  m.exponent = x.exponent - 2 * h;
  const double d = std::sqrt(std::ldexp(static_cast<double>(x.limbs[3]), static_cast<int>(-64 + m.exponent)));
  BigFloat y = bigfloat_from_double(1.0 / d);
  static const BigFloat three = bigfloat_set(0, 3, 0);
  // Iterates on 1/sqrt(m) because y(3 - m y^2)/2 needs no division; the final product with m turns
  // it into sqrt(m).
  for (int i = 0; i < 4; ++i) {
    const BigFloat r = bigfloat_mul(y, y);
    const BigFloat p = bigfloat_mul(m, r);
    const BigFloat q = bigfloat_add(three, bigfloat_neg(p));
    y = bigfloat_scale(bigfloat_mul(y, q), -1);
  }
  return bigfloat_scale(bigfloat_mul(m, y), h);
}

BigFloat bigfloat_exp(const BigFloat& x) noexcept {
  const double d = approx_double(x);
  // Subtracting k ln2 leaves |r| near 0.35 at most, and dividing by 2^12 brings it below 2^-13, so
  // 26 series terms pass 256 bits. Twelve squarings undo the division. Callers must bound x so
  // that k fits in int64_t, as cr_exp and the hyperbolic functions do.
  const double k = std::nearbyint(d / 0.6931471805599453);
  BigFloat r = bigfloat_add(x, bigfloat_neg(bigfloat_mul(bigfloat_from_double(k), bigfloat_ln2())));
  r = bigfloat_scale(r, -12);
  BigFloat term = one(), sum = one();
  for (uint64_t i = 1; i <= 26; ++i) {
    term = bigfloat_mul(term, r);
    term = bigfloat_mul(term, recip_int(i));
    sum = bigfloat_add(sum, term);
  }
  for (int i = 0; i < 12; ++i) sum = bigfloat_mul(sum, sum);
  return bigfloat_scale(sum, static_cast<int64_t>(k));
}

BigFloat bigfloat_log(const BigFloat& x) noexcept {
  static const BigFloat inv_sqrt2 = bigfloat_set(0, UINT64_C(0x16A09E667F3BCD), -53);
  BigFloat m = x;
  m.exponent = 0;
  m.sign = 0;
  int64_t e = x.exponent;
  // Moves m into about [0.707, 1.414), so |z| stays below 0.172 and the series in z^2 converges
  // quickly. It also keeps e at 0 near x = 1, avoiding cancellation against e ln2: x = 1 arrives
  // as 0.5 with exponent 1 and becomes m = 1, e = 0.
  if (cmp_mag(m, inv_sqrt2) < 0) {
    m.exponent = 1;
    e -= 1;
  }
  const BigFloat z = bigfloat_mul(bigfloat_add(m, bigfloat_neg(one())), bigfloat_recip(bigfloat_add(m, one())));
  const BigFloat t = bigfloat_mul(z, z);
  BigFloat sum = kZero, term = z;
  for (uint64_t i = 1; i <= 139; i += 2) {
    sum = bigfloat_add(sum, bigfloat_mul(term, recip_int(i)));
    term = bigfloat_mul(term, t);
    if (bigfloat_is_zero(term) || term.exponent < sum.exponent - 280) break;
  }
  BigFloat r = bigfloat_scale(sum, 1);
  if (e != 0) {
    const uint64_t ae = e < 0 ? static_cast<uint64_t>(-e) : static_cast<uint64_t>(e);
    r = bigfloat_add(r, bigfloat_mul(bigfloat_set(e < 0 ? 1 : 0, ae, 0), bigfloat_ln2()));
  }
  return r;
}

double bigfloat_log10(double x) noexcept {
  static const BigFloat inv_ln10 = bigfloat_recip(bigfloat_ln10());
  const BigFloat p = bigfloat_mul(bigfloat_log(bigfloat_from_double(x)), inv_ln10);
  const double n = std::nearbyint(approx_double(p));
  const BigFloat diff = bigfloat_add(p, bigfloat_neg(bigfloat_from_double(n)));
  // The log of an exact power of ten is an integer, but truncation can leave p just beside it. A
  // gap below 2^-200 is taken as that integer, so 1000 gives 3.
  if (bigfloat_is_zero(diff) || std::fabs(approx_double(diff)) < 0x1p-200) return n;
  return bigfloat_to_double(p);
}

namespace {
// Relaxed ordering is enough because the count orders no other memory.
std::atomic<uint64_t> g_fallbacks{0};
}  // namespace

void count_fallback() noexcept { g_fallbacks.fetch_add(1, std::memory_order_relaxed); }
uint64_t fallback_count() noexcept { return g_fallbacks.load(std::memory_order_relaxed); }

const BigFloat& bigfloat_ln2() noexcept {
  static const BigFloat v = make_const(kLn2Limbs, kLn2Exponent);
  return v;
}
const BigFloat& bigfloat_ln10() noexcept {
  static const BigFloat v = make_const(kLn10Limbs, kLn10Exponent);
  return v;
}
const BigFloat& bigfloat_pi_over_180() noexcept {
  static const BigFloat v = make_const(kPiOver180Limbs, kPiOver180Exponent);
  return v;
}
const BigFloat& bigfloat_180_over_pi() noexcept {
  static const BigFloat v = make_const(k180OverPiLimbs, k180OverPiExponent);
  return v;
}
const BigFloat& bigfloat_pi_over_2() noexcept {
  static const BigFloat v = make_const(kPiOver2Limbs, kPiOver2Exponent);
  return v;
}
const BigFloat& bigfloat_pi() noexcept {
  static const BigFloat v = make_const(kPiOver2Limbs, kPiOver2Exponent + 1);
  return v;
}

}  // namespace kr::ta
