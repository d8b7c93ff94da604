// Driving indicator streams through the exports in tests.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bits.h"

namespace krtest {

inline const double NaN = std::bit_cast<double>(UINT64_C(0x7ff8000000000000));

// Columns of a batch: nsym series of nbar bars, bar t of series s at s * nbar + t (the batch
// layout). Empty vectors are absent columns.
struct Columns {
  int64_t nsym = 1, nbar = 0;
  std::vector<int64_t> high, low, close, volume, y;
  std::vector<int32_t> key;  // one per bar, shared by all series

  const int64_t* col(const std::vector<int64_t>& v) const { return v.empty() ? nullptr : v.data(); }
};

// Outputs of a stream run: out[k][s * nbar + t], the batch layout.
using Planes = std::vector<std::vector<double>>;

class Stream {
 public:
  Stream(int32_t kind, int64_t nsym, int64_t scale, std::vector<int32_t> ip = {}, std::vector<double> dp = {}) {
    rc_ = kr_indicators_stream_create(kind, nsym, scale, ip.empty() ? nullptr : ip.data(),
                                      static_cast<uint32_t>(ip.size()), dp.empty() ? nullptr : dp.data(),
                                      static_cast<uint32_t>(dp.size()), &h_);
    nsym_ = nsym;
  }
  ~Stream() { kr_indicators_stream_free(h_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  kr_status status() const { return rc_; }
  IndicatorStream* handle() const { return h_; }
  int32_t nout() const { return kr_indicators_stream_nout(h_); }

  // Pushes all bars of the columns and returns the outputs in the batch layout.
  Planes run(const Columns& c) {
    const int32_t k = nout();
    Planes p(k, std::vector<double>(c.nsym * c.nbar));
    std::vector<int64_t> h(c.nsym), l(c.nsym), x(c.nsym), v(c.nsym), y(c.nsym);
    std::vector<double> out(k * c.nsym);
    for (int64_t t = 0; t < c.nbar; ++t) {
      for (int64_t s = 0; s < c.nsym; ++s) {
        const int64_t at = s * c.nbar + t;
        if (!c.high.empty()) h[s] = c.high[at];
        if (!c.low.empty()) l[s] = c.low[at];
        if (!c.close.empty()) x[s] = c.close[at];
        if (!c.volume.empty()) v[s] = c.volume[at];
        if (!c.y.empty()) y[s] = c.y[at];
      }
      const int32_t key = c.key.empty() ? 0 : c.key[t];
      const kr_status rc = kr_indicators_stream_update(h_, nullptr, c.high.empty() ? nullptr : h.data(),
                                                       c.low.empty() ? nullptr : l.data(),
                                                       c.close.empty() ? nullptr : x.data(),
                                                       c.volume.empty() ? nullptr : v.data(),
                                                       c.y.empty() ? nullptr : y.data(), key, out.data());
      EXPECT_EQ(rc, 0) << kr_last_error();
      for (int32_t j = 0; j < k; ++j)
        for (int64_t s = 0; s < c.nsym; ++s) p[j][s * c.nbar + t] = out[j * c.nsym + s];
    }
    return p;
  }

 private:
  IndicatorStream* h_ = nullptr;
  kr_status rc_;
  int64_t nsym_;
};

// One series of bars given as (high, low, close) triples, or closes only.
inline Columns hlc(std::initializer_list<std::array<int64_t, 3>> bars) {
  Columns c;
  for (const auto& b : bars) {
    c.high.push_back(b[0]);
    c.low.push_back(b[1]);
    c.close.push_back(b[2]);
  }
  c.nbar = static_cast<int64_t>(bars.size());
  return c;
}
inline Columns closes(std::vector<int64_t> x) {
  Columns c;
  c.close = std::move(x);
  c.nbar = static_cast<int64_t>(c.close.size());
  return c;
}

// Bit-for-bit comparison of two planes, reporting the first differences.
inline void expect_planes_eq(const Planes& a, const Planes& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  int shown = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].size(), b[k].size()) << what;
    for (size_t i = 0; i < a[k].size(); ++i) {
      if (bits(a[k][i]) != bits(b[k][i]) && shown++ < 5)
        ADD_FAILURE() << what << ": output " << k << " at " << i << ": " << hexbits(a[k][i]) << " (" << a[k][i]
                      << ") vs " << hexbits(b[k][i]) << " (" << b[k][i] << ")";
    }
  }
  EXPECT_EQ(shown, 0) << what;
}

}  // namespace krtest
