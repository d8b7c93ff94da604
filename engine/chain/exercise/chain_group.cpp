// One group of kr_indicators_chain: implied volatilities and spot Greeks by the European solver on
// this thread, the smiles of every expiry, the 30- and 90-day measures, the put/call ratios and
// the gamma exposure.
#include "chain/exercise/chain_group.h"

#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "chain/exercise/exact_ratio.h"
#include "numerics/checked.h"
#include "numerics/det.h"
#include "numerics/double_double.h"
#include "numerics/fp.h"

namespace kr {

// Packs two 32-bit integers into the eight bytes of one double slot. memcpy keeps this within the
// aliasing rules, and the slot must be read back with slot_pair_get, never as a number.
void slot_pair_set(double* slot, int32_t first, int32_t second) {
  const int32_t v[2] = {first, second};
  std::memcpy(slot, v, sizeof v);
}

void slot_pair_get(const double* slot, int32_t* first, int32_t* second) {
  int32_t v[2];
  std::memcpy(v, slot, sizeof v);
  *first = v[0];
  *second = v[1];
}

// Linear interpolation with flat ends: outside the points the nearest end's value is returned. It
// sorts pts in place, so the caller's order is lost.
double smile_interp(SmilePoints& pts, double x0) {
  if (pts.empty()) return kNaN;
  // A total order even with NaN coordinates (NaN last), so sorting is always well defined.
  auto lt = [](double a, double b) { return a != a ? false : (b != b ? true : a < b); };
  std::sort(pts.begin(), pts.end(), [&](const auto& a, const auto& b) {
    if (lt(a.first, b.first)) return true;
    if (lt(b.first, a.first)) return false;
    // Equal abscissas are ordered by value, so the result does not depend on the order in which
    // rows were added.
    return lt(a.second, b.second);
  });
  if (x0 <= pts.front().first) return pts.front().second;
  if (x0 >= pts.back().first || pts.size() == 1) return pts.back().second;
  for (size_t i = 1; i < pts.size(); ++i) {
    if (pts[i].first >= x0) {
      const auto& a = pts[i - 1];
      const auto& b = pts[i];
      // a.first is strictly below x0, since an earlier point at or above it would have ended the
      // search, so the divisor is not zero. Points (-0.02, 0.22) and (0.03, 0.20) at x0 = 0 give
      // 0.4 * -0.02 + 0.22 = 0.212.
      return (x0 - a.first) / (b.first - a.first) * (b.second - a.second) + a.second;
    }
  }
  return pts.back().second;  // only with NaN coordinates
}

// Needs rec in ascending T. flag is only ever raised, never cleared, so one variable can collect
// the outcome of several calls; an empty rec leaves it alone.
void atm_vol_at(const std::vector<ExpirySmile>& rec, double x, double* atm, double* cw, double* pw, int32_t* flag) {
  *atm = *cw = *pw = kNaN;
  if (rec.empty()) return;
  size_t i = 0;
  while (i < rec.size() && !(x <= rec[i].T)) ++i;
  // At or before the first expiry, or beyond the last, the nearest record is copied and flagged,
  // which includes x exactly equal to the first T.
  if (i == 0 || i == rec.size()) {
    const ExpirySmile& e = i == 0 ? rec.front() : rec.back();
    *atm = e.atm_vol;
    *cw = e.call_wing_vol;
    *pw = e.put_wing_vol;
    *flag = 1;
    return;
  }
  const ExpirySmile& a = rec[i - 1];
  const ExpirySmile& b = rec[i];
  // The at-the-money volatility is interpolated in total variance, the wings directly in
  // volatility. For T of 0.05 and 0.10, volatilities 0.2 and 0.3 and x = 0.08, e is 0.6 and w =
  // 0.002 + 0.6 * 0.007 = 0.0062, so the result is sqrt(0.0775), about 0.278.
  const double e = (x - a.T) / (b.T - a.T);
  const double va = (a.atm_vol * a.atm_vol) * a.T;
  const double w = ((b.atm_vol * b.atm_vol) * b.T - va) * e + va;
  *atm = w > 0.0 ? std::sqrt(w / x) : kNaN;
  *cw = (b.call_wing_vol - a.call_wing_vol) * e + a.call_wing_vol;
  *pw = (b.put_wing_vol - a.put_wing_vol) * e + a.put_wing_vol;
}

namespace {

constexpr double kDay = 0.0027397260273972603;  // 1/365
constexpr double k30 = 0.0821917808219178;       // 30/365
constexpr double k90 = 0.2465753424657534;       // 90/365
constexpr double kSqrt30 = 0.28669108954049793;  // sqrt(30/365)

std::vector<double> work(int64_t n, double fill) {
  // A size that does not fit is reported as an allocation failure, so callers have one exception
  // to handle for both cases.
  if (!bytes_fit(n, 6 * 8)) throw std::bad_alloc();
  return std::vector<double>(static_cast<size_t>(n), fill);
}

// records follow ascending expiry; front_atm and straddle belong to the first of them and stay NaN
// when there is none.
struct Smiles {
  std::vector<ExpirySmile> records;
  double front_atm = kNaN;
  double straddle = kNaN;
};

Smiles expiry_smiles(int64_t n, const double* K, const double* T, const int32_t* is_call, const double* mid, double S,
                     double r, double q, const double* sigma, const double* delta) {
  Smiles out;
  std::vector<double> ex(T, T + n);
  std::sort(ex.begin(), ex.end(), [](double a, double b) { return a != a ? false : (b != b ? true : a < b); });
  // NaN expiries do not compare equal and so survive here, but the one-day minimum below skips
  // them because its comparison is negated.
  ex.erase(std::unique(ex.begin(), ex.end(), [](double a, double b) { return a == b; }), ex.end());
  SmilePoints atm, callwing, putwing;
  for (const double Te : ex) {
    if (!(Te >= kDay)) continue;
    const double F = S * det_exp_poly((r - q) * Te);
    double best = 1e300, Knear = kNaN;
    atm.clear();
    callwing.clear();
    putwing.clear();
    for (int64_t i = 0; i < n; ++i) {
      // Exact equality is right because Te was copied from T. Rows whose sigma is zero, negative
      // or NaN are left out.
      if (!(T[i] == Te && sigma[i] > 0.0)) continue;
      const double k = det_log_poly(K[i] / F);
      // Only out-of-the-money options shape the smile: calls from the forward up, puts below it.
      // Knear, in contrast, considers every row with a volatility.
      if (is_call[i] != 0 && K[i] >= F) {
        atm.emplace_back(k, sigma[i]);
        callwing.emplace_back(delta[i], sigma[i]);
      } else if (is_call[i] == 0 && K[i] < F) {
        atm.emplace_back(k, sigma[i]);
        putwing.emplace_back(delta[i], sigma[i]);
      }
      const double d = std::fabs(K[i] - F);
      if (d < best) {
        best = d;
        Knear = K[i];
      }
    }
    double call_mid = kNaN, put_mid = kNaN;
    for (int64_t j = 0; j < n; ++j) {
      // The straddle mids need no volatility, only a quote at Knear. Among duplicates the last row
      // wins, and a missing side leaves NaN, which carries into the sum.
      if (!(T[j] == Te && K[j] == Knear && mid[j] == mid[j])) continue;
      if (is_call[j] != 0) call_mid = mid[j];
      else put_mid = mid[j];
    }
    const double a = smile_interp(atm, 0.0);
    const double cw = smile_interp(callwing, 0.25);
    const double pw = smile_interp(putwing, -0.25);
    // Without an at-the-money value the expiry is dropped entirely, so the front values come from
    // the first expiry that has one.
    if (a != a) continue;
    if (out.records.empty()) {
      out.front_atm = a;
      out.straddle = call_mid + put_mid;
    }
    out.records.push_back({Te, F, a, cw, pw});
  }
  return out;
}

// Put/call ratio of the non-negative entries, summed exactly in 128 bits; NaN without calls.
double put_call_ratio(int64_t n, const int64_t* v, const int32_t* is_call) {
  if (!v) return kNaN;
  // Sums of 64-bit counts cannot overflow 128 bits here, and no rounding occurs before the final
  // division.
  unsigned __int128 calls = 0, puts = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (v[i] < 0) continue;
    if (is_call[i] != 0) calls += static_cast<uint64_t>(v[i]);
    else puts += static_cast<uint64_t>(v[i]);
  }
  return calls >= 1 ? exact_ratio_u128(puts, calls) : kNaN;
}

}  // namespace

