// kr_ta_call: worked examples, refusals in their order, tick limits, warm-up, the NaN pass,
// thread counts and the certificate record.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>

#include "common/builds.h"
#include "common/certificates.h"
#include "ta/registry/routes.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::Bars;
using tatest::call;

// The bar count comes from close alone, so an open list, when given, must have the same length.
Bars series(std::vector<int64_t> close, std::vector<int64_t> open = {}) {
  Bars b;
  b.nsym = 1;
  b.nbar = static_cast<int64_t>(close.size());
  b.close = close;
  b.open = open;
  return b;
}

using tatest::expect_values;

const double N = std::nan("");

// Expected values are small enough to check by hand, and every build must reproduce them.
TEST(TaCall, WorkedExamples) {
  krtest::for_each_build([](const std::string& build) {
    SCOPED_TRACE(build);
    expect_values(call("SUM", series({1, 2, 3, 4}), {3}).out[0], {N, N, 6, 9}, "SUM");
    // Bar 2 sees 5, 3, 4 and bar 3 sees 3, 4, 1, so the maxima are 5 and 4.
    expect_values(call("MAX", series({5, 3, 4, 1}), {3}).out[0], {N, N, 5, 4}, "MAX");
    // Indexes count from the start of the series, not of the window: at bar 3 the maximum 4 sits
    // at bar 2, though it is only entry 1 of its window.
    expect_values(call("MAXINDEX", series({5, 3, 4, 1}), {3}).out[0], {N, N, 0, 2}, "MAXINDEX");
    expect_values(call("MAX", series({5, 3, 5}), {3}).out[0], {N, N, 5}, "MAX tie");
    // Of equal extremes the latest bar wins: 5 stands at bars 0 and 2, and the answer is 2.
    // MININDEX below follows the same rule.
    expect_values(call("MAXINDEX", series({5, 3, 5}), {3}).out[0], {N, N, 2}, "MAXINDEX tie");
    expect_values(call("MIN", series({7, 7, 7}), {2}).out[0], {N, 7, 7}, "MIN");
    expect_values(call("MININDEX", series({7, 7, 7}), {2}).out[0], {N, 1, 2}, "MININDEX");
    const auto mm = call("MINMAX", series({4, 9, 1, 6}), {2});
    expect_values(mm.out[0], {N, 4, 1, 1}, "MINMAX min");
    expect_values(mm.out[1], {N, 9, 9, 6}, "MINMAX max");
    const auto mi = call("MINMAXINDEX", series({4, 9, 1, 6}), {2});
    expect_values(mi.out[0], {N, 0, 2, 2}, "MINMAXINDEX min");
    expect_values(mi.out[1], {N, 1, 1, 3}, "MINMAXINDEX max");
    // Outputs are ticks divided by the scale: 12345 / 100 = 123.45.
    expect_values(call("MAX", series({12345, 100}), {2}, 100).out[0], {N, 123.45}, "MAX scale 100");
    // A scale of 2^52 makes batch_fast decline; the deques give the same values.
    const int64_t big = INT64_C(1) << 52;
    // Dividing by a power of two changes only the exponent here, so the expected quotients are
    // exact.
    expect_values(call("MAX", series({5, 3, 4, 1}), {3}, big).out[0], {N, N, 5.0 / 0x1p52, 4.0 / 0x1p52}, "MAX 2^52");
    expect_values(call("LAG", series({10, 20, 30, 40}), {2}).out[0], {N, N, 10, 20}, "LAG");
    // A lag of 0 has no warm-up, so the first bar already holds a value.
    expect_values(call("LAG", series({10, 20}), {0}).out[0], {10, 20}, "LAG 0");
    expect_values(call("SUM", series({1, 2, 3}), {5}).out[0], {N, N, N}, "lookback beyond nbar");
  });
}

