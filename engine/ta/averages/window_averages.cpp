// SMA, WMA, TRIMA and VWMA: exact integer window sums, each output rounded once.
#include <algorithm>

#include "runtime/simd.h"
#include "ta/averages/averages_entry.h"
#include "ta/averages/averages_wide.h"

namespace kr::ta::KR_NS {
namespace {

constexpr uint64_t kExactMax = (UINT64_C(1) << 53) - 1;

// The largest tick magnitude of a column.
uint64_t max_magnitude(const int64_t* x, int64_t n) {
  uint64_t m = 0;
  for (int64_t t = 0; t < n; ++t) {
    const uint64_t a = x[t] < 0 ? uint64_t{0} - static_cast<uint64_t>(x[t]) : static_cast<uint64_t>(x[t]);
    m = a > m ? a : m;
  }
  return m;
}

// o[t] / d for t in [from, to), kLanes bars per vector.
void divide_all(double* o, int64_t from, int64_t to, double d) {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  int64_t t = from;
  for (; t + kLanes <= to; t += kLanes) (Vd::load(o + t) / Vd(d)).store(o + t);
  for (; t < to; ++t) o[t] = o[t] / d;
}

// What the exact batches share before their sums: the tick column and the first output bound,
// the largest tick magnitude (with check_ticks the tick check as well), and weights x that
// magnitude and weights x scale at most 2^53 - 1, so that every weighted sum and the divisor are
// exact doubles. On kTaFinalDone the outputs past the first are zeroed.
int32_t exact_prelude(const TaColumns* c, uint64_t weights, int64_t scale, int64_t nbar, bool check_ticks) noexcept {
  if (c->x0 == nullptr || c->out[0] == nullptr) return kTaFinalDeclined;
  const uint64_t m = max_magnitude(c->x0, nbar);
  if (check_ticks && m >= static_cast<uint64_t>(kTaTickLimit)) return kTaFinalBadTick;
  const u128 w = u128(weights);
  if (w * static_cast<uint64_t>(scale) > kExactMax || w * m > kExactMax) return kTaFinalDeclined;
  ta_zero_further_outputs(c, 1, nbar);
  return kTaFinalDone;
}

using TrimaFrame = TaRecordSlots<PeriodEntry<TrimaTickState>, 1>;

// TRIMA over a whole series from its tick column. Its value at bar t is S2 / (inner outer scale),
// S2 the sum of the last `outer` sums S1 of `inner` ticks: the record keeps both sums exactly,
// and so do the int64 running sums here (none exceeds (outer + 1) inner |tick|). When inner x
// outer x the largest tick magnitude is at most 2^53 - 1, S2 is an exact double, and with the
// divisor below 2^53 as well exact_ratio_to_double's quotient is one IEEE division of the two.
// Otherwise declined. Bars before `warm` are NaN, the others quotients of finite doubles by a
// non-zero one, never NaN. With check_ticks, the magnitude pass is the tick check as well.
int32_t trima_exact(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, int64_t warm,
                    bool check_ticks) noexcept {
  const int64_t n = ta_param_int(p, 0), inner = (n + 1) / 2, outer = n / 2 + 1;
  if (const int32_t st = exact_prelude(c, static_cast<uint64_t>(inner * outer), scale, nbar, check_ticks);
      st != kTaFinalDone)
    return st;
  const int64_t* x = c->x0;
  double* o = c->out[0];
  // s1: the ticks of (t - inner, t]; s1_old: those of (t - outer - inner, t - outer], the sum S1
  // that leaves s2 at bar t; s2: the S1 of bars (t - outer, t] from bar inner - 1 on (the
  // record's partial sum while it fills, which its warm-up bars divide as well).
  const int64_t first = inner - 1;
  int64_t s1 = 0, s1_old = 0, s2 = 0, t = 0;
  for (; t < nbar && t < inner + outer; ++t) {
    s1 += x[t] - (t >= inner ? x[t - inner] : 0);
    const int64_t u = t - outer;
    if (u >= 0) s1_old += x[u] - (u >= inner ? x[u - inner] : 0);
    if (t >= first) s2 += s1;
    if (u >= first) s2 -= s1_old;
    o[t] = static_cast<double>(s2);
  }
  for (; t < nbar; ++t) {
    s1 += x[t] - x[t - inner];
    s1_old += x[t - outer] - x[t - outer - inner];
    s2 += s1 - s1_old;
    o[t] = static_cast<double>(s2);
  }
  divide_all(o, warm, nbar, static_cast<double>(inner * outer * scale));
  std::fill(o, o + warm, kNaN);
  return kTaFinalDone;
}

bool trima_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  return trima_exact(c, p, scale, nbar, 0, false) == kTaFinalDone || TrimaFrame::batch(c, p, scale, nbar);
}

using WmaFrame = TaRecordSlots<PeriodEntry<WmaTickState>, 1>;

// WMA over a whole series from its tick column: the record's exact weighted sum (weights 1 to n,
// a full window dropping every weight by one, that is its plain sum) as an int64 running sum
// beside the plain one, while n (n + 1)/2 x the largest tick magnitude, and n (n + 1)/2 x scale,
// stay below 2^53; each output, the filling bars' included, is then one IEEE division of the two
// exact doubles, as in exact_ratio_to_double. Otherwise declined. Bars before `warm` are NaN, the
// others quotients of finite doubles by a non-zero one. With check_ticks, the magnitude pass is
// the tick check as well.
int32_t wma_exact(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, int64_t warm,
                  bool check_ticks) noexcept {
  const int64_t n = ta_param_int(p, 0), weights = n * (n + 1) / 2;
  if (n < 1) return kTaFinalDeclined;
  if (const int32_t st = exact_prelude(c, static_cast<uint64_t>(weights), scale, nbar, check_ticks); st != kTaFinalDone)
    return st;
  const int64_t* x = c->x0;
  double* o = c->out[0];
  const double den = static_cast<double>(weights * scale);
  int64_t weighted = 0, sum = 0, t = 0;
  for (; t < nbar && t < n; ++t) {
    weighted += x[t] * (t + 1);
    sum += x[t];
    o[t] = t < warm ? kNaN : static_cast<double>(weighted) / den;
  }
  for (; t < nbar; ++t) {
    weighted += x[t] * n - sum;
    sum += x[t] - x[t - n];
    o[t] = t < warm ? kNaN : static_cast<double>(weighted) / den;
  }
  return kTaFinalDone;
}

bool wma_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  return wma_exact(c, p, scale, nbar, 0, false) == kTaFinalDone || WmaFrame::batch(c, p, scale, nbar);
}

constexpr TaSlots wma_slots() {
  TaSlots s = WmaFrame::slots(type_lookback<kMaWma>);
  s.batch = wma_batch;
  s.batch_final = wma_exact;
  return s;
}

constexpr TaSlots trima_slots() {
  TaSlots s = TrimaFrame::slots(type_lookback<kMaTrima>);
  s.batch = trima_batch;
  s.batch_final = trima_exact;
  return s;
}

const TaSlotRow kSlots[] = {
    {"SMA", ta_with_wide(TaRecordSlots<PeriodEntry<SmaTickState>, 1>::slots(type_lookback<kMaSma>), ta_wide_slots<SmaWide>())},
    {"WMA", wma_slots()},
    {"TRIMA", trima_slots()},
    {"VWMA", TaRecordSlots<PeriodEntry<VwmaState>, 1>::slots(type_lookback<kMaSma>)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
