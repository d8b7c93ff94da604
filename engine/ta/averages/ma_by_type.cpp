// MA, a moving average of the kind its matype names, and MAVP, which keeps one such average per
// period of its range and outputs, bar by bar, the one its period column selects.
#include "ta/averages/averages_entry.h"

namespace kr::ta::KR_NS {
namespace {

struct MaEntry {
  TickMaState t;

  bool init(const TaParams* p, int64_t scale) noexcept { return tick_ma_init(&t, ta_param_int(p, 0), ta_param_int(p, 1), scale); }
  void update(const TaBar& b, double* out) noexcept { out[0] = tick_ma_update(&t, b.x0); }
  template <class F>
  static void members(MaEntry& a, const MaEntry& b, F&& f) {
    f(a.t, b.t);
  }
};

int32_t ma_lookback(const TaParams* p) noexcept { return ma_type_lookback(ta_param_int(p, 1), ta_param_int(p, 0)); }
const char* ma_check_params(const TaParams*) noexcept { return nullptr; }

// The averages of MAVP, one per period.
struct TickMaArray {
  TickMaState* items;
  int64_t size;
};

void ta_member_free(TickMaArray* a) noexcept {
  for (int64_t i = 0; i < a->size; ++i) ta_member_free(&a->items[i]);
  std::free(a->items);
  a->items = nullptr;
  a->size = 0;
}
void ta_member_detach(TickMaArray* a) noexcept {
  a->items = nullptr;
  a->size = 0;
}
// Element by element, into the target's averages when it has as many.
bool ta_member_assign(TickMaArray* t, const TickMaArray* s) noexcept {
  if (t == s) return true;
  if (t->items == nullptr || t->size != s->size) {
    ta_member_free(t);
    if (s->items == nullptr) return true;
    t->items = static_cast<TickMaState*>(std::calloc(static_cast<size_t>(s->size), sizeof(TickMaState)));
    if (t->items == nullptr) return false;
    t->size = s->size;
  }
  bool ok = true;
  for (int64_t i = 0; i < s->size; ++i) ok = ta_member_assign(&t->items[i], &s->items[i]) && ok;
  return ok;
}

// Heap bytes of one average of the kind and period (its arrays and its sub-state).
int64_t tick_ma_heap_bytes(int32_t kind, int64_t n) noexcept {
  constexpr int64_t dd = sizeof(DoubleDouble);
  if (n <= 1) return 0;
  switch (kind) {
    case kMaSma:
    case kMaWma:
      return 8 * n;
    case kMaEma:
    case kMaIdentity:
      return 0;
    case kMaTrima:
      return 8 * ((n + 1) / 2) + 16 * (n / 2 + 1);
    case kMaDema:
      return sizeof(DemaState);
    case kMaTema:
      return sizeof(TemaState);
    case kMaT3:
      return sizeof(T3State);
    case kMaRma:
      return sizeof(RmaState);
    case kMaMama:
      return sizeof(MamaState);
    case kMaKama:
      return static_cast<int64_t>(sizeof(KamaState)) + dd * (2 * n + 1);
    case kMaHma: {
      const int64_t r = isqrt_int32(static_cast<int32_t>(n));
      return static_cast<int64_t>(sizeof(HmaState)) + dd * (n / 2 + n + (r < 1 ? 1 : r));
    }
    case kMaZlema:
      return static_cast<int64_t>(sizeof(ZlemaState)) + dd * ((n - 1) / 2 + 1);
    case kMaVidya:
      return static_cast<int64_t>(sizeof(VidyaState)) + 2 * dd * (3 * n / 4 + 1);
    case kMaAlma:
      return static_cast<int64_t>(sizeof(AlmaState)) + 2 * dd * n;
    default:
      return 0;
  }
}

constexpr int64_t kMavpMaxBytes = INT64_C(1) << 30;  // per series

const char* mavp_check_params(const TaParams* p) noexcept {
  const int32_t lo = ta_param_int(p, 0), hi = ta_param_int(p, 1), type = ta_param_int(p, 2);
  if (hi < lo) return "maxperiod < minperiod";
  int64_t bytes = 0;
  for (int32_t q = lo; q <= hi; ++q)
    bytes += static_cast<int64_t>(sizeof(TickMaState)) + 8 + tick_ma_heap_bytes(type, q);
  if (bytes > kMavpMaxBytes) return "period range needs too much memory";
  return nullptr;
}

int32_t mavp_lookback(const TaParams* p) noexcept { return ma_type_lookback(ta_param_int(p, 2), ta_param_int(p, 1)); }

// The period a bar's period value selects: its whole part, clamped to the range (the least
// period for NaN).
KR_DD_INLINE int32_t mavp_selected(double v, int32_t minperiod, int32_t maxperiod) {
  if (v > maxperiod) return maxperiod;
  if (v >= minperiod) return static_cast<int32_t>(v);
  return minperiod;
}

struct MavpEntry {
  TickMaArray averages;  // periods minperiod .. maxperiod
  TickBuffer delays;     // bars each average waits, so that all become valid at the lookback
  int32_t minperiod, maxperiod;
  int64_t bars_seen;
  int32_t lookback;

