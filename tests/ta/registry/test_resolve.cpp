// Parameter resolution: defaults, whole numbers, ranges, matype 11, exact fractions, the
// messages word for word, and the same results under a comma-decimal locale.
#include <gtest/gtest.h>
#include <korvane.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ta/registry/registry.h"

namespace {

using kr::ta::TaDescriptor;
using kr::ta::TaParams;

// The descriptor starts zeroed and gets only what resolution is tested on here. Specs are copied
// in list order, so a spec's position is also its slot in TaParams; the list must fit d.params, as
// the loop does not check.
TaDescriptor make(const char* name, std::initializer_list<kr::ta::TaParamSpec> params) {
  TaDescriptor d{};
  d.name = name;
  d.nparams = static_cast<int32_t>(params.size());
  int k = 0;
  for (const auto& p : params) d.params[k++] = p;
  d.noutputs = 1;
  return d;
}

const TaDescriptor kSma = make("SMA", {{"timeperiod", kr::ta::kTaInteger, 30, 2, 100000}});
const TaDescriptor kReal = make("T3", {{"timeperiod", kr::ta::kTaInteger, 5, 2, 100000},
                                       {"vfactor", kr::ta::kTaReal, 0.7, -3e37, 3e37}});
const TaDescriptor kMa = make("MA", {{"timeperiod", kr::ta::kTaInteger, 30, 1, 100000}, {"matype", kr::ta::kTaMatype, 0, 0, 15}});
// matype defaults to 1 here but to 0 in kMa, so the matype 11 checks can tell a fallback to the
// default from a fixed 0.
const TaDescriptor kApo = make("APO", {{"fastperiod", kr::ta::kTaInteger, 12, 2, 100000},
                                       {"slowperiod", kr::ta::kTaInteger, 26, 2, 100000},
                                       {"matype", kr::ta::kTaMatype, 1, 0, 15}});

// The error text is copied right after the call, before a later call can replace it, and stays
// empty on success.
struct Resolved {
  int32_t status;
  std::string error;
  TaParams p;
};

// An n of -100 means the list's own length. Any other n is passed on as given, so a test can pair
// an empty list, sent as a null pointer, with a count such as -1 or 13.
Resolved resolve(const TaDescriptor& d, std::initializer_list<double> v, int32_t n = -100) {
  Resolved r{};
  const double* ptr = v.size() ? v.begin() : nullptr;
  r.status = kr::ta::resolve_ta_params(&d, ptr, n == -100 ? static_cast<int32_t>(v.size()) : n, &r.p);
  r.error = r.status ? kr_last_error() : "";
  return r;
}

// v travels as vfactor, the second parameter of kReal, so the results are read from slot 1; the 5
// only fills timeperiod. The fraction comes in addition to the value, which must come back
// unchanged.
void expect_fraction(double v, int64_t num, int64_t den) {
  const Resolved r = resolve(kReal, {5, v});
  ASSERT_EQ(r.status, 0) << v << " " << r.error;
  EXPECT_EQ(r.p.numerator[1], num) << v;
  EXPECT_EQ(r.p.denominator[1], den) << v;
  EXPECT_EQ(r.p.value[1], v);
}

// Kept apart from the TEST bodies so that the same checks run once in the default locale and once
// under a comma-decimal one.
void all_examples() {
  expect_fraction(14, 14, 1);
  expect_fraction(0.7, 7, 10);
  // Decimal fractions keep a power of ten below the line and are not reduced: 25/10, not 5/2.
  expect_fraction(2.5, 25, 10);
  expect_fraction(1.5e-10, 15, INT64_C(100000000000));
  expect_fraction(0.30000000000000004, INT64_C(30000000000000004), INT64_C(100000000000000000));
  // The 17 digits would need a denominator of 10^19, which does not fit in int64_t, so the binary
  // reading is used, here with its largest denominator, 2^62.
  expect_fraction(0.0012345678901234567, INT64_C(5693439477681745), INT64_C(1) << 62);
  // This is exactly 1/512, yet the decimal reading comes first and wins.
  expect_fraction(0.001953125, 1953125, 1000000000);
  expect_fraction(0.123456789, 123456789, 1000000000);
  expect_fraction(-2.5, -25, 10);
  expect_fraction(1e18, INT64_C(1000000000000000000), 1);
  expect_fraction(9e18, INT64_C(9000000000000000000), 1);
  expect_fraction(-9e18, -INT64_C(9000000000000000000), 1);
  expect_fraction(0.0, 0, 1);
  expect_fraction(-0.0, 0, 1);
  // 1e19 is too large for an int64_t numerator; 1e-19 needs 10^19 in decimal and more than 2^62 in
  // binary.
  for (double bad : {1e19, 1e-19}) {
    const Resolved r = resolve(kReal, {5, bad});
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.error, "T3: vfactor has no exact decimal reading");
  }
  struct Msg {
    std::initializer_list<double> v;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(resolve(kSma, {0}).error, "SMA: timeperiod = 0 outside [2, 100000]");
  EXPECT_EQ(resolve(kSma, {14.5}).error, "SMA: timeperiod must be a whole number");
  EXPECT_EQ(resolve(kSma, {inf}).error, "SMA: timeperiod = inf outside [2, 100000]");
  EXPECT_EQ(resolve(kSma, {-inf}).error, "SMA: timeperiod = -inf outside [2, 100000]");
  // The message shows six significant digits, so the printed value can differ from the one passed.
  EXPECT_EQ(resolve(kSma, {1234567}).error, "SMA: timeperiod = 1.23457e+06 outside [2, 100000]");
  EXPECT_EQ(resolve(kReal, {5, 4e37}).error, "T3: vfactor = 4e+37 outside [-3e+37, 3e+37]");
  EXPECT_EQ(resolve(kReal, {5, -0.5}).status, 0);
  // The 1 is also out of range, so this text shows that the count is checked before the values.
  EXPECT_EQ(resolve(kSma, {1, 2}).error, "SMA: too many parameters");
  EXPECT_EQ(resolve(kSma, {}, -1).error, "ta: bad parameter count");
  EXPECT_EQ(resolve(kSma, {}, 13).error, "ta: bad parameter count");
  EXPECT_EQ(resolve(kMa, {30, 3.5}).error, "MA: matype must be a whole number");
  EXPECT_EQ(resolve(kMa, {30, 16}).error, "MA: matype = 16 outside [0, 15]");
  // The first failing parameter is named; later ones are not examined.
  EXPECT_EQ(resolve(kApo, {1, 1.5}).error, "APO: fastperiod = 1 outside [2, 100000]");
}

TEST(TaResolve, DefaultsAndMatype) {
  Resolved r = resolve(kSma, {}, 0);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.p.value[0], 30);
  EXPECT_EQ(r.p.numerator[0], 30);
  EXPECT_EQ(r.p.denominator[0], 1);
  EXPECT_EQ(r.p.denominator[1], 0);  // unused slots stay zero
  // NaN stands for a parameter not given and takes the default.
  r = resolve(kSma, {std::nan("")});
  EXPECT_EQ(r.p.value[0], 30);
  r = resolve(kReal, {7});  // fewer values than parameters: the rest take defaults
  EXPECT_EQ(r.p.numerator[1], 7);
  EXPECT_EQ(r.p.denominator[1], 10);
  r = resolve(kMa, {10, 11});
  EXPECT_EQ(r.p.value[1], 0);
  r = resolve(kApo, {12, 26, 11});
  EXPECT_EQ(r.p.value[2], 1);
  // With 11 as the default too, falling back to it would not help; the result must be 0.
  const TaDescriptor eleven = make("X", {{"matype", kr::ta::kTaMatype, 11, 0, 15}});
  r = resolve(eleven, {11});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.p.value[0], 0);
}

