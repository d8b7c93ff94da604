// Every entry under careless input: shapes without bars, a tick of 2^46 in one series on the
// routed road and on the entry's own, and every parameter at the ends of its advertised range.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "ta/registry/registry.h"
#include "ta/registry/ta_helpers.h"

namespace {

using kr::ta::TaDescriptor;

// Random bars with the x0 and x1 columns given where the entry has no default for them.
tatest::Bars bars_for(const TaDescriptor& e, int64_t nsym, int64_t nbar, uint64_t seed) {
  tatest::Bars b = tatest::random_bars(nsym, nbar, seed);
  if ((e.input_mask & kr::ta::kTaX0) && e.x0_default == kr::ta::kTaColNone) b.x0 = b.close;
  if ((e.input_mask & kr::ta::kTaX1) && e.x1_default == kr::ta::kTaColNone) b.x1 = b.open;
  return b;
}

// The tick columns of b that the entry reads, with their names: its mask's columns and the
// columns x0 and x1 are bound to.
std::vector<std::pair<const char*, std::vector<int64_t>*>> read_columns(const TaDescriptor& e, tatest::Bars* b) {
  using namespace kr::ta;
  const struct {
    const char* name;
    std::vector<int64_t>* col;
    uint32_t bit;
    int32_t code;
  } cols[] = {{"open", &b->open, kTaOpen, kTaColOpen},       {"high", &b->high, kTaHigh, kTaColHigh},
              {"low", &b->low, kTaLow, kTaColLow},           {"close", &b->close, kTaClose, kTaColClose},
              {"volume", &b->volume, kTaVolume, kTaColVolume}, {"bid", &b->bid, kTaBid, -1},
              {"ask", &b->ask, kTaAsk, -1},                  {"bid_size", &b->bid_size, kTaBidSize, -1},
              {"ask_size", &b->ask_size, kTaAskSize, -1}};
  std::vector<std::pair<const char*, std::vector<int64_t>*>> r;
  const bool x0_given = !b->x0.empty(), x1_given = !b->x1.empty();
  for (const auto& c : cols) {
    const bool by_x0 = (e.input_mask & kTaX0) && !x0_given && e.x0_default == c.code;
    const bool by_x1 = (e.input_mask & kTaX1) && !x1_given && e.x1_default == c.code;
    if ((e.input_mask & c.bit) || by_x0 || by_x1) r.push_back({c.name, c.col});
  }
  if (x0_given) r.push_back({"x0", &b->x0});
  if (x1_given) r.push_back({"x1", &b->x1});
  return r;
}

// The first series of b alone.
tatest::Bars first_series(const tatest::Bars& b) {
  tatest::Bars a = b;
  a.nsym = 1;
  for (auto* v : {&a.open, &a.high, &a.low, &a.close, &a.volume, &a.x0, &a.x1, &a.bid, &a.ask, &a.bid_size, &a.ask_size})
    if (!v->empty()) v->resize(static_cast<size_t>(b.nbar));
  for (auto* v : {&a.real0, &a.real1, &a.periods})
    if (!v->empty()) v->resize(static_cast<size_t>(b.nbar));
  return a;
}

TEST(TaHostile, ShapesWithoutBarsReturnAtOnce) {
  const int32_t n = kr_ta_count();
  const tatest::Bars b = tatest::random_bars(1, 8, 3);
  tatest::Bars given = b;
  given.x0 = b.close;
  given.x1 = b.open;
  const TaInputs in = given.inputs();
  double sentinel[4] = {42, 42, 42, 42};
  double* outs[4] = {&sentinel[0], &sentinel[1], &sentinel[2], &sentinel[3]};
  const IndicatorShape shapes[] = {
      {INT64_MAX - 4094, 0, 1, 0}, {INT64_MAX, 0, 1, 0}, {INT64_MAX, 0, INT64_C(1) << 33, 0}, {0, INT64_MAX, 1, 0},
      {0, INT64_MAX, INT64_C(1) << 40, 3}, {0, 0, 1, 0},
  };
  for (int32_t id = 0; id < n; ++id) {
    TaInfo info{};
    ASSERT_EQ(kr_ta_info(id, &info), 0);
    for (const IndicatorShape& s : shapes) {
      SCOPED_TRACE(std::string(info.name) + " nsym " + std::to_string(s.nsym) + " nbar " + std::to_string(s.nbar));
      const int32_t st = kr_ta_call(id, &s, &in, nullptr, 0, outs);
      if (st == -2 && std::string(kr_last_error()).find("not available in this build") != std::string::npos) continue;
      EXPECT_EQ(st, 0) << kr_last_error();
      EXPECT_STREQ(kr_last_error(), "");
      for (double v : sentinel) EXPECT_EQ(v, 42);
    }
  }
  // The shape checks still come first.
  const IndicatorShape bad{-1, 0, 1, 0};
  EXPECT_EQ(kr_ta_call(kr_ta_find("SMA"), &bad, &in, nullptr, 0, outs), -2);
  EXPECT_STREQ(kr_last_error(), "ta_call: bad shape");
  const IndicatorShape bad_scale{INT64_MAX, 0, 0, 0};
  EXPECT_EQ(kr_ta_call(kr_ta_find("SMA"), &bad_scale, &in, nullptr, 0, outs), -2);
  EXPECT_STREQ(kr_last_error(), "ta_call: scale must be in [1, 2^52]");
  // A stream's series count is checked before anything is allocated.
  for (int64_t nseries : {INT64_MAX, INT64_MAX - 4094, INT64_C(1) << 57}) {
    TaStream* s = nullptr;
    EXPECT_EQ(kr_ta_stream_create(kr_ta_find("SMA"), nseries, 1, nullptr, 0, &s), -2);
    EXPECT_STREQ(kr_last_error(), "ta: shape too large");
    EXPECT_EQ(s, nullptr);
  }
}

// Two series, a tick of 2^46 (or -2^46) in series 1 of one column the entry reads: -2 with the
// entry's text, series 1 all canonical NaN, series 0 bit for bit a call of series 0 alone.
// Scale 100 lets the routes run; 2^33 keeps every call on the entry's own slots.
TEST(TaHostile, TickFailureRuleOnEveryRoad) {
  const int64_t nbar = 64;
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    const kr::ta::TaRegistry* reg = kr::ta::ta_current_registry();
    int32_t checked = 0;
    for (int32_t id = 0; id < reg->count; ++id) {
      const TaDescriptor& e = reg->entries[id];
      if (!e.available) continue;
      const tatest::Bars good = bars_for(e, 2, nbar, 17 + static_cast<uint64_t>(id));
      const tatest::Bars alone = first_series(good);
      tatest::Bars copy = good;
      const size_t ncols = read_columns(e, &copy).size();
      for (size_t j = 0; j < ncols; ++j) {
        for (int64_t scale : {INT64_C(100), INT64_C(1) << 33}) {
          tatest::Bars bad = good;
          auto columns = read_columns(e, &bad);
          const int64_t tick = (j % 2 == 0 ? 1 : -1) * (INT64_C(1) << 46);
          (*columns[j].second)[static_cast<size_t>(nbar + 5 + static_cast<int64_t>(j))] = tick;
          SCOPED_TRACE(std::string(e.name) + " column " + columns[j].first + " scale " + std::to_string(scale));
          const tatest::CallResult r = tatest::call(e.name, bad, {}, scale);
          const tatest::CallResult a = tatest::call(e.name, alone, {}, scale);
          ASSERT_EQ(a.status, 0) << a.error;
          EXPECT_EQ(r.status, -2);
          EXPECT_EQ(r.error, std::string(e.name) + ": |ticks| must be below 2^46");
          for (size_t k = 0; k < r.out.size(); ++k) {
            const std::vector<double> s0(r.out[k].begin(), r.out[k].begin() + nbar);
            EXPECT_TRUE(tatest::same_bits(s0, a.out[k])) << "output " << k << ", series 0";
            for (int64_t t = nbar; t < 2 * nbar; ++t)
              EXPECT_TRUE(krtest::is_canonical_nan(r.out[k][static_cast<size_t>(t)]))
                  << "output " << k << ", series 1 bar " << t - nbar << ": " << r.out[k][static_cast<size_t>(t)];
          }
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, 400);
  });
}

// The same on the routed road when failing series sit between passing ones (one with INT64_MIN,
// what the quantizer makes of a NaN): every run of passing series is computed alone.
TEST(TaHostile, TickFailureBetweenPassingSeries) {
  const int64_t nbar = 80, lim = INT64_C(1) << 46;
  for (const char* name : {"EMA", "MACD", "DEMA", "KC", "ADX", "CORREL", "STOCH", "TWAP", "OBV", "SMA", "T3"}) {
    SCOPED_TRACE(name);
    const TaDescriptor& e = kr::ta::ta_current_registry()->entries[kr_ta_find(name)];
    const tatest::Bars good = bars_for(e, 5, nbar, 5);
    const tatest::CallResult all = tatest::call(name, good, {}, 100);
    ASSERT_EQ(all.status, 0) << all.error;
    tatest::Bars bad = good;
    for (auto& c : read_columns(e, &bad)) {
      (*c.second)[static_cast<size_t>(1 * nbar + 7)] = lim;
      (*c.second)[static_cast<size_t>(3 * nbar + 70)] = INT64_MIN;
    }
    const tatest::CallResult r = tatest::call(name, bad, {}, 100);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.error, std::string(name) + ": |ticks| must be below 2^46");
    for (size_t k = 0; k < r.out.size(); ++k)
      for (int64_t s = 0; s < 5; ++s)
        for (int64_t t = 0; t < nbar; ++t) {
          const size_t i = static_cast<size_t>(s * nbar + t);
          if (s == 1 || s == 3)
            EXPECT_TRUE(krtest::is_canonical_nan(r.out[k][i])) << "series " << s << " bar " << t;
          else
            EXPECT_EQ(krtest::bits(r.out[k][i]), krtest::bits(all.out[k][i])) << "series " << s << " bar " << t;
        }
  }
}

