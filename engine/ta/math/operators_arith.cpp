// ADD, SUB, MULT, DIV, CUMSUM, CROSSOVER and CROSSANY: exact integer operations on the ticks,
// one correctly rounded division per output.
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {

namespace {

enum Op { kAdd, kSub, kMult };

// ADD, SUB, MULT, DIV and CUMSUM have a value from the very first bar, so they need no earlier
// ones.
int32_t zero_lookback(const TaParams*) noexcept { return 0; }
int32_t one_lookback(const TaParams*) noexcept { return 1; }

// Ticks are prices times the scale, so a sum or difference is divided by the scale once and a
// product by its square. With scale 100, ticks 250 and 300 multiply to 75000, and 75000 / 10000
// gives 7.5. Operands widen to i128 before the operation, so neither the product nor the squared
// scale is cut to 64 bits. A zero scale gives NaN before any ratio is formed.
template <Op K>
KR_DD_INLINE double arith(const TickScale& ts, int64_t a, int64_t b) {
  if (ts.scale == 0) return kNaN;
  if (K == kAdd) return exact_ratio_to_double(i128(a) + b, ts.scale);
  if (K == kSub) return exact_ratio_to_double(i128(a) - b, ts.scale);
  return exact_ratio_to_double(i128(a) * b, i128(ts.scale) * ts.scale);
}

template <Op K>
int32_t arith_update(TaState st, const TaBar* bar, double* out) noexcept {
  out[0] = arith<K>(*static_cast<const TickScale*>(st), bar->x0, bar->x1);
  return 1;
}

template <Op K>
bool arith_batch(const TaColumns* c, const TaParams*, int64_t scale, int64_t nbar) noexcept {
  TickScale ts;
  tick_scale_init(&ts, scale);
  ta_run_bars(&ts, c, nbar, 1, [](TickScale* s, const TaBar* b, double* v) { v[0] = arith<K>(*s, b->x0, b->x1); });
  return true;
}

}  // namespace
}  // namespace kr::ta::KR_NS

#include "ta/math/arith_wide.h"