TEST(TaResolve, ExamplesAndMessages) { all_examples(); }

TEST(TaResolve, CommaDecimalLocaleChangesNothing) {
  const char* found = nullptr;
  // Locale names differ between systems; setlocale returns null for an unknown one and leaves the
  // current locale in place.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR"})
    if (std::setlocale(LC_ALL, name) != nullptr) {
      found = name;
      break;
    }
  if (found == nullptr) GTEST_SKIP() << "no comma-decimal locale installed (Debian: locales-all)";
  // Without a comma as the decimal point the run below would prove nothing about locales.
  ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
  all_examples();
  std::setlocale(LC_ALL, "C");
}

}  // namespace

namespace {

// The decimal and binary readings done literally, with the C library's printf and strtod.
bool literal_fraction(double v, int64_t* num, int64_t* den) {
  // The size test comes first because casting a double outside the int64_t range is undefined.
  if (std::fabs(v) < 9e15 && static_cast<double>(static_cast<int64_t>(v)) == v) {
    *num = static_cast<int64_t>(v), *den = 1;
    return true;
  }
  // Tries 1 to 17 significant digits and takes the first that reads back as v; 17 are enough for
  // any finite double. For 2.5, one digit fails and p = 1 prints 2.5e+00.
  for (int p = 0; p <= 16; ++p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", p, v);
    if (std::strtod(buf, nullptr) != v) continue;
    const char* c = buf;
    const bool neg = *c == '-';
    uint64_t D = 0;
    for (; *c != 'e'; ++c)
      if (*c >= '0' && *c <= '9') D = D * 10 + static_cast<uint64_t>(*c - '0');
    // The digits were read without their point, so the exponent drops by p: 2.5e+00 gives D = 25
    // and k = -1, hence 25/10.
    int k = std::atoi(c + 1) - p;
    while (k < 0 && D % 10 == 0) D /= 10, ++k;
    if (k < 0) {
      // 10^18 is the largest power of ten in int64_t; leaving the loop goes on to the binary
      // reading.
      if (k < -18) break;
      *num = neg ? -static_cast<int64_t>(D) : static_cast<int64_t>(D);
      *den = 1;
      for (int i = 0; i < -k; ++i) *den *= 10;
      return true;
    }
    // The product is tried in double first, so the integer loop below cannot overflow.
    double F = static_cast<double>(D);
    for (int i = 0; i < k; ++i) F *= 10;
    if (!(F <= 9e18)) break;
    int64_t n = static_cast<int64_t>(D);
    for (int i = 0; i < k; ++i) n *= 10;
    *num = neg ? -n : n, *den = 1;
    return true;
  }
  int e = 0;
  // frexp yields a fraction of magnitude 0.5 up to 1, and 2^53 times that is a whole number, so
  // the cast is exact and v equals m / 2^(53 - e).
  int64_t m = static_cast<int64_t>(std::ldexp(std::frexp(v, &e), 53));
  int n = 53 - e;
  while (n > 0 && m % 2 == 0) m /= 2, --n;
  if (n < 0 || n > 62) return false;
  *num = m, *den = INT64_C(1) << n;
  return true;
}

TEST(TaResolve, FractionsMatchTheLiteralSearch) {
  std::mt19937_64 g(42);
  for (int i = 0; i < 20000; ++i) {
    double v;
    switch (i % 4) {
      case 0: v = std::ldexp(static_cast<double>(g() >> 11), -static_cast<int>(g() % 120)); break;  // binary values
      case 1: v = static_cast<double>(static_cast<int64_t>(g() % 2000000) - 1000000) / std::pow(10.0, g() % 19); break;
      // Keeps random sign and fraction bits and sets the exponent field to 900 through 1139, so
      // magnitudes run from 2^-123 to just under 2^117, with no infinity or NaN.
      case 2: v = std::bit_cast<double>((g() & UINT64_C(0x800fffffffffffff)) | (static_cast<uint64_t>(900 + g() % 240) << 52)); break;
      default: v = std::round(std::ldexp(static_cast<double>(g() >> 11), static_cast<int>(g() % 20))); break;
    }
    // Larger values would be refused by vfactor's range, not for lack of a fraction.
    if (!(std::fabs(v) <= 3e37) || v == 0) continue;
    int64_t num = 0, den = 0;
    const bool ok = literal_fraction(v, &num, &den);
    const Resolved r = resolve(kReal, {5, v});
    // Both sides must also agree on which values have no reading at all.
    ASSERT_EQ(r.status == 0, ok) << v << " " << r.error;
    if (ok) {
      EXPECT_EQ(r.p.numerator[1], num) << v;
      EXPECT_EQ(r.p.denominator[1], den) << v;
    }
  }
}

}  // namespace
