// Every operation of each build's lane type against the scalar lane type, lane by lane, on tables
// of edge values; the AVX-512 type where the processor has it, the emulated 8-lane type always
// (and against the AVX-512 type where both run).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/bits.h"
#include "lanes/lane_ops.h"
#include "numerics/det_trig.h"
#include "runtime/cpu.h"

namespace {

using namespace lanetest;
using krtest::bits;

// Runs the same checks over several builds of the lane type by reaching each one through a table
// of function pointers. A shared table of edge-value inputs, built once, is fed to an operation of
// a reference build and of the build under test, and the two outputs are compared by bits, with
// leeway only for NaNs from arithmetic. The scalar build is the usual reference, and is itself
// checked against the standard math functions. Masks, partial memory access and lane extraction
// have tests with inputs of their own. A build's pointers may be called only where the processor
// supports its instructions.
struct Build {
  const char* name;
  int (*lanes)();
  void (*op)(int, const Inputs&, double*, int64_t*);
  void (*summary)(const Inputs&, int64_t*);
  unsigned (*mask_first)(int);
  void (*partial)(const double*, int, double, double*, double*);
  void (*extract)(const double*, double*, int64_t*, double*);
};

// The initialisation is positional, so the order here must follow the fields of Build; two of the
// pointer fields could not be told apart by name if they ever shared a signature.
#define LANETEST_BUILD(ns, name)                                                                 \
  Build {                                                                                        \
    name, kr::ns::lane_count, kr::ns::lane_op, kr::ns::lane_mask_summary, kr::ns::lane_mask_first, \
        kr::ns::lane_partial, kr::ns::lane_extract                                               \
  }

const Build kScalar = LANETEST_BUILD(scalar, "scalar");
// Holding the addresses runs no AVX-512 code, so this constant is fine on any processor; calling
// through it needs the feature check first.
const Build kAvx512 = LANETEST_BUILD(avx512, "avx512x8");

// The builds this processor runs besides scalar, the emulated one last.
std::vector<Build> vector_builds() {
  std::vector<Build> v;
  // The check comes before the build is listed because the tests call every entry of the list, and
  // an unsupported instruction would end the process.
  if (kr::cpu_features().avx2) v.push_back(LANETEST_BUILD(avx2, "avx2x4"));
  if (kr::cpu_features().avx512) v.push_back(kAvx512);
  v.push_back(LANETEST_BUILD(emu8, "emu8x8"));
  return v;
}

// Builds a double from its exact bits, which is how the tables get NaNs with a chosen sign and
// payload.
double d(uint64_t b) { return std::bit_cast<double>(b); }

// The values sit on and beside points where results change: ties for rounding, subnormals,
// infinities, and the powers of two where a double loses its fraction bits. For example,
// 0.49999999999999994 + 0.5 rounds to 1.0, so rounding by adding a half and taking the floor would
// fail there.
const std::vector<double>& edges() {
  static const std::vector<double> v = {
      0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994, 3.0,
      -7.25, 1.0 / 3.0, 1e300, -1e300, std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(), DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, INFINITY, -INFINITY,
      d(0x7ff8000000000000), d(0xfff8000000000000), d(0x7ff8000000000123), d(0x7ff0000000000001),  // NaNs, sNaN
      0x1p51, -0x1p51, 0x1p51 - 0.5, -(0x1p51 - 0.5), 0x1p51 + 0.5, 0x1p52, -0x1p52, 0x1p52 + 1.0, 0x1p53,
      4503599627370495.5, -4503599627370495.5, 0x1p63, -0x1p63, 6755399441055744.0, 1e-310};
  return v;
}

const std::vector<int64_t>& int_edges() {
  static const std::vector<int64_t> v = {INT64_MIN, INT64_MIN + 1, -(INT64_C(1) << 52) - 1, -(INT64_C(1) << 52),
                                         -(INT64_C(1) << 51) - 1, -(INT64_C(1) << 51), -(INT64_C(1) << 51) + 1,
                                         -1023, -1022, -1, 0, 1, 2, 63, 64, 1023, 1024,
                                         (INT64_C(1) << 51) - 1, INT64_C(1) << 51, (INT64_C(1) << 51) + 1,
                                         INT64_C(1) << 52, INT64_MAX - 1, INT64_MAX, INT64_C(0x5555555555555555),
                                         INT64_C(0x7ff8000000000000)};
  return v;
}

// Every triple (a, b, c) of edge values; i, j run over every pair of integer edges.
struct Table {
  std::vector<double> a, b, c;
  std::vector<int64_t> i, j, g;
  // The result only borrows the vectors' storage, so the table must outlive it and must not grow
  // meanwhile.
  Inputs in() const { return {static_cast<int64_t>(a.size()), a.data(), b.data(), c.data(), i.data(), j.data(), g.data()}; }
};

const Table& table() {
  // Built on first use and kept for the whole run, so the pointers handed out by in() stay valid
  // and all builds see identical inputs.
  static const Table t = [] {
    Table r;
    const std::vector<double>& e = edges();
    const std::vector<int64_t>& ie = int_edges();
    const size_t m = e.size();
    for (size_t x = 0; x < m; ++x)
      for (size_t y = 0; y < m; ++y)
        for (size_t z = 0; z < m; ++z) {
          r.a.push_back(e[x]);
          r.b.push_back(e[y]);
          r.c.push_back(e[z]);
          // There are 44 doubles and 25 integers: x alone runs through all 25 for i, and for each
          // x the sum y + z, from 0 to 86, runs through all 25 for j.
          r.i.push_back(ie[x % ie.size()]);
          r.j.push_back(ie[(y + z) % ie.size()]);
        }
    // Pads to a multiple of 8, the widest lane count, so full loads of 1, 4 or 8 lanes end inside
    // the arrays. 44 cubed is 85184, already a multiple of 8, so the padding matters only when the
    // edge list changes length.
    while (r.a.size() % 8 != 0) {
      r.a.push_back(1.0), r.b.push_back(2.0), r.c.push_back(3.0), r.i.push_back(4), r.j.push_back(5);
    }
    const uint64_t n = r.a.size();
    // Scatters the gather indices while keeping them in [0, n): k = 0 gives 13, k = 1 gives 7932,
    // and k = 11 wraps round to 1938.
    for (uint64_t k = 0; k < n; ++k) r.g.push_back(static_cast<int64_t>((k * 7919 + 13) % n));
    return r;
  }();
  return t;
}

struct Out {
  std::vector<double> d;
  std::vector<int64_t> i;
};

Out run(const Build& b, int op) {
  const Table& t = table();
  // An operation fills only one of the two arrays; the other keeps -99 in both runs, and compare()
  // picks the array by kind.
  Out o{std::vector<double>(t.a.size(), -99.0), std::vector<int64_t>(t.a.size(), -99)};
  b.op(op, t.in(), o.d.data(), o.i.data());
  return o;
}

// Arithmetic may yield a NaN of any sign or payload; every other result must match bit for bit, so
// 0.0 against -0.0 is a mismatch although == calls them equal.
bool same(Kind kind, double x, double y) {
  if (kind == kArith && std::isnan(x) && std::isnan(y)) return true;
  return bits(x) == bits(y);
}

std::string where(int64_t k) {
  const Table& t = table();
  char s[200];
  // %a prints the doubles in hexadecimal, so a failing input can be reproduced exactly.
  std::snprintf(s, sizeof s, "a=%a b=%a c=%a i=%lld j=%lld", t.a[k], t.b[k], t.c[k], static_cast<long long>(t.i[k]),
                static_cast<long long>(t.j[k]));
  return s;
}

// Compares one build's results of op with the reference build's; reports a few mismatches.
void compare(const Build& ref, const Build& b, int op, const char* name, Kind kind) {
  const Out want = run(ref, op), got = run(b, op);
  int bad = 0;
  // Stops after five mismatches per operation, since one broken operation could otherwise report
  // tens of thousands of lines.
  for (size_t k = 0; k < want.d.size() && bad < 5; ++k) {
    const bool ok = kind == kInt || kind == kMask ? want.i[k] == got.i[k] : same(kind, want.d[k], got.d[k]);
    if (ok) continue;
    ++bad;
    ADD_FAILURE() << b.name << " vs " << ref.name << " " << name << " at " << where(static_cast<int64_t>(k)) << ": "
                  << (kind == kInt || kind == kMask ? std::to_string(got.i[k]) + " want " + std::to_string(want.i[k])
                                                    : krtest::hexbits(got.d[k]) + " want " + krtest::hexbits(want.d[k]));
  }
}

struct OpInfo {
  int op;
  const char* name;
  Kind kind;
};
// Generated from the shared operation list, so an operation added there is compared here without
// further edits.
const OpInfo kOps[] = {
#define LANETEST_INFO(name, kind) {op_##name, #name, kind},
    LANETEST_OPS(LANETEST_INFO)
#undef LANETEST_INFO
};

}  // namespace