namespace kr::ta::KR_NS {
namespace {

template <Op K>
constexpr TaSlots arith_slots() {
  // Slots are positional: the trailing null is batch_fast, which these entries do not have. The
  // one-series stream state is a bare TickScale, while the wide slots work on an ArithWide block,
  // so a state made by one set must not be passed to the other.
  return ta_with_wide(TaSlots{zero_lookback, nullptr, ta_tick_scale_new, arith_update<K>, ta_pod_free<TickScale>,
                              ta_pod_clone<TickScale>, ta_pod_copy<TickScale>, arith_batch<K>, nullptr},
                      ta_wide_slots<ArithWide<K>>());
}

// DIV: the scale cancels, so the state is empty.
struct DivState {
  uint8_t unused;
};

// Both operands carry the same scale, so their tick ratio is already the price ratio: 600 / 250
// gives 2.4. A zero divisor is settled by the sign of a: 0 / 0 is NaN, 5 / 0 is +infinity and -5 /
// 0 is -infinity.
KR_DD_INLINE double divide(int64_t a, int64_t b) {
  if (b != 0) return exact_ratio_to_double(a, b);
  return a == 0 ? kNaN : a > 0 ? kTaInf : -kTaInf;
}

TaState div_new(const TaParams*, int64_t) noexcept { return ta_pod_new<DivState>(); }
int32_t div_update(TaState, const TaBar* bar, double* out) noexcept {
  out[0] = divide(bar->x0, bar->x1);
  return 1;
}
bool div_batch(const TaColumns* c, const TaParams*, int64_t, int64_t nbar) noexcept {
  DivState s{};
  ta_run_bars(&s, c, nbar, 1, [](DivState*, const TaBar* b, double* v) { v[0] = divide(b->x0, b->x1); });
  return true;
}

// The total stays an exact 128-bit count of ticks and is turned into a price only on output, so
// rounding never builds up from bar to bar.
struct CumsumState {
  i128 total;
  TickScale tick_scale;
};

KR_DD_INLINE double cumsum_step(CumsumState* s, int64_t x) {
  s->total += x;
  return ta_tick_price(s->total, s->tick_scale);
}

TaState cumsum_new(const TaParams*, int64_t scale) noexcept {
  CumsumState* s = ta_pod_new<CumsumState>();
  // Only the scale is set here; the running total counts on ta_pod_new returning a zeroed record.
  if (s != nullptr) tick_scale_init(&s->tick_scale, scale);
  return s;
}
int32_t cumsum_update(TaState st, const TaBar* bar, double* out) noexcept {
  out[0] = cumsum_step(static_cast<CumsumState*>(st), bar->x0);
  return 1;
}
bool cumsum_batch(const TaColumns* c, const TaParams*, int64_t scale, int64_t nbar) noexcept {
  CumsumState s{};
  tick_scale_init(&s.tick_scale, scale);
  ta_run_bars(&s, c, nbar, 1, [](CumsumState* st, const TaBar* b, double* v) { v[0] = cumsum_step(st, b->x0); });
  return true;
}

struct CrossState {
  int64_t prev_x0;
  int64_t prev_x1;
  // The previous pair means something only once count is above zero.
  int64_t count;
  uint8_t either_way;
};

// A cross is a move from at-or-below to above (or, either way, from at-or-above to below);
// touching is not a cross.
KR_DD_INLINE double cross_step(CrossState* s, int64_t x0, int64_t x1) {
  const int64_t c = s->count;
  s->count = c + 1;
  double r = 0.0;
  // The first bar has nothing to compare with and yields 0.0, not NaN. Later, ticks of 100 and 100
  // followed by 101 and 100 give 1.0, because equality before the move counts as at-or-below. A
  // series that touches from above and rises again therefore also reports a cross.
  if (c != 0) {
    if (x0 > x1)
      r = s->prev_x0 <= s->prev_x1 ? 1.0 : 0.0;
    else if (x0 < x1)
      r = s->either_way && s->prev_x0 >= s->prev_x1 ? 1.0 : 0.0;
  }
  // The pair is stored after the comparison and on equal bars too, since the next bar must be
  // judged against this one.
  s->prev_x0 = x0;
  s->prev_x1 = x1;
  return r;
}

// The direction is kept in the state, which lets CROSSOVER (0) and CROSSANY (1) share one
// cross_update.
template <int Either>
TaState cross_new(const TaParams*, int64_t) noexcept {
  CrossState* s = ta_pod_new<CrossState>();
  if (s != nullptr) s->either_way = Either;
  return s;
}
int32_t cross_update(TaState st, const TaBar* bar, double* out) noexcept {
  out[0] = cross_step(static_cast<CrossState*>(st), bar->x0, bar->x1);
  return 1;
}
template <int Either>
bool cross_batch(const TaColumns* c, const TaParams*, int64_t, int64_t nbar) noexcept {
  CrossState s{};
  s.either_way = Either;
  ta_run_bars(&s, c, nbar, 1, [](CrossState* st, const TaBar* b, double* v) { v[0] = cross_step(st, b->x0, b->x1); });
  return true;
}
template <int Either>
constexpr TaSlots cross_slots() {
  return {one_lookback,          nullptr,        cross_new<Either>, cross_update, ta_pod_free<CrossState>,
          ta_pod_clone<CrossState>, ta_pod_copy<CrossState>, cross_batch<Either>, nullptr};
}

const TaSlotRow kSlots[] = {
    {"ADD", arith_slots<kAdd>()},
    {"SUB", arith_slots<kSub>()},
    {"MULT", arith_slots<kMult>()},
    {"DIV",
     {zero_lookback, nullptr, div_new, div_update, ta_pod_free<DivState>, ta_pod_clone<DivState>,
      ta_pod_copy<DivState>, div_batch, nullptr}},
    {"CUMSUM",
     {zero_lookback, nullptr, cumsum_new, cumsum_update, ta_pod_free<CumsumState>, ta_pod_clone<CumsumState>,
      ta_pod_copy<CumsumState>, cumsum_batch, nullptr}},
    {"CROSSOVER", cross_slots<0>()},
    {"CROSSANY", cross_slots<1>()},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
