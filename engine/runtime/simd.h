// The lane types of the instruction-set builds.
//
// A kernel source is compiled three times, with KR_NS = scalar, avx2 or avx512 and
// KR_LANES = 1, 4 or 8; it is written once over Vd (KR_LANES doubles), Vi (KR_LANES int64) and Md
// (one mask bit per lane) and each build instantiates it inside namespace kr::KR_NS. The tests
// add a fourth build, emu8: KR_LANES = 8 over an emulated lane type in portable code that gives
// the AVX-512 type's bits, so the 8-lane paths run on every processor.
//
// Every operation gives the same bits in every build for the same lane values; where an
// operation has a stated range (the integer conversions), all builds use the same formula, so
// they agree outside that range too. Nothing here fuses a multiply and an add unless the code
// says fma().
#pragma once

#if !defined(KR_NS) || !defined(KR_LANES)
#error "simd.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <bit>
#include <cmath>
#include <cstdint>

#if KR_LANES > 1
#include <immintrin.h>
#endif

namespace kr::KR_NS {

// Each build puts its types in its own namespace, so the inline functions of the different builds
// have different names and the linker cannot merge one build's code into another's.
inline constexpr int kLanes = KR_LANES;

#if KR_LANES == 1

struct Md {
  bool m;
};
struct Vd {
  double v;
  // Leaves v indeterminate; assign or load before reading it.
  Vd() = default;
  // Implicit, so the operators below can return a plain double and a constant can stand next to a
  // Vd, as in a + 1.0.
  Vd(double x) : v(x) {}
  static Vd load(const double* p) { return Vd(*p); }
  void store(double* p) const { *p = v; }
  // With n <= 0 p is not read at all, so it may point just past the end of the data; n above 1
  // counts as 1.
  static Vd load_partial(const double* p, int n, double fill) { return n > 0 ? Vd(*p) : Vd(fill); }
  void store_partial(double* p, int n) const {
    if (n > 0) *p = v;
  }
  void store_stream(double* p) const { *p = v; }
  double lane(int) const { return v; }
};
struct Vi {
  int64_t v;
  Vi() = default;
  Vi(int64_t x) : v(x) {}
  static Vi load(const int64_t* p) { return Vi(*p); }
  void store(int64_t* p) const { *p = v; }
  int64_t lane(int) const { return v; }
};

inline Vd operator+(Vd a, Vd b) { return a.v + b.v; }
inline Vd operator-(Vd a, Vd b) { return a.v - b.v; }
inline Vd operator*(Vd a, Vd b) { return a.v * b.v; }
inline Vd operator/(Vd a, Vd b) { return a.v / b.v; }
inline Vd operator-(Vd a) { return -a.v; }
inline Vd sqrt(Vd a) { return std::sqrt(a.v); }
// std::fma rounds once, with or without an FMA instruction on the target, which matches the fused
// instructions of the vector builds. a * b + c would round twice.
inline Vd fma(Vd a, Vd b, Vd c) { return std::fma(a.v, b.v, c.v); }
inline Vd fms(Vd a, Vd b, Vd c) { return std::fma(a.v, b.v, -c.v); }
// The second operand wins whenever the comparison is false: min(NaN, 1) is 1 but min(1, NaN) is
// NaN, and min(-0.0, 0.0) is 0.0. Argument order therefore matters; fmin and fmax further down let
// the number win on either side.
inline Vd min(Vd a, Vd b) { return a.v < b.v ? a.v : b.v; }
inline Vd max(Vd a, Vd b) { return a.v > b.v ? a.v : b.v; }
inline Vd floor(Vd a) { return std::floor(a.v); }
inline Vd ceil(Vd a) { return std::ceil(a.v); }
inline Vd trunc(Vd a) { return std::trunc(a.v); }
inline Vd round_even(Vd a) { return std::nearbyint(a.v); }
inline Md operator<(Vd a, Vd b) { return {a.v < b.v}; }
inline Md operator<=(Vd a, Vd b) { return {a.v <= b.v}; }
inline Md operator>(Vd a, Vd b) { return {a.v > b.v}; }
inline Md operator>=(Vd a, Vd b) { return {a.v >= b.v}; }
inline Md operator==(Vd a, Vd b) { return {a.v == b.v}; }
// True when either side is NaN, like the unordered _CMP_NEQ_UQ of the vector builds; the other
// five comparisons are false then.
inline Md operator!=(Vd a, Vd b) { return {!(a.v == b.v)}; }
// NaN is the one value unequal to itself. A build with -ffast-math may fold this to false.
inline Md isnan(Vd a) { return {a.v != a.v}; }
// Both a and b are evaluated before the choice, since they are function arguments, so neither may
// count on the mask to hold back an invalid step such as an out-of-range gather.
inline Vd select(Md m, Vd a, Vd b) { return m.m ? a : b; }
// idx counts doubles, not bytes, and is signed. Each lane's index must be valid, as no mask
// shields it.
inline Vd gather(const double* base, Vi idx) { return base[idx.v]; }

inline Md operator&(Md a, Md b) { return {a.m && b.m}; }
inline Md operator|(Md a, Md b) { return {a.m || b.m}; }
inline Md operator^(Md a, Md b) { return {a.m != b.m}; }
inline Md operator~(Md a) { return {!a.m}; }
inline Md andnot(Md a, Md b) { return {!a.m && b.m}; }  // ~a & b
inline bool any(Md a) { return a.m; }
inline bool all(Md a) { return a.m; }
inline unsigned bits(Md a) { return a.m ? 1u : 0u; }
inline Md mask_first(int n) { return {n > 0}; }  // lanes 0 .. n-1

// The detour through uint64_t makes overflow wrap, as the vector adds do: INT64_MAX + 1 becomes
// INT64_MIN. Plain signed addition would be undefined there.
inline Vi operator+(Vi a, Vi b) { return static_cast<int64_t>(static_cast<uint64_t>(a.v) + static_cast<uint64_t>(b.v)); }
inline Vi operator-(Vi a, Vi b) { return static_cast<int64_t>(static_cast<uint64_t>(a.v) - static_cast<uint64_t>(b.v)); }
inline Vi operator&(Vi a, Vi b) { return a.v & b.v; }
inline Vi operator|(Vi a, Vi b) { return a.v | b.v; }
inline Vi operator^(Vi a, Vi b) { return a.v ^ b.v; }
// N must be 0 to 63 here, since C++ leaves wider shifts undefined.
template <int N> inline Vi shl(Vi a) { return static_cast<int64_t>(static_cast<uint64_t>(a.v) << N); }
// Shifting the unsigned value brings in zeros: -1 shifted by 60 gives 15, where sar gives -1.
template <int N> inline Vi shr(Vi a) { return static_cast<int64_t>(static_cast<uint64_t>(a.v) >> N); }  // logical
template <int N> inline Vi sar(Vi a) { return a.v >> N; }  // arithmetic
inline Md operator==(Vi a, Vi b) { return {a.v == b.v}; }
inline Md operator>(Vi a, Vi b) { return {a.v > b.v}; }
inline Md operator<(Vi a, Vi b) { return {a.v < b.v}; }
inline Vi select(Md m, Vi a, Vi b) { return m.m ? a : b; }
// Reinterprets the 64 bits without converting the value: 1.0 becomes 0x3ff0000000000000, not 1.
inline Vi as_int(Vd a) { return std::bit_cast<int64_t>(a.v); }
inline Vd as_double(Vi a) { return std::bit_cast<double>(a.v); }
inline Vi lane_index() { return Vi(0); }

#elif KR_LANES == 4

// Each lane is all ones or all zeros. Blends, movemask and masked loads look only at a lane's top
// bit, while the logic operators work on all bits, so build masks from comparisons and not from
// ordinary doubles.
struct Md {
  __m256d m;
};
struct Vd {
  __m256d v;
  Vd() = default;
  // Implicit from the register type, so the operators can return an intrinsic's result directly;
  // the constructor from double copies one value to every lane.
  Vd(__m256d x) : v(x) {}
  Vd(double x) : v(_mm256_set1_pd(x)) {}
  // Unaligned load, so p may point at any double. It reads all 4 lanes; a shorter tail needs
  // load_partial.
  static Vd load(const double* p) { return _mm256_loadu_pd(p); }
  void store(double* p) const { _mm256_storeu_pd(p, v); }
  static Vd load_partial(const double* p, int n, double fill);
  void store_partial(double* p, int n) const;
  // Non-temporal store; p is 32-byte aligned.
  void store_stream(double* p) const { _mm256_stream_pd(p, v); }
  // The extract intrinsics take a compile-time lane number, so a run-time i goes through memory. i
  // must be 0 to 3.
  double lane(int i) const {
    alignas(32) double t[4];
    _mm256_store_pd(t, v);
    return t[i];
  }
};
struct Vi {
  __m256i v;
  Vi() = default;
  Vi(__m256i x) : v(x) {}
  Vi(int64_t x) : v(_mm256_set1_epi64x(x)) {}
  static Vi load(const int64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  void store(int64_t* p) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  int64_t lane(int i) const {
    alignas(32) int64_t t[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), v);
    return t[i];
  }
};

inline Vd operator+(Vd a, Vd b) { return _mm256_add_pd(a.v, b.v); }
inline Vd operator-(Vd a, Vd b) { return _mm256_sub_pd(a.v, b.v); }
inline Vd operator*(Vd a, Vd b) { return _mm256_mul_pd(a.v, b.v); }
inline Vd operator/(Vd a, Vd b) { return _mm256_div_pd(a.v, b.v); }
// Flips the sign bit, so 0.0 becomes -0.0 as in the scalar build; 0.0 - a would give 0.0.
inline Vd operator-(Vd a) { return _mm256_xor_pd(a.v, _mm256_set1_pd(-0.0)); }
inline Vd sqrt(Vd a) { return _mm256_sqrt_pd(a.v); }
inline Vd fma(Vd a, Vd b, Vd c) { return _mm256_fmadd_pd(a.v, b.v, c.v); }
inline Vd fms(Vd a, Vd b, Vd c) { return _mm256_fmsub_pd(a.v, b.v, c.v); }
// a < b ? a : b (and its mirror), lane by lane, as the scalar build writes it.
inline Vd min(Vd a, Vd b) { return _mm256_blendv_pd(b.v, a.v, _mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)); }
// blendv takes its second argument where the mask is set, so b is passed first. A NaN on either
// side makes the ordered comparison false and picks b.
inline Vd max(Vd a, Vd b) { return _mm256_blendv_pd(b.v, a.v, _mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)); }
inline Vd floor(Vd a) { return _mm256_round_pd(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
inline Vd ceil(Vd a) { return _mm256_round_pd(a.v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC); }
inline Vd trunc(Vd a) { return _mm256_round_pd(a.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
inline Vd round_even(Vd a) { return _mm256_round_pd(a.v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
inline Md operator<(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline Md operator<=(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
inline Md operator>(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline Md operator>=(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
inline Md operator==(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
inline Md operator!=(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_NEQ_UQ)}; }
inline Md isnan(Vd a) { return {_mm256_cmp_pd(a.v, a.v, _CMP_UNORD_Q)}; }
inline Vd select(Md m, Vd a, Vd b) { return _mm256_blendv_pd(b.v, a.v, m.m); }

inline Md operator&(Md a, Md b) { return {_mm256_and_pd(a.m, b.m)}; }
inline Md operator|(Md a, Md b) { return {_mm256_or_pd(a.m, b.m)}; }
inline Md operator^(Md a, Md b) { return {_mm256_xor_pd(a.m, b.m)}; }
inline Md operator~(Md a) { return {_mm256_xor_pd(a.m, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))}; }
inline Md andnot(Md a, Md b) { return {_mm256_andnot_pd(a.m, b.m)}; }
// Collects the top bit of each lane, lane 0 in bit 0: a mask set in lanes 0 and 2 gives 5.
inline unsigned bits(Md a) { return static_cast<unsigned>(_mm256_movemask_pd(a.m)); }
inline bool any(Md a) { return bits(a) != 0; }
inline bool all(Md a) { return bits(a) == 0xf; }
inline Md mask_first(int n) {
  // Compares n with each lane's number: n = 3 sets lanes 0 to 2, n <= 0 sets none and n >= 4 sets
  // all.
  return {_mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3)))};
}

inline Vd Vd::load_partial(const double* p, int n, double fill) {
  __m256i m = _mm256_castpd_si256(mask_first(n).m);
  // maskload leaves masked-off memory unread and puts 0 in those lanes, so the blend is needed to
  // bring in fill. With n = 3, lane 3 becomes fill and p[3] is not touched.
  return _mm256_blendv_pd(_mm256_set1_pd(fill), _mm256_maskload_pd(p, m), _mm256_castsi256_pd(m));
}
// Defined down here because it needs mask_first. Memory beyond the first n doubles keeps its
// contents and need not be writable.
inline void Vd::store_partial(double* p, int n) const { _mm256_maskstore_pd(p, _mm256_castpd_si256(mask_first(n).m), v); }
inline Vd gather(const double* base, Vi idx) { return _mm256_i64gather_pd(base, idx.v, 8); }

inline Vi operator+(Vi a, Vi b) { return _mm256_add_epi64(a.v, b.v); }
inline Vi operator-(Vi a, Vi b) { return _mm256_sub_epi64(a.v, b.v); }
inline Vi operator&(Vi a, Vi b) { return _mm256_and_si256(a.v, b.v); }
inline Vi operator|(Vi a, Vi b) { return _mm256_or_si256(a.v, b.v); }
inline Vi operator^(Vi a, Vi b) { return _mm256_xor_si256(a.v, b.v); }
template <int N> inline Vi shl(Vi a) { return _mm256_slli_epi64(a.v, N); }
template <int N> inline Vi shr(Vi a) { return _mm256_srli_epi64(a.v, N); }
// AVX2 has no 64-bit arithmetic shift: shift logically and fill the vacated bits with the sign.
template <int N> inline Vi sar(Vi a) {
  if constexpr (N == 0) {
    return a;
  } else {
    // The comparison gives -1 in a negative lane. For -8 with N = 1 the logical shift gives
    // 0x7ffffffffffffffc, the sign moved up by 63 supplies the top bit, and the result is -4.
    __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), a.v);
    return _mm256_or_si256(_mm256_srli_epi64(a.v, N), _mm256_slli_epi64(sign, 64 - N));
  }
}
inline Md operator==(Vi a, Vi b) { return {_mm256_castsi256_pd(_mm256_cmpeq_epi64(a.v, b.v))}; }
inline Md operator>(Vi a, Vi b) { return {_mm256_castsi256_pd(_mm256_cmpgt_epi64(a.v, b.v))}; }
// AVX2 compares 64-bit integers only for equal and greater, so the operands are swapped.
inline Md operator<(Vi a, Vi b) { return {_mm256_castsi256_pd(_mm256_cmpgt_epi64(b.v, a.v))}; }
inline Vi select(Md m, Vi a, Vi b) {
  // The casts only relabel the registers; no integer is converted to double.
  return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(b.v), _mm256_castsi256_pd(a.v), m.m));
}
inline Vi as_int(Vd a) { return _mm256_castpd_si256(a.v); }
inline Vd as_double(Vi a) { return _mm256_castsi256_pd(a.v); }
inline Vi lane_index() { return _mm256_setr_epi64x(0, 1, 2, 3); }

#elif KR_LANES == 8 && defined(KR_BUILD_EMU8)

// The AVX-512 lane type emulated lane by lane (test-only build). Each operation is the scalar
// lane type's on every lane, which is what the AVX-512 instructions do: the same IEEE rounding,
// the same ordered/unordered comparisons, min/max as the a < b ? a : b blend, masks as an 8-bit
// opmask, masked-off lanes of partial loads and stores never touched.

struct Md {
  uint8_t m;  // bit l: lane l
};
// An array in place of a 512-bit register. It has only the alignment of a double and store_stream
// is an ordinary store, so the 64-byte rule of the AVX-512 type is not enforced in this build.
struct Vd {
  double v[8];
  Vd() = default;
  Vd(double x) {
    for (int l = 0; l < 8; ++l) v[l] = x;
  }
  static Vd load(const double* p) {
    Vd r;
    for (int l = 0; l < 8; ++l) r.v[l] = p[l];
    return r;
  }
  void store(double* p) const {
    for (int l = 0; l < 8; ++l) p[l] = v[l];
  }
  static Vd load_partial(const double* p, int n, double fill) {
    Vd r;
    for (int l = 0; l < 8; ++l) r.v[l] = l < n ? p[l] : fill;
    return r;
  }
  void store_partial(double* p, int n) const {
    for (int l = 0; l < 8 && l < n; ++l) p[l] = v[l];
  }
  void store_stream(double* p) const { store(p); }
  double lane(int i) const { return v[i]; }
};
struct Vi {
  int64_t v[8];
  Vi() = default;
  Vi(int64_t x) {
    for (int l = 0; l < 8; ++l) v[l] = x;
  }
  static Vi load(const int64_t* p) {
    Vi r;
    for (int l = 0; l < 8; ++l) r.v[l] = p[l];
    return r;
  }
  void store(int64_t* p) const {
    for (int l = 0; l < 8; ++l) p[l] = v[l];
  }
  int64_t lane(int i) const { return v[i]; }
};

namespace emu {
template <class R, class A, class F>
inline R map(const A& a, F f) {
  R r;
  for (int l = 0; l < 8; ++l) r.v[l] = f(a.v[l]);
  return r;
}
template <class R, class A, class F>
inline R map(const A& a, const A& b, F f) {
  R r;
  for (int l = 0; l < 8; ++l) r.v[l] = f(a.v[l], b.v[l]);
  return r;
}
// Packs the eight answers into a mask, lane l in bit l: true only in lanes 1 and 3 gives 0x0a.
template <class A, class F>
inline Md test(const A& a, const A& b, F f) {
  unsigned m = 0;
  for (int l = 0; l < 8; ++l) m |= (f(a.v[l], b.v[l]) ? 1u : 0u) << l;
  return {static_cast<uint8_t>(m)};
}
template <class V>
inline V blend(Md m, const V& a, const V& b) {
  V r;
  for (int l = 0; l < 8; ++l) r.v[l] = (m.m >> l) & 1u ? a.v[l] : b.v[l];
  return r;
}
// Lets integer add, subtract and left shift work modulo 2^64 instead of overflowing a signed
// value.
inline uint64_t u(int64_t x) { return static_cast<uint64_t>(x); }
}  // namespace emu

inline Vd operator+(Vd a, Vd b) { return emu::map<Vd>(a, b, [](double x, double y) { return x + y; }); }
inline Vd operator-(Vd a, Vd b) { return emu::map<Vd>(a, b, [](double x, double y) { return x - y; }); }
inline Vd operator*(Vd a, Vd b) { return emu::map<Vd>(a, b, [](double x, double y) { return x * y; }); }
inline Vd operator/(Vd a, Vd b) { return emu::map<Vd>(a, b, [](double x, double y) { return x / y; }); }
inline Vd operator-(Vd a) { return emu::map<Vd>(a, [](double x) { return -x; }); }
inline Vd sqrt(Vd a) { return emu::map<Vd>(a, [](double x) { return std::sqrt(x); }); }
inline Vd fma(Vd a, Vd b, Vd c) {
  Vd r;
  for (int l = 0; l < 8; ++l) r.v[l] = std::fma(a.v[l], b.v[l], c.v[l]);
  return r;
}
inline Vd fms(Vd a, Vd b, Vd c) {
  Vd r;
  for (int l = 0; l < 8; ++l) r.v[l] = std::fma(a.v[l], b.v[l], -c.v[l]);
  return r;
}
inline Vd min(Vd a, Vd b) { return emu::map<Vd>(a, b, [](double x, double y) { return x < y ? x : y; }); }
inline Vd max(Vd a, Vd b) { return emu::map<Vd>(a, b, [](double x, double y) { return x > y ? x : y; }); }
inline Vd floor(Vd a) { return emu::map<Vd>(a, [](double x) { return std::floor(x); }); }
inline Vd ceil(Vd a) { return emu::map<Vd>(a, [](double x) { return std::ceil(x); }); }
inline Vd trunc(Vd a) { return emu::map<Vd>(a, [](double x) { return std::trunc(x); }); }
inline Vd round_even(Vd a) { return emu::map<Vd>(a, [](double x) { return std::nearbyint(x); }); }
inline Md operator<(Vd a, Vd b) { return emu::test(a, b, [](double x, double y) { return x < y; }); }
inline Md operator<=(Vd a, Vd b) { return emu::test(a, b, [](double x, double y) { return x <= y; }); }
inline Md operator>(Vd a, Vd b) { return emu::test(a, b, [](double x, double y) { return x > y; }); }
inline Md operator>=(Vd a, Vd b) { return emu::test(a, b, [](double x, double y) { return x >= y; }); }
inline Md operator==(Vd a, Vd b) { return emu::test(a, b, [](double x, double y) { return x == y; }); }
inline Md operator!=(Vd a, Vd b) { return emu::test(a, b, [](double x, double y) { return !(x == y); }); }
inline Md isnan(Vd a) { return emu::test(a, a, [](double x, double) { return x != x; }); }
inline Vd select(Md m, Vd a, Vd b) { return emu::blend(m, a, b); }

inline Md operator&(Md a, Md b) { return {static_cast<uint8_t>(a.m & b.m)}; }
inline Md operator|(Md a, Md b) { return {static_cast<uint8_t>(a.m | b.m)}; }
inline Md operator^(Md a, Md b) { return {static_cast<uint8_t>(a.m ^ b.m)}; }
// ~ works on an int after promotion, so the cast is needed to drop the bits above lane 7: 0x0f
// becomes 0xf0.
inline Md operator~(Md a) { return {static_cast<uint8_t>(~a.m)}; }
inline Md andnot(Md a, Md b) { return {static_cast<uint8_t>(~a.m & b.m)}; }
inline unsigned bits(Md a) { return a.m; }
inline bool any(Md a) { return a.m != 0; }
inline bool all(Md a) { return a.m == 0xff; }
// n >= 8 is tested first, so the shift count stays below 8: n = 3 gives (1 << 3) - 1 = 7, which is
// lanes 0 to 2.
inline Md mask_first(int n) { return {static_cast<uint8_t>(n >= 8 ? 0xff : (n <= 0 ? 0 : (1u << n) - 1))}; }
inline Vd gather(const double* base, Vi idx) {
  Vd r;
  for (int l = 0; l < 8; ++l) r.v[l] = base[idx.v[l]];
  return r;
}

inline Vi operator+(Vi a, Vi b) {
  return emu::map<Vi>(a, b, [](int64_t x, int64_t y) { return static_cast<int64_t>(emu::u(x) + emu::u(y)); });
}
inline Vi operator-(Vi a, Vi b) {
  return emu::map<Vi>(a, b, [](int64_t x, int64_t y) { return static_cast<int64_t>(emu::u(x) - emu::u(y)); });
}
inline Vi operator&(Vi a, Vi b) { return emu::map<Vi>(a, b, [](int64_t x, int64_t y) { return x & y; }); }
inline Vi operator|(Vi a, Vi b) { return emu::map<Vi>(a, b, [](int64_t x, int64_t y) { return x | y; }); }
inline Vi operator^(Vi a, Vi b) { return emu::map<Vi>(a, b, [](int64_t x, int64_t y) { return x ^ y; }); }
// The AVX-512 shifts by 64 or more give 0 (shl, shr) or the sign (sar).
template <int N> inline Vi shl(Vi a) {
  // N & 63 keeps the shift expression valid in instantiations with N > 63, where its result is not
  // used.
  return emu::map<Vi>(a, [](int64_t x) { return N > 63 ? int64_t{0} : static_cast<int64_t>(emu::u(x) << (N & 63)); });
}
template <int N> inline Vi shr(Vi a) {
  return emu::map<Vi>(a, [](int64_t x) { return N > 63 ? int64_t{0} : static_cast<int64_t>(emu::u(x) >> (N & 63)); });
}
template <int N> inline Vi sar(Vi a) {
  // A shift by 63 copies the sign bit into all positions, so larger counts also give 0 or -1.
  return emu::map<Vi>(a, [](int64_t x) { return x >> (N > 63 ? 63 : N); });
}
inline Md operator==(Vi a, Vi b) { return emu::test(a, b, [](int64_t x, int64_t y) { return x == y; }); }
inline Md operator>(Vi a, Vi b) { return emu::test(a, b, [](int64_t x, int64_t y) { return x > y; }); }
inline Md operator<(Vi a, Vi b) { return emu::test(a, b, [](int64_t x, int64_t y) { return x < y; }); }
inline Vi select(Md m, Vi a, Vi b) { return emu::blend(m, a, b); }
inline Vi as_int(Vd a) { return emu::map<Vi>(a, [](double x) { return std::bit_cast<int64_t>(x); }); }
inline Vd as_double(Vi a) { return emu::map<Vd>(a, [](int64_t x) { return std::bit_cast<double>(x); }); }
inline Vi lane_index() {
  Vi r;
  for (int l = 0; l < 8; ++l) r.v[l] = l;
  return r;
}

#elif KR_LANES == 8

// One bit per lane in an opmask register, not a full-width pattern as in the AVX2 type; bits() can
// return it as it is.
struct Md {
  __mmask8 m;
};
struct Vd {
  __m512d v;
  Vd() = default;
  Vd(__m512d x) : v(x) {}
  Vd(double x) : v(_mm512_set1_pd(x)) {}
  static Vd load(const double* p) { return _mm512_loadu_pd(p); }
  void store(double* p) const { _mm512_storeu_pd(p, v); }
  static Vd load_partial(const double* p, int n, double fill) {
    // Masked-off lanes come from the first argument and their memory is not accessed, so p may sit
    // near the end of an array. With n = 3 the mask is 7: lanes 0 to 2 are loaded and lanes 3 to 7
    // get fill.
    return _mm512_mask_loadu_pd(_mm512_set1_pd(fill), static_cast<__mmask8>(n >= 8 ? 0xff : (n <= 0 ? 0 : (1u << n) - 1)), p);
  }
  void store_partial(double* p, int n) const {
    // Uses the same mask as load_partial, so the doubles from p[n] on keep their contents.
    _mm512_mask_storeu_pd(p, static_cast<__mmask8>(n >= 8 ? 0xff : (n <= 0 ? 0 : (1u << n) - 1)), v);
  }
  // Non-temporal store; p is 64-byte aligned.
  void store_stream(double* p) const { _mm512_stream_pd(p, v); }
  double lane(int i) const {
    alignas(64) double t[8];
    _mm512_store_pd(t, v);
    return t[i];
  }
};
struct Vi {
  __m512i v;
  Vi() = default;
  Vi(__m512i x) : v(x) {}
  Vi(int64_t x) : v(_mm512_set1_epi64(x)) {}
  static Vi load(const int64_t* p) { return _mm512_loadu_si512(p); }
  void store(int64_t* p) const { _mm512_storeu_si512(p, v); }
  int64_t lane(int i) const {
    alignas(64) int64_t t[8];
    _mm512_store_si512(t, v);
    return t[i];
  }
};

inline Vd operator+(Vd a, Vd b) { return _mm512_add_pd(a.v, b.v); }
inline Vd operator-(Vd a, Vd b) { return _mm512_sub_pd(a.v, b.v); }
inline Vd operator*(Vd a, Vd b) { return _mm512_mul_pd(a.v, b.v); }
inline Vd operator/(Vd a, Vd b) { return _mm512_div_pd(a.v, b.v); }
inline Vd operator-(Vd a) { return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a.v), _mm512_set1_epi64(INT64_MIN))); }
inline Vd sqrt(Vd a) { return _mm512_sqrt_pd(a.v); }
inline Vd fma(Vd a, Vd b, Vd c) { return _mm512_fmadd_pd(a.v, b.v, c.v); }
inline Vd fms(Vd a, Vd b, Vd c) { return _mm512_fmsub_pd(a.v, b.v, c.v); }
// mask_blend returns its last argument where the bit is set, hence b before a. A false comparison,
// NaN included, yields b just as in the scalar min.
inline Vd min(Vd a, Vd b) { return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ), b.v, a.v); }
inline Vd max(Vd a, Vd b) { return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ), b.v, a.v); }
// roundscale can also keep fraction bits, as told by the upper half of its immediate; that half is
// zero here, so it rounds to whole numbers.
inline Vd floor(Vd a) { return _mm512_roundscale_pd(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
inline Vd ceil(Vd a) { return _mm512_roundscale_pd(a.v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC); }
inline Vd trunc(Vd a) { return _mm512_roundscale_pd(a.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
inline Vd round_even(Vd a) { return _mm512_roundscale_pd(a.v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
inline Md operator<(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ)}; }
inline Md operator<=(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LE_OQ)}; }
inline Md operator>(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ)}; }
inline Md operator>=(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ)}; }
inline Md operator==(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ)}; }
inline Md operator!=(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_NEQ_UQ)}; }
inline Md isnan(Vd a) { return {_mm512_cmp_pd_mask(a.v, a.v, _CMP_UNORD_Q)}; }
inline Vd select(Md m, Vd a, Vd b) { return _mm512_mask_blend_pd(m.m, b.v, a.v); }