// Fills one row of kChainSlots. A nonzero solver status returns early with the row only partly
// set, so the caller must overwrite it. Slots 13 and 14 hold integer pairs: option and usable
// counts, then expiry count and extrapolation flag.
int32_t chain_group_indicators(int64_t n, const double* K, const double* T, const int32_t* is_call, const double* mid,
                               const int64_t* oi, double S, double r, double q, double mult, const int64_t* volume,
                               double* row) {
  for (int s = 0; s < kChainSlots; ++s) row[s] = 0.0;
  slot_pair_set(row + 13, static_cast<int32_t>(static_cast<uint32_t>(n)), 0);
  Smiles sm;
  std::vector<double> sigma, greeks;
  if (n > 0) {
    const std::vector<double> Sv = work(n, S), rv = work(n, r), qv = work(n, q);
    sigma = work(n, 0.0);
    greeks = work(6 * n, 0.0);
    const kr_iv_options opt{0, 1};
    const int32_t st = kr_iv_european_spot(n, mid, Sv.data(), K, T, rv.data(), qv.data(), is_call, sigma.data(),
                                           greeks.data(), &opt);
    if (st != 0) return st;
    int32_t usable = 0;
    for (int64_t i = 0; i < n; ++i) usable += sigma[i] > 0.0 ? 1 : 0;
    slot_pair_set(row + 13, static_cast<int32_t>(static_cast<uint32_t>(n)), usable);
    sm = expiry_smiles(n, K, T, is_call, mid, S, r, q, sigma.data(), greeks.data());
  }
  int32_t flag = 0;
  double iv30, cw30, pw30, iv90, cw90, pw90;
  atm_vol_at(sm.records, k30, &iv30, &cw30, &pw30, &flag);
  atm_vol_at(sm.records, k90, &iv90, &cw90, &pw90, &flag);
  row[0] = iv30;
  row[1] = iv90;
  row[2] = iv90 - iv30;
  row[3] = cw30 - pw30;
  row[4] = (cw30 + pw30) * 0.5 - iv30;
  row[5] = sm.front_atm;
  // Expected 30-day move in price units: volatility times spot times the square root of the year
  // fraction.
  row[6] = (iv30 * S) * kSqrt30;
  row[7] = sm.straddle;
  row[8] = n > 0 ? put_call_ratio(n, volume, is_call) : kNaN;
  row[9] = n > 0 ? put_call_ratio(n, oi, is_call) : kNaN;
  if (n > 0 && oi) {
    // Scales gamma times open interest to a one percent move of spot: S * S / 100, times the
    // multiplier.
    const double c = ((S * S) * mult) / 100.0;
    // greeks is stored column by column with n values each; delta is the first column and gamma
    // the second.
    const double* gamma = greeks.data() + n;
    DoubleDouble calls{0.0, 0.0}, puts{0.0, 0.0};
    for (int64_t i = 0; i < n; ++i) {
      if (!(oi[i] > 0) || gamma[i] != gamma[i]) continue;
      const double o = static_cast<double>(oi[i]);
      const double p = o * gamma[i];
      // The fused multiply-add recovers the rounding error of o * gamma, so p + ep carries the
      // product in double-double form. This matters because large call and put sums can nearly
      // cancel in row[10].
      const double ep = std::fma(o, gamma[i], -p);
      const DoubleDouble contrib = dd_mul_d(DoubleDouble{p, ep}, c);
      if (is_call[i] != 0) calls = dd_add(calls, contrib);
      else puts = dd_sub(puts, contrib);
    }
    row[10] = dd_add(calls, puts).hi;
    row[11] = calls.hi;
    row[12] = puts.hi;
  }
  // Stops before slot 13, since the packed integers there could look like a NaN and be rewritten.
  for (int s = 0; s < 13; ++s) row[s] = canonical(row[s]);
  slot_pair_set(row + 14, static_cast<int32_t>(sm.records.size()), flag);
  return 0;
}

}  // namespace kr
