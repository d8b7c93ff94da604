// The shared records of the technical-analysis registry and its groups: parameters, bars,
// columns, the nine slot contracts, the descriptor and the registry, the per-build slot lists by
// which every group hands its slot functions to the registry, and the helpers that several
// groups use.
//
// Names used by every group (one name each):
//   TickScale, TickBuffer, DdBuffer, Int128Buffer          tick scale and heap arrays
//   tick_buffer_reset / _assign / _free                    int64 arrays (also for rings of ticks)
//   dd_buffer_reset / _assign / _free                      DoubleDouble arrays
//   int128_buffer_reset / _assign / _free                  signed 128-bit arrays
//   TickRing (sum inside, `count` = values pushed), tick_ring_init, tick_ring_push
//   TickRing128, tick_ring128_init, tick_ring128_push      the same with 128-bit values and sum
//   DdRing, DdSumRing, dd_ring_init, dd_sum_ring_init      rings of DoubleDouble values
//   dd_less, dd_greater, dd_neg, dd_abs                    exact DoubleDouble comparisons
//   WindowExtremum (`newest_wins`), window_extremum_init, window_extremum_update
//   SwakState, swak_filter_update                          the SWAK filter step
//   sqrt_ratio_to_double, exact_ratio_to_double            correctly rounded ratios
//   MaScaledState   a MaState followed by a TickScale (HMA, RMA, ZLEMA, DEMA, TEMA, KAMA states)
//   TickMaState     the per-kind moving-average record of MA and MAVP (kind + owned sub-state)
//   ma_substate_clone, ma_copy, ma_free, ma_init, ma_update, ma_type_lookback
//   ema_update(state, out, x) and the other *_update(state, out, x) of the averages
//   apo_ppo_pvo_lookback   the lookback slot shared by APO, PPO and PVO
//   bands_lookback         the lookback slot shared by BBANDS, BBW and PERCENTB
// "MaTickState" is not used: it would name either of the two moving-average records.
// The names from MaScaledState to bands_lookback belong to the moving-average cores (ta/cores/:
// averages_states.h, ma_cores.h, ma_lookback.h); a source that uses them includes those.
//
// How a group gives the registry its slots: in a kernel source of the group (added with
// kr_add_kernels, so compiled once per build inside namespace kr::ta::KR_NS), define an array
// of TaSlotRow, one per entry, named by the entry's table name, and register it:
//
//   namespace kr::ta::KR_NS {
//   namespace {
//   const TaSlotRow kSlots[] = {
//       {"SUM", {sum_lookback, nullptr, sum_new, sum_update, sum_free, sum_clone, sum_copy, sum_batch, nullptr}},
//   };
//   }  // namespace
//   KR_TA_REGISTER_SLOTS(kSlots)
//   }  // namespace kr::ta::KR_NS
//
// The registry of each build matches the rows of that build's lists to the table by name when
// it is built (on first use, after every static initialiser has run). An entry is available when
// the seven required slots are present; one without them gets stub slots (which compute nothing)
// and answers -2 "<NAME>: not available in this build" from kr_ta_call and kr_ta_stream_create. kr_ta_lookback still answers through a
// lone lookback slot; a pattern entry without slots answers its table lookback; any other entry
// without a lookback slot refuses with the same "not available" text rather than guess a warm-up.
// A row whose name is not in the table, or a name given twice in one build, makes the
// registry's consistency check (ta_registry_problems) report it.
#pragma once

#include <korvane.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "numerics/double_double.h"
#include "numerics/fp.h"
#include "numerics/sqrt_ratio.h"
#include "numerics/stream_blocks.h"
#include "ta/include/ta_dd_rings.h"
#include "ta/include/ta_meta.h"