TEST(LaneTypes, EveryOperationMatchesTheScalarLaneType) {
  for (const Build& b : vector_builds()) {
    for (const OpInfo& o : kOps) compare(kScalar, b, o.op, o.name, o.kind);
  }
}

TEST(LaneTypes, EmulatedMatchesTheAvx512LaneType) {
  if (!kr::cpu_features().avx512) GTEST_SKIP() << "no AVX-512 here";
  // Relies on vector_builds() adding the emulated build last.
  const Build emu = vector_builds().back();
  for (const OpInfo& o : kOps) compare(kAvx512, emu, o.op, o.name, o.kind);
}

// The scalar lane type's own truths, so the reference itself is checked: the conversions are exact
// on their stated ranges, min/max are the a < b ? a : b blend, fmin/fmax skip one NaN.
TEST(LaneTypes, ScalarReferenceHoldsItsStatedRanges) {
  const Table& t = table();
  const Out round = run(kScalar, op_to_int_round), todbl = run(kScalar, op_to_double), p2 = run(kScalar, op_pow2i);
  const Out mn = run(kScalar, op_min), fmn = run(kScalar, op_fmin), fmx = run(kScalar, op_fmax);
  const Out fms = run(kScalar, op_fms);
  for (size_t k = 0; k < t.a.size(); ++k) {
    const double a = t.a[k], b = t.b[k];
    // False for a NaN as well, so NaNs and values beyond the range are skipped. In the default
    // rounding mode nearbyint sends ties to even: 2.5 becomes 2 and -1.5 becomes -2.
    if (std::fabs(a) <= 0x1p51) {
      EXPECT_EQ(round.i[k], static_cast<int64_t>(std::nearbyint(a))) << a;
    }
    const int64_t i = t.i[k];
    if (i >= -(INT64_C(1) << 51) && i <= (INT64_C(1) << 51)) {
      EXPECT_EQ(todbl.d[k], static_cast<double>(i)) << i;
    }
    // These are the exponents of normal doubles: -1022 gives DBL_MIN, and 1024 would already
    // overflow to infinity.
    if (i >= -1022 && i <= 1023) {
      EXPECT_EQ(p2.d[k], std::ldexp(1.0, static_cast<int>(i))) << i;
    }
    EXPECT_EQ(bits(mn.d[k]), bits(a < b ? a : b)) << where(static_cast<int64_t>(k));  // b on NaN and on equal zeros
    if (std::isnan(a) && !std::isnan(b)) {
      EXPECT_EQ(bits(fmn.d[k]), bits(b));
      EXPECT_EQ(bits(fmx.d[k]), bits(b));
    }
    if (!std::isnan(a) && std::isnan(b)) {
      EXPECT_EQ(bits(fmn.d[k]), bits(a));
    }
    // fms is a * b - c with a single rounding, so the reference negates c inside fma; computing a
    // * b first would round twice.
    const double f = std::fma(a, b, -t.c[k]);
    EXPECT_TRUE(same(kArith, fms.d[k], f)) << where(static_cast<int64_t>(k));
  }
}