// Calls kr_ta_call directly, because the cases need null pointers and shapes that do not match the
// columns.
TEST(TaCall, RefusalsInOrder) {
  const Bars b = series({1, 2, 3, 4});
  const TaInputs in = b.inputs();
  double o0[4], o1[4];
  double* outs[2] = {o0, o1};
  const int32_t sum = kr_ta_find("SUM");
  IndicatorShape sh{1, 4, 1, 0};
  // Joins status and message into one string. The call is a statement of its own because the
  // operands of + have no fixed order, and the message must be read after the call.
  auto st = [&](int32_t id, const IndicatorShape* s, const TaInputs* i, double* const* o, const double* p = nullptr,
                int32_t np = 0) {
    const int32_t r = kr_ta_call(id, s, i, p, np, o);
    return std::to_string(r) + " " + kr_last_error();
  };
  EXPECT_EQ(st(-1, &sh, &in, outs), "-2 ta_call: bad id");
  EXPECT_EQ(st(kr_ta_count(), &sh, &in, outs), "-2 ta_call: bad id");
  EXPECT_EQ(st(sum, nullptr, &in, outs), "-2 ta_call: bad shape");
  IndicatorShape bad{-1, 4, 1, 0};
  EXPECT_EQ(st(sum, &bad, &in, outs), "-2 ta_call: bad shape");
  bad = {1, -1, 1, 0};
  EXPECT_EQ(st(sum, &bad, &in, outs), "-2 ta_call: bad shape");
  // 2^40 * 2^40 = 2^80 does not fit in 64 bits and would wrap to 0, which could pass for an empty
  // shape.
  bad = {INT64_C(1) << 40, INT64_C(1) << 40, 1, 0};
  EXPECT_EQ(st(sum, &bad, &in, outs), "-2 ta: shape too large");
  // 2^62 values still fit in int64_t, but at 8 bytes each they take 2^65 bytes, so checking the
  // element count for overflow is not enough.
  bad = {INT64_C(1) << 31, INT64_C(1) << 31, 1, 0};
  EXPECT_EQ(st(sum, &bad, &in, outs), "-2 ta: shape too large");
  // Zero, a negative and the first value past the upper end; 2^52 itself is accepted in
  // WorkedExamples.
  for (int64_t scale : {INT64_C(0), INT64_C(-5), (INT64_C(1) << 52) + 1}) {
    bad = {1, 4, scale, 0};
    EXPECT_EQ(st(sum, &bad, &in, outs), "-2 ta_call: scale must be in [1, 2^52]");
  }
  EXPECT_EQ(st(sum, &sh, &in, nullptr), "-2 ta_call: NULL outputs");
  // The output array exists but requests nothing, which is a different refusal from a null array
  // and names the entry.
  double* none[2] = {nullptr, nullptr};
  EXPECT_EQ(st(kr_ta_find("MINMAX"), &sh, &in, none), "-2 MINMAX: no output");
  const double p0 = 0;
  EXPECT_EQ(st(sum, &sh, &in, outs, &p0, 1), "-2 SUM: timeperiod = 0 outside [1, 100000]");
  EXPECT_EQ(st(sum, &sh, nullptr, outs), "-2 SUM: NULL inputs");
  TaInputs empty{};
  EXPECT_EQ(st(sum, &sh, &empty, outs), "-2 SUM: needs x0 (or its default column)");
  EXPECT_EQ(st(kr_ta_find("ADD"), &sh, &empty, outs), "-2 ADD: needs x0 (or its default column)");
  // The high serves as ADD's default x0, so the complaint moves on to x1. AVGPRICE lacks open, low
  // and close here and names open first.
  TaInputs only_high{};
  only_high.high = b.close.data();
  EXPECT_EQ(st(kr_ta_find("ADD"), &sh, &only_high, outs), "-2 ADD: needs x1 (or its default column)");
  EXPECT_EQ(st(kr_ta_find("AVGPRICE"), &sh, &only_high, outs), "-2 AVGPRICE: needs open");
  TaInputs ohc = only_high;
  ohc.open = ohc.close = b.close.data();
  EXPECT_EQ(st(kr_ta_find("AVGPRICE"), &sh, &ohc, outs), "-2 AVGPRICE: needs low");
  // Empty shapes succeed and write nothing.
  o0[0] = 42;
  for (IndicatorShape e : {IndicatorShape{0, 4, 1, 0}, IndicatorShape{3, 0, 1, 0}}) {
    // The empty text after the status also shows that a success does not keep the message of the
    // refusal before it.
    EXPECT_EQ(st(sum, &e, &in, outs), "0 ");
    EXPECT_EQ(o0[0], 42);
  }
}

// A null slot skips that output without shifting the others: the maximum still arrives in slot 1.
TEST(TaCall, OnlyRequestedOutputs) {
  const Bars b = series({4, 9, 1, 6});
  const TaInputs in = b.inputs();
  std::vector<double> o1(4, -1.0);
  double* outs[2] = {nullptr, o1.data()};
  const IndicatorShape sh{1, 4, 1, 0};
  const double p = 2;
  ASSERT_EQ(kr_ta_call(kr_ta_find("MINMAX"), &sh, &in, &p, 1, outs), 0);
  expect_values(o1, {N, 9, 9, 6}, "max alone");
}

TEST(TaCall, TickLimits) {
  const int64_t lim = INT64_C(1) << 46;
  Bars b;
  b.nsym = 3;
  b.nbar = 4;
  // Three series of four bars; series 1 holds the largest tick allowed, 2^46 - 1, at its bar 1.
  b.close = {1, 2, 3, 4, 5, lim - 1, 6, 7, 8, 9, 10, 11};
  b.open.assign(12, lim);  // SUM does not read the open
  auto r = call("SUM", b, {2});
  ASSERT_EQ(r.status, 0) << r.error;
  // INT64_MIN has no positive counterpart in 64 bits, so a limit check that simply negates the
  // tick would overflow on it.
  for (int64_t bad : {lim, -lim, INT64_MIN, INT64_MAX}) {
    Bars c = b;
    c.close[5] = bad;
    r = call("SUM", c, {2});
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.error, "SUM: |ticks| must be below 2^46");
    // The whole of series 1 becomes NaN, even bar 3, whose window of 6 and 7 does not hold the bad
    // tick.
    expect_values(r.out[0], {N, 3, 5, 7, N, N, N, N, N, 17, 19, 21}, "failing series NaN, others computed");
  }
  // x1 is checked whenever bound, shared or not.
  Bars d = series({1, 2, 3});
  d.high = {1, 2, 3};
  d.low = {1, lim, 3};
  EXPECT_EQ(call("ADD", d).error, "ADD: |ticks| must be below 2^46");
}