namespace kr::ta {

inline constexpr int32_t kTaMaxParams = 12;
inline constexpr int32_t kTaMaxOutputs = 4;
inline constexpr int32_t kTaEntryCount = 265;
inline constexpr int64_t kTaTickLimit = INT64_C(1) << 46;  // |tick| must stay below it
inline constexpr int64_t kTaMaxScale = INT64_C(1) << 52;
inline constexpr double kTaInf = std::numeric_limits<double>::infinity();

// Flags words (bit 0: streaming form; one family bit).
enum TaFlagBit : uint32_t { kTaStreaming = 1, kTaFamilyStudy = 2, kTaFamilyPlain = 4, kTaFamilyQuant = 8, kTaFamilyOptions = 16 };

// Resolved parameters: value[k] == numerator[k] / denominator[k] exactly for k < nparams; the
// other slots hold 0 in all three arrays. Integer and matype values are whole: read them with
// ta_param_int.
struct TaParams {
  double value[kTaMaxParams];
  int64_t numerator[kTaMaxParams];
  int64_t denominator[kTaMaxParams];
};

// One bar of one series for stream_update. Unbound columns are 0; x0 and x1 already hold their
// default columns when the caller gave none.
struct TaBar {
  int64_t open, high, low, close, volume, x0, x1, bid, ask, bid_size, ask_size;
  double real0, real1, periods;
  int32_t session;
};

// One whole series for batch and batch_fast. Columns point at the series' first bar (a shared x1
// and the session column at bar 0 of their single column); unbound columns are null. out[k] is
// null for an output the caller did not ask for and beyond the entry's output count; a slot
// writes every bar of each non-null output column.
struct TaColumns {
  const int64_t *open, *high, *low, *close, *volume, *x0, *x1, *bid, *ask, *bid_size, *ask_size;
  const double *real0, *real1, *periods;
  const int32_t* session;
  double* out[kTaMaxOutputs];
};

// The columns of one call after binding (whole arrays, all series).
struct TaBinding {
  const int64_t *open, *high, *low, *close, *volume, *x0, *x1, *bid, *ask, *bid_size, *ask_size;
  const double *real0, *real1, *periods;
  const int32_t* session;
  int32_t x1_shared;
};

// The nine slot contracts. Every slot is noexcept: nothing may throw out of a slot.
//   lookback      leading bars whose outputs are NaN for these parameters
//   check_params  null when acceptable, else a static reason (reported as "<NAME>: <reason>")
//   stream_new    a new heap state for one series owning what it needs; null when out of memory
//   stream_update consumes one bar, writes out[0 .. noutputs-1]; the result is not read
//   stream_free   releases a state (null is ignored)
//   stream_clone  a deep copy that continues exactly as its source; null when out of memory
//   stream_copy   makes an existing state of the same entry and parameters equal to another
//                 without allocating where the sizes agree; false when an allocation failed
//   batch         one whole series into the output columns; false: not handled (the caller then
//                 streams the series), which is also the answer when its scratch cannot be had
//   batch_fast    the same contract, tried before batch
//   batch_group   internal, optional: several series of one call at once, cols[0 .. nseries-1]
//                 one per series with batch's contract each, so that serial recurrences of
//                 different series run side by side; each series' outputs are the bits its own
//                 batch_fast or batch gives. false: not handled (nothing promised about what was
//                 written), the caller then runs the series one by one. With bad_ticks null the
//                 caller has checked every series' ticks; otherwise it has not (it passes it only
//                 when the call binds no x0 or x1 column): the slot checks every tick of the
//                 columns its entry reads before it computes with it, and sets bit j of
//                 *bad_ticks (zeroed by the caller) for series j when one has a magnitude of 2^46
//                 or more; such a series' outputs may hold anything (the caller fills them)
using TaState = void*;
using TaLookbackFn = int32_t (*)(const TaParams*) noexcept;
using TaCheckParamsFn = const char* (*)(const TaParams*) noexcept;
using TaStreamNewFn = TaState (*)(const TaParams*, int64_t scale) noexcept;
using TaStreamUpdateFn = int32_t (*)(TaState, const TaBar*, double* out) noexcept;
using TaStreamFreeFn = void (*)(TaState) noexcept;
using TaStreamCloneFn = TaState (*)(const void*) noexcept;
using TaStreamCopyFn = bool (*)(TaState dst, const void* src) noexcept;
using TaBatchFn = bool (*)(const TaColumns*, const TaParams*, int64_t scale, int64_t nbar) noexcept;
// The most series one batch_group call receives (each has a bit in *bad_ticks).
constexpr int kTaGroupMax = 16;
using TaBatchGroupFn = bool (*)(const TaColumns* cols, int32_t nseries, const TaParams*, int64_t scale,
                                int64_t nbar, uint32_t* bad_ticks) noexcept;

// batch_final: internal, optional, tried before batch_fast and batch for one series: batch's
// bits, and the outputs finished as the frame would finish them: NaN on the first `warm` bars
// of every output, no NaN but the canonical one elsewhere, so the frame makes no second pass.
// With check_ticks the frame has not checked the series' ticks, which are then its x0 column
// alone: the slot checks every x0 tick before it reads it and answers kTaFinalBadTick on one of
// magnitude 2^46 or more (the frame then fills the series with NaN, whatever was written).
// kTaFinalDeclined: not handled, the frame goes on as without the slot.
enum TaFinalAnswer : int32_t { kTaFinalDeclined = 0, kTaFinalDone = 1, kTaFinalBadTick = 2 };
using TaBatchFinalFn = int32_t (*)(const TaColumns*, const TaParams*, int64_t scale, int64_t nbar, int64_t warm,
                                   bool check_ticks) noexcept;

// Optional wide stream slots: one state for all nseries series of a stream, advanced one bar of
// every series per update, so an update runs across series instead of calling stream_update
// once per series. An entry gives all five or none; a stream takes them in place of the
// per-series slots for its whole life, and must write the same bits as they would.
//   new     the state of n series with these parameters; null when out of memory
//   update  element i of each bound column is series i's bar (session: element 0, or 0 when
//           null); writes output k of series i at out[k n + i], before the warm-up as well (the
//           caller then overwrites them with NaN) and NaN in any pattern (the caller makes it
//           canonical)
//   free, clone, copy  as stream_free, stream_clone, stream_copy, for the whole state
//   fits    optional: false when these parameters take the per-series slots instead
//   one     optional: update for a state of one series (the same code with n fixed at 1)
//   canonical  update and one write no NaN but the canonical one, so a lone series' outputs
//           need no pass that waits for them
using TaWideFitsFn = bool (*)(const TaParams*) noexcept;
using TaWideNewFn = TaState (*)(const TaParams*, int64_t scale, int64_t nseries) noexcept;
using TaWideUpdateFn = void (*)(TaState, const TaBinding*, double* out) noexcept;
struct TaWideSlots {
  TaWideNewFn make;
  TaWideUpdateFn update;
  TaStreamFreeFn free;
  TaStreamCloneFn clone;
  TaStreamCopyFn copy;
  TaWideFitsFn fits;
  TaWideUpdateFn one = nullptr;
  bool canonical = false;
};

struct TaSlots {
  TaLookbackFn lookback;
  TaCheckParamsFn check_params;  // optional
  TaStreamNewFn stream_new;
  TaStreamUpdateFn stream_update;
  TaStreamFreeFn stream_free;
  TaStreamCloneFn stream_clone;
  TaStreamCopyFn stream_copy;
  TaBatchFn batch;
  TaBatchFn batch_fast;  // optional