// The bitwise operators promote to int, and brace initialisation refuses the narrowing back, so
// each result is cast to the 8-bit mask.
inline Md operator&(Md a, Md b) { return {static_cast<__mmask8>(a.m & b.m)}; }
inline Md operator|(Md a, Md b) { return {static_cast<__mmask8>(a.m | b.m)}; }
inline Md operator^(Md a, Md b) { return {static_cast<__mmask8>(a.m ^ b.m)}; }
inline Md operator~(Md a) { return {static_cast<__mmask8>(~a.m)}; }
inline Md andnot(Md a, Md b) { return {static_cast<__mmask8>(~a.m & b.m)}; }
inline unsigned bits(Md a) { return a.m; }
inline bool any(Md a) { return a.m != 0; }
inline bool all(Md a) { return a.m == 0xff; }
inline Md mask_first(int n) { return {static_cast<__mmask8>(n >= 8 ? 0xff : (n <= 0 ? 0 : (1u << n) - 1))}; }
// Takes the index first and the base second, the reverse of the AVX2 intrinsic.
inline Vd gather(const double* base, Vi idx) { return _mm512_i64gather_pd(idx.v, base, 8); }

inline Vi operator+(Vi a, Vi b) { return _mm512_add_epi64(a.v, b.v); }
inline Vi operator-(Vi a, Vi b) { return _mm512_sub_epi64(a.v, b.v); }
inline Vi operator&(Vi a, Vi b) { return _mm512_and_si512(a.v, b.v); }
inline Vi operator|(Vi a, Vi b) { return _mm512_or_si512(a.v, b.v); }
inline Vi operator^(Vi a, Vi b) { return _mm512_xor_si512(a.v, b.v); }
template <int N> inline Vi shl(Vi a) { return _mm512_slli_epi64(a.v, N); }
template <int N> inline Vi shr(Vi a) { return _mm512_srli_epi64(a.v, N); }
// AVX-512 has a 64-bit arithmetic shift, so the sign filling of the AVX2 sar is not needed.
template <int N> inline Vi sar(Vi a) { return _mm512_srai_epi64(a.v, N); }
inline Md operator==(Vi a, Vi b) { return {_mm512_cmpeq_epi64_mask(a.v, b.v)}; }
inline Md operator>(Vi a, Vi b) { return {_mm512_cmpgt_epi64_mask(a.v, b.v)}; }
inline Md operator<(Vi a, Vi b) { return {_mm512_cmpgt_epi64_mask(b.v, a.v)}; }
inline Vi select(Md m, Vi a, Vi b) { return _mm512_mask_blend_epi64(m.m, b.v, a.v); }
inline Vi as_int(Vd a) { return _mm512_castpd_si512(a.v); }
inline Vd as_double(Vi a) { return _mm512_castsi512_pd(a.v); }
inline Vi lane_index() { return _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7); }

