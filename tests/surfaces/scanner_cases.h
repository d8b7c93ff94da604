// Scanner quote sets built from a known raw-SVI smile.
#pragma once

#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "chain/scanner/black76.h"
#include "numerics/det.h"
#include "surfaces/svi_cases.h"

namespace surftest {

struct Chain {
  int32_t nslices = 0;
  std::vector<int64_t> offsets{0};
  std::vector<double> K, iv, spread, mid, hs, F, D, T;
  std::vector<int32_t> call, loo;

  // Appends a slice of quotes at log-moneyness ks (K = F e^k) whose volatilities follow p at the
  // k the scanner computes; mid prices are D x Black-76 at those volatilities.
  void add_slice(const SviParams& p, const std::vector<double>& ks, double Fs, double Ds, double Ts, double half_spread) {
    for (double x : ks) {
      const double Kj = x == 0.0 ? Fs : Fs * std::exp(x);
      const double k = kr::det_log(Kj / Fs);
      const double v = std::sqrt(svi_total_variance(p, k) / Ts);
      const bool c = k >= 0.0;
      K.push_back(Kj);
      iv.push_back(v);
      spread.push_back(0.05);
      mid.push_back(Ds * kr::black76_price(c, Fs, Kj, Ts, v));
      hs.push_back(half_spread);
      call.push_back(c);
      loo.push_back(1);
    }
    F.push_back(Fs);
    D.push_back(Ds);
    T.push_back(Ts);
    offsets.push_back(static_cast<int64_t>(K.size()));
    ++nslices;
  }

  struct Result {
    std::vector<double> params, out;
    std::vector<int32_t> status, flags;
  };
  int run(Result& r, int32_t irls, bool with_loo) const {
    const size_t N = K.size(), ns = nslices > 0 ? nslices : 0;
    r.params.assign(6 * ns, -7.0);
    r.status.assign(ns, -7);
    r.out.assign(7 * N, -7.0);
    r.flags.assign(N, -7);
    return kr_scanner_slices(nslices, offsets.data(), K.data(), iv.data(), spread.data(), mid.data(), hs.data(),
                             call.data(), with_loo ? loo.data() : nullptr, F.data(), D.data(), T.data(), irls,
                             r.params.data(), r.status.data(), r.out.data(), r.flags.data());
  }
};

inline std::vector<double> k_range(double lo, double hi, int n) {
  std::vector<double> k;
  for (int i = 0; i < n; ++i) k.push_back(i == (n - 1) / 2 && lo == -hi ? 0.0 : lo + (hi - lo) * i / (n - 1));
  return k;
}

}  // namespace surftest