// The lane arctangent gives the scalar routine's bits (a NaN only has to be a NaN): over the edge
// pairs and over ratios in and at the ends of each of its five argument intervals, both signs
// of both operands.
TEST(LaneTypes, LaneArctangentIsTheScalarRoutine) {
  // The probe passes a as the first argument of det_atan2 and b as the second, so a plays y and b
  // plays x, here and in the inputs built below.
  const Out got = run(kScalar, op_atan2);
  const Table& t = table();
  for (size_t k = 0; k < t.a.size(); ++k)
    ASSERT_TRUE(same(kArith, got.d[k], kr::det_atan2(t.a[k], t.b[k]))) << where(static_cast<int64_t>(k));
  std::vector<double> y, x;
  for (double r : {0.0, 1e-300, 0.1, 0.4375, 0.43749999999999994, 0.5, 0.6875, 0.6874999999999999, 1.0, 1.1875,
                   1.1874999999999998, 1.3, 2.4375, 2.4374999999999996, 3.0, 1e10, 1e300})
    for (double sy : {1.0, -1.0})
      for (double sx : {1.0, -1.0, 3.0}) {
        // Scaling by |sx| keeps |y / x| at r whatever the divisor: r = 0.5 with sx = 3 gives y =
        // 1.5.
        y.push_back(sy * r * std::fabs(sx));
        x.push_back(sx);
      }
  while (y.size() % 8 != 0) y.push_back(1.0), x.push_back(1.0);
  // The probe loads all six inputs before it looks at the operation, so the unused ones still need
  // full-length arrays.
  std::vector<double> c(y.size(), 0.0), outv(y.size());
  std::vector<int64_t> zi(y.size(), 0), outi(y.size());
  const Inputs in{static_cast<int64_t>(y.size()), y.data(), x.data(), c.data(), zi.data(), zi.data(), zi.data()};
  std::vector<Build> all = vector_builds();
  all.insert(all.begin(), kScalar);
  for (const Build& b : all) {
    b.op(op_atan2, in, outv.data(), outi.data());
    // Plain bit equality is enough here: y is finite and x is never zero, so no NaN arises.
    for (size_t k = 0; k < y.size(); ++k)
      EXPECT_EQ(bits(outv[k]), bits(kr::det_atan2(y[k], x[k]))) << b.name << " y=" << y[k] << " x=" << x[k];
  }
}