#else
#error "KR_LANES must be 1, 4 or 8"
#endif

// ---- Operations written once over the primitives (identical in every build) ----

inline Vd& operator+=(Vd& a, Vd b) { return a = a + b; }
inline Vd& operator-=(Vd& a, Vd b) { return a = a - b; }
inline Vd& operator*=(Vd& a, Vd b) { return a = a * b; }
inline Vd& operator/=(Vd& a, Vd b) { return a = a / b; }
inline Md& operator&=(Md& a, Md b) { return a = a & b; }
inline Md& operator|=(Md& a, Md b) { return a = a | b; }
inline bool none(Md a) { return !any(a); }

// INT64_MAX has every bit but the sign set, so the AND clears just the sign: -0.0 becomes 0.0 and
// a NaN stays a NaN.
inline Vd abs(Vd a) { return as_double(as_int(a) & Vi(INT64_MAX)); }
inline Vd copysign(Vd mag, Vd sgn) {
  // Everything but the sign comes from mag and the sign bit from sgn, where a zero's sign counts
  // too: copysign(3.0, -0.0) is -3.0.
  return as_double((as_int(mag) & Vi(INT64_MAX)) | (as_int(sgn) & Vi(INT64_MIN)));
}
// std::fmin/std::fmax: a NaN operand yields the other one.
inline Vd fmin(Vd a, Vd b) { return select(isnan(a), b, select(isnan(b), a, min(a, b))); }
// When a is NaN the result is b, even if b is NaN too. With numbers on both sides max decides, so
// zeros of opposite sign give b.
inline Vd fmax(Vd a, Vd b) { return select(isnan(a), b, select(isnan(b), a, max(a, b))); }

