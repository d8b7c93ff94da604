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
    const double v = b.periods;
    int32_t selected = minperiod;
    if (v > maxperiod)
      selected = maxperiod;
    else if (v >= minperiod)
      selected = static_cast<int32_t>(v);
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

const TaSlotRow kSlots[] = {
    {"MA", TaRecordSlots<MaEntry, 1>::slots(ma_lookback, ma_check_params)},
    {"MAVP", TaRecordSlots<MavpEntry, 1>::slots(mavp_lookback, mavp_check_params)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