  // ---- optional: the wide stream (all five slots or none) ----
  TaWideSlots wide{};

  // ---- optional: several series of a call at once ----
  // Not one of the rows' declared optional slots: it changes no answer, only how fast the call
  // gets it. Last, with a default, so that the rows' initialisers need not name it.
  TaBatchGroupFn batch_group = nullptr;

  // ---- optional: one series finished by the slot itself (the same answers) ----
  TaBatchFinalFn batch_final = nullptr;
};

// One entry of one build's registry.
struct TaDescriptor {
  const char* name;
  const char* group;
  const char* description;
  uint32_t input_mask;
  int32_t x0_default;
  int32_t x1_default;
  int32_t nparams;
  TaParamSpec params[kTaMaxParams];
  int64_t noutputs;
  TaOutputSpec outputs[kTaMaxOutputs];
  int32_t output_class;
  uint32_t flags;
  TaSlots slots;
  uint32_t optional_slots;   // the row's TaOptionalSlot bits (what the table says exists)
  int32_t available;         // 1 when the build has the seven required slots
  int32_t has_lookback;      // 1 when the build has the lookback slot
  int32_t table_lookback;    // a pattern's constant warm-up; -1 for the studies
};

struct TaRegistry {
  const char* build_name;  // "scalar", "avx2x4", "avx512x8"
  int32_t count;
  const TaDescriptor* entries;
};

// kTaBuildEmu8: the tests' emulated 8-lane build (kr::kEmu8Set), whose slots only the internal
// library carries.
enum TaBuild : int32_t { kTaBuildScalar = 0, kTaBuildAvx2 = 1, kTaBuildAvx512 = 2, kTaBuildEmu8 = 3, kTaBuildCount = 4 };

// The registry of one build, built on first use; never null.
const TaRegistry* ta_registry(int32_t build) noexcept;
// The build chosen from the current CPU-path name: "avx512..." AVX-512, "avx2..." AVX2, else scalar.
int32_t ta_current_build() noexcept;
inline const TaRegistry* ta_current_registry() noexcept { return ta_registry(ta_current_build()); }

// ---- per-build slot lists ----

struct TaSlotRow {
  const char* name;  // the entry's table name
  TaSlots slots;
};

struct TaSlotList {
  const TaSlotRow* rows;
  int32_t count;
  int32_t build;  // TaBuild
  TaSlotList* next;
};

// Links a list into its build's chain; called by KR_TA_REGISTER_SLOTS during static
// initialisation (single-threaded, before any registry is built).
void ta_register_slots(TaSlotList* list) noexcept;
// The head of a build's chain.
const TaSlotList* ta_slot_lists(int32_t build) noexcept;

struct TaSlotRegistrar {
  explicit TaSlotRegistrar(TaSlotList* list) noexcept { ta_register_slots(list); }
};

#if defined(KR_BUILD_AVX512)
#define KR_TA_BUILD ::kr::ta::kTaBuildAvx512
#elif defined(KR_BUILD_AVX2)
#define KR_TA_BUILD ::kr::ta::kTaBuildAvx2
#elif defined(KR_BUILD_EMU8)
#define KR_TA_BUILD ::kr::ta::kTaBuildEmu8
#else
#define KR_TA_BUILD ::kr::ta::kTaBuildScalar
#endif

#define KR_TA_CAT2(a, b) a##b
#define KR_TA_CAT(a, b) KR_TA_CAT2(a, b)
// Registers an array of TaSlotRow for the build the source is compiled for.
#define KR_TA_REGISTER_SLOTS(rows)                                                                              \
  namespace {                                                                                                   \
  ::kr::ta::TaSlotList KR_TA_CAT(kr_ta_slot_list_, __LINE__){                                                   \
      rows, static_cast<int32_t>(sizeof(rows) / sizeof((rows)[0])), KR_TA_BUILD, nullptr};                      \
  const ::kr::ta::TaSlotRegistrar KR_TA_CAT(kr_ta_slot_registrar_, __LINE__){&KR_TA_CAT(kr_ta_slot_list_, __LINE__)}; \
  }

// ---- helpers of the slot functions ----

// An integer or matype parameter, truncated to int32.
inline int32_t ta_param_int(const TaParams* p, int k) noexcept { return static_cast<int32_t>(p->value[k]); }

// ticks / scale correctly rounded (NaN for a zero scale).
KR_DD_INLINE double ta_tick_price(i128 ticks, const TickScale& ts) {
  return ts.scale == 0 ? kNaN : exact_ratio_to_double(ticks, ts.scale);
}

// A DoubleDouble tick quantity in price units: rounded as it is at scale 1, otherwise its
// product with the scale's inverse rounded.
KR_DD_INLINE double ta_dd_price(DoubleDouble v, const TickScale& ts) {
  if (ts.scale == 1) return v.hi + v.lo;
  const DoubleDouble p = dd_mul(v, ts.inverse);
  return p.hi + p.lo;
}

// Heap arrays of signed 128-bit values, with the rules of the other buffers.
struct Int128Buffer {
  i128* data;
  int64_t length;
};
bool int128_buffer_reset(Int128Buffer* b, int64_t n) noexcept;
bool int128_buffer_assign(Int128Buffer* target, const Int128Buffer* source) noexcept;
void int128_buffer_free(Int128Buffer* b) noexcept;

// A ring of signed 128-bit values with their exact sum (the rules of TickRing).
struct TickRing128 {
  Int128Buffer slots;
  int32_t capacity;
  int32_t head;
  int64_t count;
  i128 sum;
};
bool tick_ring128_init(TickRing128* r, int32_t capacity) noexcept;
KR_DD_INLINE void tick_ring128_push(TickRing128* r, i128 v) {
  const i128 old = r->slots.data[r->head];
  r->slots.data[r->head] = v;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  r->sum = r->count < r->capacity ? r->sum + v : r->sum + (v - old);
  r->count = r->count + 1;
}

// Bar t of a series' columns as stream_update sees it (a shared x1 and the session column are
// indexed by the bar as well; unbound columns read 0).
// The least and greatest tick of x[0, n), n >= 1: the bounds a whole-series fast path is chosen by.
KR_DD_INLINE static void ta_series_extremes(const int64_t* x, int64_t n, int64_t* lo, int64_t* hi) {
  int64_t a = x[0], b = x[0];
  for (int64_t t = 1; t < n; ++t) a = x[t] < a ? x[t] : a, b = x[t] > b ? x[t] : b;
  *lo = a, *hi = b;
}

KR_DD_INLINE TaBar ta_bar_at(const TaColumns* c, int64_t t) {
  TaBar b{};
  b.open = c->open ? c->open[t] : 0;
  b.high = c->high ? c->high[t] : 0;
  b.low = c->low ? c->low[t] : 0;
  b.close = c->close ? c->close[t] : 0;
  b.volume = c->volume ? c->volume[t] : 0;
  b.x0 = c->x0 ? c->x0[t] : 0;
  b.x1 = c->x1 ? c->x1[t] : 0;
  b.bid = c->bid ? c->bid[t] : 0;
  b.ask = c->ask ? c->ask[t] : 0;
  b.bid_size = c->bid_size ? c->bid_size[t] : 0;
  b.ask_size = c->ask_size ? c->ask_size[t] : 0;
  b.real0 = c->real0 ? c->real0[t] : 0.0;
  b.real1 = c->real1 ? c->real1[t] : 0.0;
  b.periods = c->periods ? c->periods[t] : 0.0;
  b.session = c->session ? c->session[t] : 0;
  return b;
}

// The slot helpers below are function templates with internal linkage: each build's sources
// get their own copies compiled with their own instruction set, so the linker can never hand
// one build's copy to another.

// A batch slot built on the per-bar step: step(state, bar, out4) for every bar, outputs k <
// noutputs into the given columns, 0 into further given columns.
template <class State, class Step>
static inline void ta_run_bars(State* st, const TaColumns* c, int64_t nbar, int32_t noutputs, Step step) noexcept {
  for (int64_t t = 0; t < nbar; ++t) {
    const TaBar bar = ta_bar_at(c, t);
    double v[kTaMaxOutputs] = {0, 0, 0, 0};
    step(st, &bar, v);
    for (int32_t k = 0; k < kTaMaxOutputs; ++k)
      if (c->out[k] != nullptr) c->out[k][t] = k < noutputs ? v[k] : 0.0;
  }
}

// Slots with a wide stream added.
constexpr TaSlots ta_with_wide(TaSlots s, TaWideSlots wide) noexcept {
  s.wide = wide;
  return s;
}

// The 0.0 a batch slot owes the given columns beyond its noutputs outputs.
static inline void ta_zero_further_outputs(const TaColumns* c, int32_t noutputs, int64_t nbar) noexcept {
  for (int32_t k = noutputs; k < kTaMaxOutputs; ++k)
    if (c->out[k] != nullptr)
      for (int64_t t = 0; t < nbar; ++t) c->out[k][t] = 0.0;
}

// Slots whose batch is a whole-series loop of their own in place of the record frame's.
constexpr TaSlots ta_with_batch(TaSlots s, TaBatchFn batch) noexcept {
  s.batch = batch;
  return s;
}

// Slots with a batch_final that finishes its outputs itself.
constexpr TaSlots ta_with_batch_final(TaSlots s, TaBatchFinalFn final_batch) noexcept {
  s.batch_final = final_batch;
  return s;
}

// Non-zero when |v| reaches 2^46: v + 2^46 - 1 must not exceed 2^47 - 2, that is neither it nor
// it + 1 reaches bit 47 (shifts and ors, which vectorise without a 64-bit compare).
static inline uint64_t ta_tick_out_of_range(int64_t v) noexcept {
  const uint64_t x = static_cast<uint64_t>(v) + ((UINT64_C(1) << 46) - 1);
  return (x | (x + 1)) >> 47;
}

// Non-zero when one of the n ticks of c has a magnitude of 2^46 or more.
static inline uint64_t ta_ticks_out_of_range(const int64_t* c, int64_t n) noexcept {
  uint64_t bad = 0;
  for (int64_t i = 0; i < n; ++i) bad |= ta_tick_out_of_range(c[i]);
  return bad;
}

// Bit s set for each of the ns series whose high, low or close has a tick out of range.
static inline uint32_t ta_hlc_bad_series(const TaColumns* cols, int32_t ns, int64_t nbar) noexcept {
  uint32_t bad = 0;
  for (int32_t s = 0; s < ns; ++s)
    if ((ta_ticks_out_of_range(cols[s].high, nbar) | ta_ticks_out_of_range(cols[s].low, nbar) |
         ta_ticks_out_of_range(cols[s].close, nbar)) != 0)
      bad |= uint32_t(1) << s;
  return bad;
}

// Slots with a batch_group for several series at once beside their one-series batch.
constexpr TaSlots ta_with_batch_group(TaSlots s, TaBatchGroupFn group) noexcept {
  s.batch_group = group;
  return s;
}

// The state of the entries whose whole state is the tick scale.
static inline TaState ta_tick_scale_new(const TaParams*, int64_t scale) noexcept {
  TickScale* s = static_cast<TickScale*>(std::calloc(1, sizeof(TickScale)));
  if (s != nullptr) tick_scale_init(s, scale);
  return s;
}

// Slots of states that are one plain record (no heap members): new, free, clone and copy.
template <class T>
static inline T* ta_pod_new() noexcept {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}
template <class T>
static inline void ta_pod_free(TaState s) noexcept {
  std::free(s);
}
template <class T>
static inline TaState ta_pod_clone(const void* s) noexcept {
  T* c = static_cast<T*>(std::malloc(sizeof(T)));
  if (c != nullptr) *c = *static_cast<const T*>(s);
  return c;
}
template <class T>
static inline bool ta_pod_copy(TaState dst, const void* src) noexcept {
  if (dst != src) *static_cast<T*>(dst) = *static_cast<const T*>(src);
  return true;
}

// The rules of the heap arrays of a state, by kind (ta_record.h builds a record's slots on them).
inline bool ta_buffer_assign(TickBuffer* t, const TickBuffer* s) noexcept { return tick_buffer_assign(t, s); }
inline bool ta_buffer_assign(DdBuffer* t, const DdBuffer* s) noexcept { return dd_buffer_assign(t, s); }
inline bool ta_buffer_assign(Int128Buffer* t, const Int128Buffer* s) noexcept { return int128_buffer_assign(t, s); }
inline void ta_buffer_free(TickBuffer* b) noexcept { tick_buffer_free(b); }
inline void ta_buffer_free(DdBuffer* b) noexcept { dd_buffer_free(b); }
inline void ta_buffer_free(Int128Buffer* b) noexcept { int128_buffer_free(b); }

}  // namespace kr::ta

// The stream handle of kr_ta_stream_* (opaque to callers).
struct TaStream {
  const kr::ta::TaDescriptor* entry;  // of the build current at creation; its slots for life
  kr::ta::TaParams params;
  int64_t nseries;
  int64_t scale;
  int64_t bars_seen;
  int32_t lookback;
  kr::ta::TaState* states;   // nseries live states
  kr::ta::TaState* scratch;  // nseries peek states, null until the first peek
};