// Round to the nearest integer (ties to even) as int64, by the 1.5 * 2^52 shift. Exact for
// |a| <= 2^51; callers clamp first. Identical bits in every build for every input, NaN included.
inline Vi to_int_round(Vd a) {
  // Between 2^52 and 2^53 neighbouring doubles are 1 apart, so the addition itself rounds to a
  // whole number. Starting halfway up leaves 2^51 of room on each side, so negative values work as
  // well.
  constexpr double kMagic = 6755399441055744.0;  // 1.5 * 2^52
  // In that range the bit pattern goes up by 1 per whole number, so the difference of the two
  // patterns is the integer: 2.5 rounds to kMagic + 2 and gives 2, and -3.0 gives -3. This relies
  // on the default round-to-nearest mode.
  return as_int(a + Vd(kMagic)) - Vi(std::bit_cast<int64_t>(kMagic));
}
// int64 to double, exact for |k| <= 2^51.
inline Vd to_double(Vi k) {
  constexpr double kMagic = 6755399441055744.0;
  // The reverse of to_int_round: k = 5 moves the pattern of kMagic up by 5, which reads as kMagic
  // + 5, and subtracting kMagic leaves exactly 5.0. AVX2 has no instruction that converts int64 to
  // double.
  return as_double(k + Vi(std::bit_cast<int64_t>(kMagic))) - Vd(kMagic);
}
// 2^k for integer k in [-1022, 1023].
inline Vd pow2i(Vi k) { return as_double(shl<52>(k + Vi(1023))); }

// Canonical quiet NaN, 0x7ff8000000000000.
inline Vd canonical_nan() { return as_double(Vi(INT64_C(0x7ff8000000000000))); }

}  // namespace kr::KR_NS
