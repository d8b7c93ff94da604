// kr_scanner_price and kr_scanner_slices: argument checks, the pool passes and the records.
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "certificates/record.h"
#include "chain/scanner/black76.h"
#include "chain/scanner/scanner_fit.h"
#include "calibration/surfaces/csr_offsets.h"
#include "calibration/surfaces/svi_shape.h"
#include "numerics/det.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr {
namespace {

// Prices options on a forward, and fits a smile to each slice of quotes to flag those whose mid is
// further from a model price than hs. The slice call makes two pool passes: first_pass fits each
// slice and writes its status, and loo_pass refits for single marked quotes in slices whose status
// is 1. The second pass reads the log-moneyness that the first left in out and adds its bit to
// flags, so it must start after the first has finished. The price call is one pass over
// independent options, 4096 to a task.
constexpr int64_t kPriceTask = 4096;

// K, iv, iv_spread, mid, hs, is_call and flags are indexed by quote; F, D, T and status by slice.
// params holds six doubles per slice. out holds seven per quote: log(K / F), then a volatility and
// price pair from the slice fit, from the neighbouring quotes and from the second fit.
struct SliceArgs {
  const int64_t* offsets;
  const double *K, *iv, *iv_spread, *mid, *hs;
  const int32_t* is_call;
  const double *F, *D, *T;
  int32_t irls;
  double* params;
  int32_t* status;
  double* out;
  int32_t* flags;
};

// Volatility of the fitted smile at k; a variance that is not positive counts as 1e-300.
double smile_iv(const SviSmile& f, double k, double T) {
  // svi_w gives total variance, and dividing by T makes it annual: w = 0.04 at T = 0.25 is a
  // volatility of 0.4. The floor also catches a NaN w. T must be positive, which first_pass
  // ensures by turning other slices away.
  const double w = svi_w(f.a, f.b, f.rho, f.m, f.sigma, k);
  return std::sqrt((w > 1e-300 ? w : 1e-300) / T);
}

// j counts over all slices and must lie in slice s, whose forward, discount factor and time are
// used. A NaN vol gives a NaN price.
double discounted(const SliceArgs& a, int64_t s, int64_t j, double vol) {
  return canonical(a.D[s] * black76_price(a.is_call[j] != 0, a.F[s], a.K[j], a.T[s], vol));
}

// A price exactly hs away from the mid is not off, and a NaN on either side of the comparison
// gives false.
bool off_mid(const SliceArgs& a, int64_t j, double price) { return std::fabs(a.mid[j] - price) > a.hs[j]; }

// Sets the slice's status: -1 when it has too few quotes or no positive time, 0 when the fit
// fails, 1 when it succeeds.
void first_pass(const SliceArgs& a, int64_t s) {
  const int64_t j0 = a.offsets[s], j1 = a.offsets[s + 1], n = j1 - j0;
  // Defaults are written before the early returns, so an unfitted slice still ends with NaN
  // params, its log-moneyness and zero flags.
  for (int c = 0; c < 6; ++c) a.params[6 * s + c] = kNaN;
  for (int64_t j = j0; j < j1; ++j) {
    double* o = a.out + 7 * j;
    for (int c = 0; c < 7; ++c) o[c] = kNaN;
    o[0] = canonical(det_log(a.K[j] / a.F[s]));
    a.flags[j] = 0;
  }
  const double T = a.T[s];
  // At least six quotes are needed. The negated test on T also turns away a NaN.
  if (n <= 5 || !(T > 0.0)) {
    a.status[s] = -1;
    return;
  }
  std::vector<double> k(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) k[i] = a.out[7 * (j0 + i)];
  SviSmile f;
  if (!scanner_slice_fit(k.data(), a.iv + j0, a.iv_spread + j0, n, -1, a.irls, T, &f)) {
    a.status[s] = 0;
    return;
  }
  a.status[s] = 1;
  // This order is the layout of params that callers see.
  const double p[6] = {f.a, f.b, f.rho, f.m, f.sigma, f.residual};
  for (int c = 0; c < 6; ++c) a.params[6 * s + c] = canonical(p[c]);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j = j0 + i;
    double* o = a.out + 7 * j;
    o[1] = canonical(smile_iv(f, k[i], T));
    o[2] = discounted(a, s, j, o[1]);
    // The first and last quote lack a neighbour on one side, so their columns 3 and 4 stay NaN.
    if (i > 0 && i < n - 1) {
      // Linear interpolation between the two neighbours in log-moneyness; the quote's own iv is
      // not used. With k of -0.1, 0 and 0.3 and neighbours at 0.24 and 0.20, the result is 0.23.
      const double nb = ((a.iv[j + 1] - a.iv[j - 1]) * (k[i] - k[i - 1])) / (k[i + 1] - k[i - 1]) + a.iv[j - 1];
      o[3] = canonical(nb);
      o[4] = discounted(a, s, j, nb);
    }
    // Bit 1 marks a mid off the fitted price, bit 2 one off the neighbour price, so 3 means both.
    // Bit 4 is left for loo_pass.
    int32_t fl = off_mid(a, j, o[2]) ? 1 : 0;
    if (o[4] == o[4] && off_mid(a, j, o[4])) fl |= 2;
    a.flags[j] = fl;
  }
}