TEST(TaCall, SharedX1AndThreads) {
  Bars b = tatest::random_bars(40, 700, 7);
  b.x1.assign(b.close.begin(), b.close.begin() + b.nbar);  // one column for every series
  const int32_t id = kr_ta_find("SUB");
  std::vector<double> shared(static_cast<size_t>(b.nsym * b.nbar));
  double* outs[1] = {shared.data()};
  TaInputs in = b.inputs();
  // x1 holds 700 values for 40 series; without the flag, series after the first would be looked up
  // past its end.
  in.x1_shared = 1;
  const IndicatorShape sh{b.nsym, b.nbar, 100, 0};
  ASSERT_EQ(kr_ta_call(id, &sh, &in, nullptr, 0, outs), 0);
  for (int64_t s = 0; s < b.nsym; ++s)
    for (int64_t t = 0; t < b.nbar; ++t)
      EXPECT_EQ(shared[static_cast<size_t>(s * b.nbar + t)],
                static_cast<double>(b.high[static_cast<size_t>(s * b.nbar + t)] - b.close[static_cast<size_t>(t)]) / 100.0);
  // Thread arguments 1 and 0 must give identical bits. A plain == would fail on the NaN warm-up
  // bars.
  for (const char* name : {"SUM", "MAX", "AVGDEV", "HA", "EDECAY"}) {
    const auto one = call(name, b, {}, 100, 1);
    const auto all = call(name, b, {}, 100, 0);
    ASSERT_EQ(one.status, 0);
    for (size_t k = 0; k < one.out.size(); ++k) EXPECT_TRUE(tatest::same_bits(one.out[k], all.out[k])) << name;
  }
}

TEST(TaCall, CertificateRecord) {
  Bars b = series({1, 2, 3, 4}, {4, 3, 2, 1});
  b.high = {9, 9, 9, 9};
  const std::string cert = krtest::certificate_of([&] {
    ASSERT_EQ(call("SUM", b, {3}, 10).status, 0);
    ASSERT_EQ(call("CROSSOVER", b).status, 0);
  });
  EXPECT_NE(cert.find("\"name\":\"ta_SUM\",\"n\":4,\"params\":{\"nsym\":1,\"nbar\":4,\"scale\":10,\"timeperiod\":3}"),
            std::string::npos)
      << cert;
  // CROSSOVER is called without parameters, so its params end at the scale.
  EXPECT_NE(cert.find("\"name\":\"ta_CROSSOVER\",\"n\":4,\"params\":{\"nsym\":1,\"nbar\":4,\"scale\":1}"), std::string::npos);
  // SUM reads x0 (the close) only: the open and high it does not read are not digested.
  const size_t sum_at = cert.find("ta_SUM");
  const size_t next = cert.find("ta_CROSSOVER");
  // The cut relies on SUM being called first, so that its record ends before CROSSOVER's name.
  const std::string sum_rec = cert.substr(sum_at, next - sum_at);
  EXPECT_NE(sum_rec.find("\"name\":\"x0\""), std::string::npos);
  EXPECT_EQ(sum_rec.find("\"name\":\"open\""), std::string::npos);
  EXPECT_EQ(sum_rec.find("\"name\":\"high\""), std::string::npos);
  EXPECT_NE(sum_rec.find("\"name\":\"real\""), std::string::npos);
  EXPECT_NE(cert.substr(next).find("\"name\":\"x1\""), std::string::npos);
}

// The leading whole number decides: nonzero gives true, while zero, no digits, empty or null text
// gives false.
TEST(TaCall, NoRoutesText) {
  EXPECT_FALSE(kr::ta::ta_no_routes_text(nullptr));
  EXPECT_FALSE(kr::ta::ta_no_routes_text(""));
  EXPECT_FALSE(kr::ta::ta_no_routes_text("0"));
  EXPECT_FALSE(kr::ta::ta_no_routes_text("000"));
  EXPECT_FALSE(kr::ta::ta_no_routes_text("no"));
  EXPECT_TRUE(kr::ta::ta_no_routes_text("1"));
  EXPECT_TRUE(kr::ta::ta_no_routes_text(" -3"));
  // A whole number whose low 32 bits are zero still disables the routes.
  EXPECT_TRUE(kr::ta::ta_no_routes_text("4294967296"));
  // This is 2^64 * 1000: too large for 64 bits, and its low 64 bits are all zero, so a wrapping
  // parse would read 0.
  EXPECT_TRUE(kr::ta::ta_no_routes_text("18446744073709551616000"));
  // Text after the digits is ignored.
  EXPECT_TRUE(kr::ta::ta_no_routes_text("2x"));
}

}  // namespace