// Values of a parameter to try: its ends and a few inside (whole numbers where it must be one).
std::vector<double> values_in(const kr::ta::TaParamSpec& p) {
  std::vector<double> v{p.min_value, p.max_value};
  for (double f : {0.5, 0.1, 0.37, 0.999}) {
    double x = p.min_value + (p.max_value - p.min_value) * f;
    if (p.type != kr::ta::kTaReal) x = std::floor(x);
    v.push_back(x);
  }
  if (p.type == kr::ta::kTaReal)
    for (double x : {0.5, 0.7, 1.25, 2.0, 1234.5678, 1e15, 1e18, -0.3})
      if (p.min_value <= x && x <= p.max_value) v.push_back(x);
  return v;
}

TEST(TaHostile, EveryAdvertisedValueHasAReading) {
  const int32_t n = kr_ta_count();
  for (int32_t id = 0; id < n; ++id) {
    TaInfo info{};
    ASSERT_EQ(kr_ta_info(id, &info), 0);
    const TaDescriptor& e = kr::ta::ta_current_registry()->entries[id];
    for (int32_t k = 0; k < info.nparams; ++k) {
      TaParamInfo pi{};
      ASSERT_EQ(kr_ta_param(id, k, &pi), 0);
      for (double v : values_in(e.params[k])) {
        if (pi.type == kr::ta::kTaMatype && v == 11) continue;  // reserved: the default
        SCOPED_TRACE(std::string(info.name) + " " + pi.name + " = " + std::to_string(v));
        std::vector<double> params(static_cast<size_t>(info.nparams), std::nan(""));
        params[static_cast<size_t>(k)] = v;
        int32_t lb = -1;
        const int32_t st = kr_ta_lookback(id, params.data(), info.nparams, &lb);
        const std::string err = kr_last_error();
        // A cross-parameter check of the entry may refuse the set; the reading and the range never do.
        if (st != 0) {
          EXPECT_EQ(st, -2);
          EXPECT_EQ(err.find("exact decimal reading"), std::string::npos) << err;
          EXPECT_EQ(err.find("outside"), std::string::npos) << err;
          EXPECT_EQ(err.find("whole number"), std::string::npos) << err;
          EXPECT_NE(e.slots.check_params, nullptr) << err;
        }
      }
    }
  }
}

}  // namespace