  bool init(const TaParams* p, int64_t scale) noexcept {
    minperiod = ta_param_int(p, 0);
    maxperiod = ta_param_int(p, 1);
    const int32_t type = ta_param_int(p, 2);
    lookback = ma_type_lookback(type, maxperiod);
    bars_seen = 0;
    if (maxperiod < minperiod) return true;  // refused by the check; nothing to average
    const int64_t n = int64_t(maxperiod) - minperiod + 1;
    averages.items = static_cast<TickMaState*>(std::calloc(static_cast<size_t>(n), sizeof(TickMaState)));
    if (averages.items == nullptr) return false;
    averages.size = n;
    if (!tick_buffer_reset(&delays, n)) return false;
    for (int64_t i = 0; i < n; ++i) {
      const int32_t q = static_cast<int32_t>(minperiod + i);
      delays.data[i] = lookback - ma_type_lookback(type, q);
      if (!tick_ma_init(&averages.items[i], q, type, scale)) return false;
    }
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    const int64_t bar = bars_seen++;
    const int32_t selected = mavp_selected(b.periods, minperiod, maxperiod);
    double o = kNaN;
    // Every started average moves on every bar, so a switch of period finds it up to date; only
    // the selected one is turned into a price.
    for (int64_t i = 0; i < averages.size; ++i) {
      if (bar < delays.data[i]) continue;
      if (minperiod + i == selected)
        o = tick_ma_update(&averages.items[i], b.x0);
      else
        tick_ma_advance(&averages.items[i], b.x0);
    }
    out[0] = o;
  }
  template <class F>
  static void members(MavpEntry& a, const MavpEntry& b, F&& f) {
    f(a.averages, b.averages);
    f(a.delays, b.delays);
  }
};

// MAVP of the window kinds (SMA, WMA) over a whole series. The frame's average of period q starts
// at bar hi - q (so that all are full from the lookback hi - 1 on), and its exact integer sums
// depend only on the bars it holds (weights 1, 2, .. from its oldest), so bar t needs only the
// window of the period it selects: its sums from prefix sums, the same integers the running
// rings hold, rounded by the same ratio. The prefix sums wrap modulo 2^64 (2^128 for the weighted one); a
// difference of two is the exact window sum, which fits (|tick| < 2^46, q <= 100000 < 2^17, so
// |sum| < 2^63 and |weighted| < 2^80). Other kinds, and unbound columns, take the per-bar frame.
bool mavp_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<MavpEntry, 1>;
  const int32_t lo = ta_param_int(p, 0), hi = ta_param_int(p, 1), type = ta_param_int(p, 2);
  const int64_t* x = c->x0;
  const double* periods = c->periods;
  double* o = c->out[0];
  if ((type != kMaSma && type != kMaWma) || hi < lo || lo < 2 || x == nullptr || periods == nullptr ||
      o == nullptr || nbar <= 0)
    return Frame::batch(c, p, scale, nbar);
  const bool weighted = type == kMaWma;
  // One allocation (freed whole, the next series reuses its pages): the weighted sums, if any,
  // then the plain ones.
  const size_t cells = static_cast<size_t>(nbar + 1);
  auto* scratch = static_cast<u128*>(std::malloc(cells * (sizeof(uint64_t) + (weighted ? sizeof(u128) : 0))));
  if (scratch == nullptr) return false;
  u128* wsum = weighted ? scratch : nullptr;
  auto* sum = reinterpret_cast<uint64_t*>(weighted ? scratch + cells : scratch);
  // sum[t] = x[0] + ... + x[t - 1]; wsum[t] the same with weights 0 .. t - 1 (mod 2^64, 2^128).
  sum[0] = 0;
  for (int64_t t = 0; t < nbar; ++t) sum[t + 1] = sum[t] + static_cast<uint64_t>(x[t]);
  if (weighted) {
    wsum[0] = 0;
    for (int64_t t = 0; t < nbar; ++t)
      wsum[t + 1] = wsum[t] + static_cast<u128>(static_cast<uint64_t>(t)) * static_cast<u128>(static_cast<i128>(x[t]));
  }
  TickScale ts;
  tick_scale_init(&ts, scale);
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t q = mavp_selected(periods[t], lo, hi);
    // The frame's average q takes bars from hi - q on: NaN before, a filling window up to the
    // lookback (hi - 1), then the last q bars; its window is bars from .. t.
    const int64_t start = hi - q, last_q = t + 1 - q;
    if (t < start) {
      o[t] = kNaN;
      continue;
    }
    const int64_t from = last_q > start ? last_q : start;
    const i128 s = static_cast<int64_t>(sum[t + 1] - sum[from]);
    if (weighted) {
      // Weight of bar i is i - from + 1: the weighted prefix difference less (from - 1) times s.
      const i128 w = static_cast<i128>(wsum[t + 1] - wsum[from] - static_cast<u128>(from - 1) * static_cast<u128>(s));
      o[t] = averages_ratio(w, i128(ts.scale) * (i128(q) * (q + 1) / 2));
    } else {
      o[t] = averages_ratio(s, i128(q) * ts.scale);
    }
  }
  ta_zero_further_outputs(c, 1, nbar);
  std::free(scratch);
  return true;
}

const TaSlotRow kSlots[] = {
    {"MA", TaRecordSlots<MaEntry, 1>::slots(ma_lookback, ma_check_params)},
    {"MAVP", ta_with_batch(TaRecordSlots<MavpEntry, 1>::slots(mavp_lookback, mavp_check_params), mavp_batch)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