// Fills columns 5 and 6 of quote j. A failed fit leaves them NaN and the flags as first_pass set
// them. Each call writes just its own quote's row, so several quotes of one slice can run at once.
void loo_pass(const SliceArgs& a, int64_t j, int64_t s) {
  const int64_t j0 = a.offsets[s], n = a.offsets[s + 1] - j0;
  std::vector<double> k(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) k[i] = a.out[7 * (j0 + i)];
  SviSmile f;
  // The fit takes the position within the slice: quote 43 in a slice starting at 40 is passed as
  // 3. first_pass passes -1 here.
  if (!scanner_slice_fit(k.data(), a.iv + j0, a.iv_spread + j0, n, static_cast<int32_t>(j - j0), a.irls, a.T[s], &f))
    return;
  double* o = a.out + 7 * j;
  o[5] = canonical(smile_iv(f, k[j - j0], a.T[s]));
  o[6] = discounted(a, s, j, o[5]);
  if (o[6] == o[6] && off_mid(a, j, o[6])) a.flags[j] |= 4;
}

}  // namespace
}  // namespace kr

extern "C" {

KR_API kr_status kr_scanner_price(int64_t n, const double* F, const double* D, const double* K, const double* T,
                                  const double* sigma, const int32_t* is_call, double* price) {
  return kr::guarded("kr_scanner_price", [&]() -> int32_t {
    using namespace kr;
    if (n < 0 || !F || !D || !K || !T || !sigma || !is_call || !price)
      return set_error(kErrArg, "kr_scanner_price: NULL argument");
    // Rounds up to cover a partial last block; tasks write separate stretches of price.
    pool().parallel_for((n + kPriceTask - 1) / kPriceTask, 0, [&](int64_t t) {
      const int64_t end = std::min(n, kPriceTask * t + kPriceTask);
      for (int64_t i = kPriceTask * t; i < end; ++i)
        price[i] = canonical(D[i] * black76_price(is_call[i] != 0, F[i], K[i], T[i], sigma[i]));
    });
    if (cert_recording_on()) {
      cert_record_call("scanner_price", n,
                       {{"F", F, nullptr, n},
                        {"D", D, nullptr, n},
                        {"K", K, nullptr, n},
                        {"T", T, nullptr, n},
                        {"sigma", sigma, nullptr, n},
                        {"is_call", nullptr, is_call, n}},
                       "", {{"price", price, nullptr, n}}, "cpu");
    }
    clear_error();
    return kOk;
  });
}

KR_API kr_status kr_scanner_slices(int32_t nslices, const int64_t* offsets, const double* K, const double* iv,
                                   const double* iv_spread, const double* mid, const double* hs, const int32_t* is_call,
                                   const int32_t* loo, const double* F, const double* D, const double* T, int32_t irls,
                                   double* params, int32_t* status, double* out, int32_t* flags) {
  return kr::guarded("kr_scanner_slices", [&]() -> int32_t {
    using namespace kr;
    if (nslices < 0 || !offsets || !K || !iv || !iv_spread || !mid || !hs || !is_call || !F || !D || !T || !params ||
        !status || !out || !flags)
      return set_error(kErrArg, "kr_scanner_slices: NULL argument");
    if (offsets[0] != 0 || irls < 0 || irls > 20)
      return set_error(kErrArg, "kr_scanner_slices: offsets[0] must be 0, irls 0..20");
    // The checks for a slice go in this order because the strike loop reads K up to offsets[s +
    // 1]. The whole input is checked before the first output is written.
    for (int32_t s = 0; s < nslices; ++s) {
      if (offsets[s + 1] < offsets[s]) return set_error(kErrArg, "kr_scanner_slices: offsets must be non-decreasing");
      if (!bytes_fit(offsets[s + 1], 7 * 8)) return set_error(kErrArg, "kr_scanner_slices: too many quotes");
      // The negated comparison also rejects a NaN strike in a slice of two or more quotes.
      for (int64_t j = offsets[s] + 1; j < offsets[s + 1]; ++j)
        if (!(K[j] > K[j - 1])) return set_error(kErrArg, "kr_scanner_slices: strikes must be strictly ascending per slice");
    }
    const SliceArgs a{offsets, K, iv, iv_spread, mid, hs, is_call, F, D, T, irls, params, status, out, flags};
    pool().parallel_for(nslices, 0, [&](int64_t s) { first_pass(a, s); });
    if (loo) {
      // Collected after the first pass has returned, since it depends on the final statuses. Each
      // marked quote becomes a task of its own because it costs a full fit.
      std::vector<std::pair<int64_t, int64_t>> pairs;
      for (int32_t s = 0; s < nslices; ++s) {
        if (status[s] != 1) continue;
        for (int64_t j = offsets[s]; j < offsets[s + 1]; ++j)
          if (loo[j] != 0) pairs.emplace_back(j, s);
      }
      pool().parallel_for(static_cast<int64_t>(pairs.size()), 0,
                          [&](int64_t p) { loo_pass(a, pairs[p].first, pairs[p].second); });
    }
    if (cert_recording_on()) {
      const int64_t N = offsets[nslices];
      const std::vector<double> offs = offsets_as_doubles(nslices, offsets);
      cert_record_call("scanner_slices", N,
                       {{"offsets", offs.data(), nullptr, nslices + 1},
                        {"K", K, nullptr, N},
                        {"iv", iv, nullptr, N},
                        {"iv_spread", iv_spread, nullptr, N},
                        {"mid", mid, nullptr, N},
                        {"hs", hs, nullptr, N},
                        {"is_call", nullptr, is_call, N},
                        {"loo", nullptr, loo, loo ? N : 0},
                        {"F", F, nullptr, nslices},
                        {"D", D, nullptr, nslices},
                        {"T", T, nullptr, nslices}},
                       cert_param_int("irls", irls),
                       {{"params", params, nullptr, 6 * static_cast<int64_t>(nslices)},
                        {"status", nullptr, status, nslices},
                        {"out", out, nullptr, 7 * N},
                        {"flags", nullptr, flags, N}},
                       "cpu");
    }
    clear_error();
    return kOk;
  });
}

}  // extern "C"