TEST(LaneTypes, MaskSummariesAndFirstLanes) {
  const Table& t = table();
  for (const Build& b : vector_builds()) {
    const int L = b.lanes();
    const Out lt = run(b, op_lt);
    std::vector<int64_t> s(t.a.size(), -1);
    b.summary(t.in(), s.data());
    for (size_t k = 0; k < t.a.size(); k += static_cast<size_t>(L)) {
      unsigned want = 0;
      // Rebuilds the expected mask from the unpacked comparison results, lane l going to bit l.
      for (int l = 0; l < L; ++l) want |= static_cast<unsigned>(lt.i[k + l]) << l;
      const unsigned full = (1u << L) - 1;
      // Repeats the packing of lane_mask_summary: with lanes 1 and 3 true out of 4, want is 10 and
      // w is 10 + 256 = 266.
      const unsigned w = want | (want != 0 ? 1u << 8 : 0u) | (want == full ? 1u << 9 : 0u) | (want == 0 ? 1u << 10 : 0u);
      ASSERT_EQ(s[k], static_cast<int64_t>(w)) << b.name << " at " << k;
    }
    for (int n = -3; n <= 12; ++n) {
      // A count outside [0, L] is clamped: with 4 lanes, n = 3 gives mask 7, n = 12 gives 15, and
      // a negative n gives 0.
      const int c = n < 0 ? 0 : (n > L ? L : n);
      EXPECT_EQ(b.mask_first(n), (1u << c) - 1) << b.name << " n=" << n;
    }
  }
}

// Partial loads read, and partial stores write, only lanes below n: the lanes past them lie on
// a page without access, so touching one would fault.
TEST(LaneTypes, PartialLoadsAndStoresTouchOnlyTheirLanes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* base = static_cast<char*>(mem);
  // Of the four pages, the first holds the source and the third the destination; the second and
  // fourth are the guards behind them.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + 3 * page, page, PROT_NONE), 0);
  double* src_end = reinterpret_cast<double*>(base + page);      // the guard page follows
  double* dst_end = reinterpret_cast<double*>(base + 3 * page);
  // A NaN with its own payload, compared by bits, shows that the fill is passed through unchanged
  // and not replaced by another NaN.
  const double fill = d(0x7ff8000000000abc);
  std::vector<Build> all = vector_builds();
  all.insert(all.begin(), kScalar);
  for (const Build& b : all) {
    const int L = b.lanes();
    for (int n = -1; n <= L + 1; ++n) {
      const int c = n < 0 ? 0 : (n > L ? L : n);
      // Puts the last permitted element right against the guard page: with n = 3 of 4 lanes, lane
      // 3 would fall on it. With n = 0 the pointer is the guard page itself, so any read faults.
      double* src = src_end - c;
      for (int l = 0; l < c; ++l) src[l] = 10.0 + l;
      double* dst = dst_end - c;
      // Differs from every loaded value, so a lane that was never stored shows up.
      for (int l = 0; l < c; ++l) dst[l] = -5.0;
      double loaded[8];
      b.partial(src, n, fill, loaded, dst);
      for (int l = 0; l < L; ++l) EXPECT_EQ(bits(loaded[l]), bits(l < c ? 10.0 + l : fill)) << b.name << " n=" << n << " l=" << l;
      for (int l = 0; l < c; ++l) EXPECT_EQ(dst[l], 10.0 + l) << b.name << " n=" << n;
    }
  }
  munmap(mem, 4 * page);
}

TEST(LaneTypes, LanesIndexAndStreamingStore) {
  // Aligned to 64 bytes because a streaming store of eight doubles needs it.
  alignas(64) double src[8], dst[8];
  // Lane 0 is -0.0 and lane 3 a negative NaN with a payload, so the bit comparisons catch a copy
  // that alters either.
  for (int l = 0; l < 8; ++l) src[l] = l == 3 ? d(0xfff8000000000001) : -1.25 * l;
  std::vector<Build> all = vector_builds();
  all.insert(all.begin(), kScalar);
  for (const Build& b : all) {
    double lanes[8];
    int64_t index[8];
    // Reset for each build, so what a wider build stored cannot hide a missing store or look like
    // one past the last lane.
    for (double& x : dst) x = 7.0;
    b.extract(src, lanes, index, dst);
    for (int l = 0; l < b.lanes(); ++l) {
      EXPECT_EQ(bits(lanes[l]), bits(src[l])) << b.name;
      EXPECT_EQ(index[l], l) << b.name;
      EXPECT_EQ(bits(dst[l]), bits(src[l])) << b.name;
    }
    for (int l = b.lanes(); l < 8; ++l) EXPECT_EQ(dst[l], 7.0) << b.name;
  }
}
