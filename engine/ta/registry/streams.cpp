// Technical-analysis streams: one slot state per series, advanced one bar per update; peeks run
// on scratch copies, clones copy every state.
#include <cstdlib>
#include <cstring>

#include "numerics/checked.h"
#include "runtime/guard.h"
#include "runtime/status.h"
#include "ta/registry/registry.h"

using namespace kr;
using namespace kr::ta;

namespace {

// The tick fields of a bar in the order they share with TaBinding's columns.
constexpr const int64_t* TaBinding::* kBindTicks[] = {
    &TaBinding::open, &TaBinding::high, &TaBinding::low, &TaBinding::close,    &TaBinding::volume,  &TaBinding::x0,
    &TaBinding::x1,   &TaBinding::bid,  &TaBinding::ask, &TaBinding::bid_size, &TaBinding::ask_size};
constexpr int64_t TaBar::* kBarTicks[] = {&TaBar::open, &TaBar::high, &TaBar::low,      &TaBar::close,
                                          &TaBar::volume, &TaBar::x0, &TaBar::x1,       &TaBar::bid,
                                          &TaBar::ask,  &TaBar::bid_size, &TaBar::ask_size};
constexpr int32_t kNumTicks = 11;

// What every update reads, decided once at creation: the build's update slot, the output count
// and which tick columns the check covers (the mask's own ones, x0 and x1 whenever bound; each of
// them is required by the binding, so never null after it).
struct StreamPlan {
  TaStreamUpdateFn update;
  int32_t noutputs;
  int32_t nchecked;
  int8_t checked[kNumTicks];  // indices into kBindTicks / kBarTicks
  uint32_t required;          // the binding's required-column bits of the mask
  bool x0, x1;                // bound (the mask has them)
  const int64_t* TaInputs::* x0_default;  // null: no default column
  const int64_t* TaInputs::* x1_default;
  // A wide update's binding: the tick and real columns the mask names (x0 and x1 apart), in
  // the caller's record and in the binding.
  int32_t nticks, nreals;
  const int64_t* TaInputs::* tick_in[kNumTicks];
  const int64_t* TaBinding::* tick_out[kNumTicks];
  const double* TaInputs::* real_in[3];
  const double* TaBinding::* real_out[3];
};

// One column of a lone series' binding: the caller's pointer is read from `from`, or from
// `or_from` (its default column; `from` again when it has none) when that one is null.
struct LoneTick {
  const int64_t* TaInputs::* from;
  const int64_t* TaInputs::* or_from;
  const int64_t* TaBinding::* to;
};
struct LoneReal {
  const double* TaInputs::* from;
  const double* TaBinding::* to;
};

// The handle's allocation: the record the exports see, then the plan. An entry with wide slots
// keeps one state for all series (and one peek state) here in place of the per-series arrays,
// which then stay null. A wide stream of one series also keeps its binding here: the columns
// the entry reads are rebound on every update, the others stay null for life.
struct StreamBox {
  TaStream s;
  StreamPlan plan;
  bool wide;
  TaState wide_live;
  TaState wide_scratch;
  TaWideUpdateFn lone_update;  // a wide stream of one series: its update; null otherwise
  bool lone_canonical;         // its outputs have no NaN but the canonical one
  TaBinding lone;
  int32_t nlone_ticks, nlone_reals;
  LoneTick lone_ticks[kNumTicks];
  LoneReal lone_reals[3];
};

const StreamPlan& plan_of(const TaStream* s) { return reinterpret_cast<const StreamBox*>(s)->plan; }
StreamBox* box_of(TaStream* s) { return reinterpret_cast<StreamBox*>(s); }
const StreamBox* box_of(const TaStream* s) { return reinterpret_cast<const StreamBox*>(s); }
bool is_wide(const TaStream* s) { return box_of(s)->wide; }

StreamPlan make_plan(const TaDescriptor* e) {
  StreamPlan p{};
  p.update = e->slots.stream_update;
  p.noutputs = static_cast<int32_t>(e->noutputs);
  const uint32_t bits[kNumTicks] = {kTaOpen, kTaHigh, kTaLow, kTaClose, kTaVolume, kTaX0,
                                    kTaX1,   kTaBid,  kTaAsk, kTaBidSize, kTaAskSize};
  for (int32_t j = 0; j < kNumTicks; ++j)
    if ((e->input_mask & bits[j]) != 0) p.checked[p.nchecked++] = static_cast<int8_t>(j);
  p.required = e->input_mask & kTaRequiredColumns;
  p.x0 = (e->input_mask & kTaX0) != 0;
  p.x1 = (e->input_mask & kTaX1) != 0;
  auto column = [](int32_t code) -> const int64_t* TaInputs::* {
    switch (code) {
      case kTaColOpen: return &TaInputs::open;
      case kTaColHigh: return &TaInputs::high;
      case kTaColLow: return &TaInputs::low;
      case kTaColClose: return &TaInputs::close;
      case kTaColVolume: return &TaInputs::volume;
      default: return nullptr;
    }
  };
  p.x0_default = column(e->x0_default);
  p.x1_default = column(e->x1_default);
  constexpr const int64_t* TaInputs::* kInTicks[] = {&TaInputs::open,  &TaInputs::high,     &TaInputs::low,
                                                     &TaInputs::close, &TaInputs::volume,   nullptr,
                                                     nullptr,          &TaInputs::bid,      &TaInputs::ask,
                                                     &TaInputs::bid_size, &TaInputs::ask_size};
  for (int32_t j = 0; j < kNumTicks; ++j)
    if (kInTicks[j] != nullptr && (e->input_mask & bits[j]) != 0)
      p.tick_in[p.nticks] = kInTicks[j], p.tick_out[p.nticks++] = kBindTicks[j];
  const uint32_t real_bits[3] = {kTaReal0, kTaReal1, kTaPeriods};
  constexpr const double* TaInputs::* kInReals[] = {&TaInputs::real0, &TaInputs::real1, &TaInputs::periods};
  constexpr const double* TaBinding::* kBindReals[] = {&TaBinding::real0, &TaBinding::real1, &TaBinding::periods};
  for (int32_t j = 0; j < 3; ++j)
    if ((e->input_mask & real_bits[j]) != 0) p.real_in[p.nreals] = kInReals[j], p.real_out[p.nreals++] = kBindReals[j];
  return p;
}

// A lone series of a wide stream: its update, and the columns wide_bind binds (each checked as
// bind_checked checks them), in a list walked without a test per kind of column.
void plan_lone(StreamBox* box, const TaDescriptor* e) {
  const StreamPlan& p = box->plan;
  box->lone_update = e->slots.wide.one != nullptr ? e->slots.wide.one : e->slots.wide.update;
  box->lone_canonical = e->slots.wide.canonical;
  int32_t n = 0;
  for (int32_t j = 0; j < p.nticks; ++j) box->lone_ticks[n++] = LoneTick{p.tick_in[j], p.tick_in[j], p.tick_out[j]};
  if (p.x0)
    box->lone_ticks[n++] =
        LoneTick{&TaInputs::x0, p.x0_default != nullptr ? p.x0_default : &TaInputs::x0, &TaBinding::x0};
  if (p.x1)
    box->lone_ticks[n++] =
        LoneTick{&TaInputs::x1, p.x1_default != nullptr ? p.x1_default : &TaInputs::x1, &TaBinding::x1};
  box->nlone_ticks = n;
  for (int32_t j = 0; j < p.nreals; ++j) box->lone_reals[j] = LoneReal{p.real_in[j], p.real_out[j]};
  box->nlone_reals = p.nreals;
}

void free_states(const TaDescriptor* e, TaState* states, int64_t n) {
  if (states == nullptr) return;
  for (int64_t i = 0; i < n; ++i)
    if (states[i] != nullptr) e->slots.stream_free(states[i]);
  std::free(states);
}

void release(TaStream* s) {
  StreamBox* box = box_of(s);
  if (box->wide_live != nullptr) s->entry->slots.wide.free(box->wide_live);
  if (box->wide_scratch != nullptr) s->entry->slots.wide.free(box->wide_scratch);
  free_states(s->entry, s->states, s->nseries);
  free_states(s->entry, s->scratch, s->nseries);
  std::free(s);
}

// A stream record with its plan and a zeroed state array (none for a wide stream); null when out
// of memory.
TaStream* new_stream(const TaDescriptor* e, int64_t nseries, bool wide) {
  auto* box = static_cast<StreamBox*>(std::calloc(1, sizeof(StreamBox)));
  if (box == nullptr) return nullptr;
  TaStream* s = &box->s;
  s->entry = e;
  s->nseries = nseries;
  box->plan = make_plan(e);
  box->wide = wide;
  if (wide && nseries == 1) plan_lone(box, e);
  if (wide) return s;
  s->states = static_cast<TaState*>(std::calloc(static_cast<size_t>(nseries), sizeof(TaState)));
  if (s->states == nullptr) {
    std::free(box);
    return nullptr;
  }
  return s;
}

int32_t error(const char* prefix, const char* rest) {
  return set_error(kErrArg, (std::string(prefix) + rest).c_str());
}

// One update's columns: the bar every series starts from (unbound columns 0, the bar's session
// key) and the bound columns whose element i fills series i's fields.
struct BarSource {
  TaBar bar;
  int32_t nint, nreal;
  const int64_t* icol[kNumTicks];
  int64_t TaBar::* ifield[kNumTicks];
  const double* rcol[3];
  double TaBar::* rfield[3];

  // A lone series: its bar is filled here once and load() has nothing left to do.
  void bind_one(const TaBinding& b) {
    auto first = [](const auto* c) { return c != nullptr ? c[0] : 0; };
    bar.open = first(b.open), bar.high = first(b.high), bar.low = first(b.low), bar.close = first(b.close);
    bar.volume = first(b.volume), bar.x0 = first(b.x0), bar.x1 = first(b.x1), bar.bid = first(b.bid);
    bar.ask = first(b.ask), bar.bid_size = first(b.bid_size), bar.ask_size = first(b.ask_size);
    bar.real0 = first(b.real0), bar.real1 = first(b.real1), bar.periods = first(b.periods);
    bar.session = first(b.session);
    nint = nreal = 0;
  }
  void bind_many(const TaBinding& b) {
    bar.open = bar.high = bar.low = bar.close = bar.volume = bar.x0 = bar.x1 = 0;
    bar.bid = bar.ask = bar.bid_size = bar.ask_size = 0;
    bar.real0 = bar.real1 = bar.periods = 0.0;
    bar.session = b.session ? b.session[0] : 0;
    int32_t ni = 0, nr = 0;
    for (int32_t j = 0; j < kNumTicks; ++j)
      if (b.*kBindTicks[j] != nullptr) icol[ni] = b.*kBindTicks[j], ifield[ni++] = kBarTicks[j];
    const double* reals[3] = {b.real0, b.real1, b.periods};
    constexpr double TaBar::* fields[3] = {&TaBar::real0, &TaBar::real1, &TaBar::periods};
    for (int32_t j = 0; j < 3; ++j)
      if (reals[j] != nullptr) rcol[nr] = reals[j], rfield[nr++] = fields[j];
    nint = ni, nreal = nr;
  }
};

// Every series' bar through its state; outputs written canonical (NaN during the warm-up).
template <int32_t NOut>
void run_series(TaStreamUpdateFn update, TaState* states, int64_t n, BarSource& src, bool warm, double* out) {
  auto put = [warm, out, n](const double* v, int64_t i) {
    for (int32_t k = 0; k < NOut; ++k) out[k * n + i] = warm || v[k] != v[k] ? kNaN : v[k];
  };
  if (n == 1) {  // the bar is loaded already
    double v[kTaMaxOutputs] = {0, 0, 0, 0};
    update(states[0], &src.bar, v);
    put(v, 0);
    return;
  }
  // The slot gets the address of a bar of this loop's own, so the column lists (copied once per
  // update) are known to stay as they are across its calls.
  const int32_t ni = src.nint, nr = src.nreal;
  const int64_t* icol[kNumTicks];
  int64_t TaBar::* ifield[kNumTicks];
  for (int32_t j = 0; j < ni; ++j) icol[j] = src.icol[j], ifield[j] = src.ifield[j];
  TaBar bar = src.bar;
  constexpr int64_t kAhead = 8;  // states are separate heap blocks: ask for them early
  for (int64_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(states[i + kAhead], 1);
    for (int32_t j = 0; j < ni; ++j) bar.*ifield[j] = icol[j][i];
    for (int32_t j = 0; j < nr; ++j) bar.*src.rfield[j] = src.rcol[j][i];
    double v[kTaMaxOutputs] = {0, 0, 0, 0};
    update(states[i], &bar, v);
    put(v, i);
  }
}

// x0 and x1 when the mask has them, each the caller's or its default column (null otherwise);
// false when one is missing.
bool bind_x(const StreamPlan& p, const TaInputs* in, const int64_t** x0, const int64_t** x1) {
  *x0 = *x1 = nullptr;
  if (p.x0) {
    *x0 = in->x0 != nullptr ? in->x0 : p.x0_default != nullptr ? in->*p.x0_default : nullptr;
    if (*x0 == nullptr) return false;
  }
  if (p.x1) {
    *x1 = in->x1 != nullptr ? in->x1 : p.x1_default != nullptr ? in->*p.x1_default : nullptr;
    if (*x1 == nullptr) return false;
  }
  return true;
}

// The binding of bind_ta_inputs with x1 never shared, from what the plan fixed; false when a
// column is missing (bind_ta_inputs then says which).
bool quick_bind(const StreamPlan& p, const TaInputs* in, TaBinding* b) {
  if (in == nullptr) return false;
  const uint32_t present = ta_present_columns(in);
  if ((p.required & ~present) != 0) return false;
  b->open = in->open, b->high = in->high, b->low = in->low, b->close = in->close, b->volume = in->volume;
  b->bid = in->bid, b->ask = in->ask, b->bid_size = in->bid_size, b->ask_size = in->ask_size;
  b->real0 = in->real0, b->real1 = in->real1, b->periods = in->periods, b->session = in->session;
  b->x1_shared = 0;
  return bind_x(p, in, &b->x0, &b->x1);
}

// A lone series' bar straight from the caller's columns, as quick_bind then bind_one give it;
// false when a column is missing (bind_ta_inputs then says which).
[[gnu::always_inline]] inline bool quick_bar(const StreamPlan& p, const TaInputs* in, TaBar* bar) {
  if ((p.required & ~ta_present_columns(in)) != 0) return false;
  const int64_t* x0 = nullptr;
  const int64_t* x1 = nullptr;
  if (!bind_x(p, in, &x0, &x1)) return false;
  auto first = [](const auto* c) { return c != nullptr ? c[0] : 0; };
  bar->open = first(in->open), bar->high = first(in->high), bar->low = first(in->low), bar->close = first(in->close);
  bar->volume = first(in->volume), bar->x0 = first(x0), bar->x1 = first(x1), bar->bid = first(in->bid);
  bar->ask = first(in->ask), bar->bid_size = first(in->bid_size), bar->ask_size = first(in->ask_size);
  bar->real0 = first(in->real0), bar->real1 = first(in->real1), bar->periods = first(in->periods);
  bar->session = first(in->session);
  return true;
}

// The binding of a wide update: only the columns the mask names (the wide slots read no other),
// the rest null; false when one is missing (bind_ta_inputs then says which).
bool wide_bind(const StreamPlan& p, const TaInputs* in, TaBinding* b) {
  *b = TaBinding{};
  b->session = in->session;
  for (int32_t j = 0; j < p.nticks; ++j) {
    const int64_t* c = in->*p.tick_in[j];
    if (c == nullptr) return false;
    b->*p.tick_out[j] = c;
  }
  for (int32_t j = 0; j < p.nreals; ++j) {
    const double* c = in->*p.real_in[j];
    if (c == nullptr) return false;
    b->*p.real_out[j] = c;
  }
  return bind_x(p, in, &b->x0, &b->x1);
}

// Binds and checks one bar's columns for a wide update: 0, or -2 with the message. Every series
// is checked before any state moves, since a bad tick in any of them must leave every state as
// it was.
int32_t bind_checked(const TaStream* s, const TaInputs* in, TaBinding* b, const char* tick_message) {
  const StreamPlan& p = plan_of(s);
  if (!wide_bind(p, in, b)) {
    const int32_t st = bind_ta_inputs(s->entry, in, b);  // says what is missing
    if (st != kOk) return st;
    b->x1_shared = 0;
  }
  if (s->nseries == 1) {
    uint64_t bad = 0;
    for (int32_t j = 0; j < p.nchecked; ++j) bad |= ta_tick_out_of_range((b->*kBindTicks[p.checked[j]])[0]);
    return bad != 0 ? set_error(kErrArg, tick_message) : kOk;
  }
  for (int32_t j = 0; j < p.nchecked; ++j)
    if (!ta_column_ticks_ok(b->*kBindTicks[p.checked[j]], s->nseries)) return set_error(kErrArg, tick_message);
  return kOk;
}

// Binds and checks one bar into src: 0, or -2 with the message. A lone series is checked on the
// bar it loads; more series column by column, before any state moves, since a bad tick in any of
// them must leave every state as it was.
int32_t bind_bar(const TaStream* s, const TaInputs* in, BarSource* src, const char* tick_message) {
  const StreamPlan& p = plan_of(s);
  if (s->nseries == 1 && in != nullptr && quick_bar(p, in, &src->bar)) {
    src->nint = src->nreal = 0;
    uint64_t bad = 0;
    for (int32_t j = 0; j < p.nchecked; ++j) bad |= ta_tick_out_of_range(src->bar.*kBarTicks[p.checked[j]]);
    return bad != 0 ? set_error(kErrArg, tick_message) : kOk;
  }
  TaBinding b;
  if (!quick_bind(p, in, &b)) {
    const int32_t st = bind_ta_inputs(s->entry, in, &b);  // says what is missing
    if (st != kOk) return st;
    b.x1_shared = 0;
  }
  const int64_t n = s->nseries;
  if (n == 1) {
    src->bind_one(b);
    uint64_t bad = 0;
    for (int32_t j = 0; j < p.nchecked; ++j) bad |= ta_tick_out_of_range(src->bar.*kBarTicks[p.checked[j]]);
    if (bad != 0) return set_error(kErrArg, tick_message);
  } else {
    src->bind_many(b);
    for (int32_t j = 0; j < p.nchecked; ++j)
      if (!ta_column_ticks_ok(b.*kBindTicks[p.checked[j]], n)) return set_error(kErrArg, tick_message);
  }
  return kOk;
}

void run_bar(const TaStream* s, TaState* states, BarSource* src, double* out) {
  const StreamPlan& p = plan_of(s);
  const int64_t n = s->nseries;
  const bool warm = s->bars_seen < s->lookback;
  switch (p.noutputs) {
    case 1: run_series<1>(p.update, states, n, *src, warm, out); break;
    case 2: run_series<2>(p.update, states, n, *src, warm, out); break;
    case 3: run_series<3>(p.update, states, n, *src, warm, out); break;
    default: run_series<4>(p.update, states, n, *src, warm, out); break;
  }
}

// One bar through a wide state: the slot writes every output, then the warm-up and the canonical
// NaN as run_series gives them.
void run_wide(const TaStream* s, TaState state, const TaBinding& b, double* out) {
  s->entry->slots.wide.update(state, &b, out);
  const int64_t m = plan_of(s).noutputs * s->nseries;
  if (s->bars_seen < s->lookback) {
    for (int64_t j = 0; j < m; ++j) out[j] = kNaN;
  } else {
    for (int64_t j = 0; j < m; ++j) out[j] = out[j] != out[j] ? kNaN : out[j];
  }
}

// A lone series of a wide stream: the columns the entry reads bound into the box's binding
// (whose other columns stay null), as wide_bind binds them, and their one tick each checked as
// bind_checked checks them. False when a column is missing or a tick out of range: the general
// path then says which.
bool lone_reals(StreamBox* box, const TaInputs* in) {
  for (int32_t j = 0; j < box->nlone_reals; ++j) {
    const double* c = in->*box->lone_reals[j].from;
    if (c == nullptr) return false;
    box->lone.*box->lone_reals[j].to = c;
  }
  return true;
}

[[gnu::always_inline]] inline bool bind_lone(StreamBox* box, const TaInputs* in) {
  // A tick v is in range when v + 2^46 - 1, taken unsigned, is at most 2^47 - 2 (as
  // ta_tick_out_of_range has it): the largest of those sums decides for all the columns.
  constexpr uint64_t kShift = (UINT64_C(1) << 46) - 1, kTop = (UINT64_C(1) << 47) - 2;
  TaBinding& b = box->lone;
  uint64_t top = 0;
  b.session = in->session;
  const int32_t n = box->nlone_ticks;
  for (int32_t j = 0; j < n; ++j) {
    const LoneTick& t = box->lone_ticks[j];
    const int64_t* c = in->*t.from;
    if (c == nullptr) c = in->*t.or_from;
    if (c == nullptr) return false;
    b.*t.to = c;
    const uint64_t u = static_cast<uint64_t>(c[0]) + kShift;
    top = u > top ? u : top;
  }
  if (box->nlone_reals != 0 && !lone_reals(box, in)) return false;
  return top <= kTop;
}

// The outputs of a lone series' bar from its slot's values v (out itself for a wide state):
// NaN during the warm-up, canonical NaN elsewhere, as run_series and run_wide write them. Each
// value is read on its own: the slot has just stored them one by one, and a load spanning two
// of those stores would wait for both to reach the cache instead of taking them as stored.
// InPlace: v is out, whose values other than NaN then stay as they are, without a store.
template <bool InPlace>
[[gnu::always_inline]] inline void finish_lone(const TaStream* s, const double* v, double* out) {
  const int32_t m = plan_of(s).noutputs;
  if (m < 1 || m > kTaMaxOutputs) __builtin_unreachable();
  if (s->bars_seen < s->lookback) {
#pragma GCC unroll 4
    for (int32_t k = 0; k < m; ++k) out[k] = kNaN;
    return;
  }
#pragma GCC unroll 4
  for (int32_t k = 0; k < m; ++k) {
    double x = v[k];
    asm("" : "+x"(x));  // one value: keeps the loads apart
    if constexpr (InPlace) {
      if (x != x) out[k] = kNaN;
    } else {
      out[k] = x != x ? kNaN : x;
    }
  }
}

// One bar of a lone series through a wide state. Past the warm-up, the outputs of a slot that
// writes no NaN but the canonical one stand as written: no pass waits for the slot's last value
// (a division, say), and, decided before the call, nothing after it needs out.
[[gnu::always_inline]] inline void run_lone(const TaStream* s, TaState state, double* out) {
  const StreamBox* box = box_of(s);
  if (box->lone_canonical && s->bars_seen >= s->lookback) {
    box->lone_update(state, &box->lone, out);
    return;
  }
  box->lone_update(state, &box->lone, out);
  finish_lone<true>(s, out, out);
}

// A lone series of per-series slots: its bar as bind_bar loads it, and the check of the ticks
// bind_bar checks (the largest shifted tick decides, as in bind_lone). False when a column is
// missing or a tick out of range: the general path then says which.
[[gnu::always_inline]] inline bool lone_bar(const StreamPlan& p, const TaInputs* in, TaBar* bar) {
  constexpr uint64_t kShift = (UINT64_C(1) << 46) - 1, kTop = (UINT64_C(1) << 47) - 2;
  if (!quick_bar(p, in, bar)) return false;
  uint64_t top = 0;
  for (int32_t j = 0; j < p.nchecked; ++j) {
    const uint64_t u = static_cast<uint64_t>(bar->*kBarTicks[p.checked[j]]) + kShift;
    top = u > top ? u : top;
  }
  return top <= kTop;
}

// An update of a lone series of per-series slots whose columns bind and pass the check; false
// (nothing changed) otherwise. Apart from the export, whose wide path it would lengthen.
[[gnu::noinline]] bool update_lone_bar(TaStream* s, const TaInputs* in, double* out) {
  TaBar bar;
  if (!lone_bar(plan_of(s), in, &bar)) return false;
  double v[kTaMaxOutputs] = {0, 0, 0, 0};
  plan_of(s).update(s->states[0], &bar, v);
  finish_lone<false>(s, v, out);
  s->bars_seen += 1;
  return true;
}

int32_t create(int32_t id, int64_t nseries, int64_t scale, const double* params, int32_t nparams, TaStream** out) {
  const TaRegistry* reg = ta_current_registry();
  if (id < 0 || id >= reg->count || out == nullptr || scale < 1 || scale > kTaMaxScale || nseries < 1)
    return set_error(kErrArg, "ta_stream_create: bad argument");
  const TaDescriptor* e = &reg->entries[id];
  if ((e->flags & kTaStreaming) == 0) return error(e->name, ": has no streaming form (it looks ahead)");
  if (!bytes_fit(nseries, 4 * static_cast<int64_t>(sizeof(double)))) return set_error(kErrArg, "ta: shape too large");
  TaParams p;
  const int32_t st = resolve_ta_params(e, params, nparams, &p);
  if (st != kOk) return st;
  if (!e->available) return ta_not_available(e);
  const TaWideSlots& w = e->slots.wide;
  TaStream* s = new_stream(e, nseries, w.update != nullptr && (w.fits == nullptr || w.fits(&p)));
  if (s == nullptr) return ta_out_of_memory();
  s->params = p;
  s->scale = scale;
  s->bars_seen = 0;
  s->lookback = e->slots.lookback(&s->params);
  if (is_wide(s)) {
    box_of(s)->wide_live = e->slots.wide.make(&s->params, scale, nseries);
    if (box_of(s)->wide_live == nullptr) {
      release(s);
      return ta_out_of_memory();
    }
  }
  for (int64_t i = 0; s->states != nullptr && i < nseries; ++i) {
    s->states[i] = e->slots.stream_new(&s->params, scale);
    if (s->states[i] == nullptr) {
      release(s);
      return ta_out_of_memory();
    }
  }
  *out = s;
  clear_error();
  return kOk;
}

// The general path, kept out of the export so that the lone series' paths stay short.
[[gnu::noinline]] int32_t update(TaStream* s, const TaInputs* in, double* out) {
  if (s == nullptr || in == nullptr || out == nullptr) return set_error(kErrArg, "ta_stream_update: NULL argument");
  if (is_wide(s)) {
    TaBinding b;
    const int32_t st = bind_checked(s, in, &b, "ta_stream_update: |ticks| must be below 2^46");
    if (st != kOk) return st;
    run_wide(s, box_of(s)->wide_live, b, out);
    s->bars_seen += 1;
    return kOk;
  }
  BarSource src;
  const int32_t st = bind_bar(s, in, &src, "ta_stream_update: |ticks| must be below 2^46");
  if (st != kOk) return st;
  run_bar(s, s->states, &src, out);
  s->bars_seen += 1;
  return kOk;
}

int32_t peek_wide(TaStream* s, const TaInputs* in, double* out) {
  StreamBox* box = box_of(s);
  TaBinding b;
  const bool lone = box->lone_update != nullptr && bind_lone(box, in);
  if (!lone) {
    const int32_t st = bind_checked(s, in, &b, "ta_stream_peek: |ticks| must be below 2^46");
    if (st != kOk) return st;
  }
  const TaWideSlots& w = s->entry->slots.wide;
  if (box->wide_scratch == nullptr) {
    box->wide_scratch = w.clone(box->wide_live);
    if (box->wide_scratch == nullptr) return ta_out_of_memory();
  } else if (!w.copy(box->wide_scratch, box->wide_live)) {
    // A scratch state that could not be refreshed is rebuilt on the next peek.
    w.free(box->wide_scratch);
    box->wide_scratch = nullptr;
    return ta_out_of_memory();
  }
  if (lone)
    run_lone(s, box->wide_scratch, out);
  else
    run_wide(s, box->wide_scratch, b, out);
  clear_error();
  return kOk;
}

int32_t peek(TaStream* s, const TaInputs* in, double* out) {
  if (s == nullptr || in == nullptr || out == nullptr) return set_error(kErrArg, "ta_stream_peek: NULL argument");
  if (is_wide(s)) return peek_wide(s, in, out);
  BarSource src;
  const int32_t st = bind_bar(s, in, &src, "ta_stream_peek: |ticks| must be below 2^46");
  if (st != kOk) return st;
  const TaDescriptor* e = s->entry;
  if (s->scratch == nullptr) {
    auto* scratch = static_cast<TaState*>(std::calloc(static_cast<size_t>(s->nseries), sizeof(TaState)));
    if (scratch == nullptr) return ta_out_of_memory();
    for (int64_t i = 0; i < s->nseries; ++i) {
      scratch[i] = e->slots.stream_clone(s->states[i]);
      if (scratch[i] == nullptr) {
        free_states(e, scratch, s->nseries);
        return ta_out_of_memory();
      }
    }
    s->scratch = scratch;
  } else {
    for (int64_t i = 0; i < s->nseries; ++i)
      if (!e->slots.stream_copy(s->scratch[i], s->states[i])) {
        // A scratch state that could not be refreshed is rebuilt on the next peek.
        free_states(e, s->scratch, s->nseries);
        s->scratch = nullptr;
        return ta_out_of_memory();
      }
  }
  run_bar(s, s->scratch, &src, out);
  clear_error();
  return kOk;
}

int32_t clone(const TaStream* s, TaStream** out) {
  if (s == nullptr || out == nullptr) return set_error(kErrArg, "ta_stream_clone: NULL argument");
  TaStream* c = new_stream(s->entry, s->nseries, is_wide(s));
  if (c == nullptr) return ta_out_of_memory();
  c->params = s->params;
  c->scale = s->scale;
  c->bars_seen = s->bars_seen;
  c->lookback = s->lookback;
  if (is_wide(s)) {
    box_of(c)->wide_live = s->entry->slots.wide.clone(box_of(s)->wide_live);
    if (box_of(c)->wide_live == nullptr) {
      release(c);
      return ta_out_of_memory();
    }
  }
  for (int64_t i = 0; c->states != nullptr && i < s->nseries; ++i) {
    c->states[i] = s->entry->slots.stream_clone(s->states[i]);
    if (c->states[i] == nullptr) {
      release(c);
      return ta_out_of_memory();
    }
  }
  *out = c;
  clear_error();
  return kOk;
}

}  // namespace

extern "C" {

KR_API kr_status kr_ta_stream_create(int32_t id, int64_t nseries, int64_t scale, const double* params, int32_t nparams,
                                     TaStream** out) {
  return guarded("ta", [&] { return create(id, nseries, scale, params, nparams, out); });
}

KR_API kr_status kr_ta_stream_update(TaStream* s, const TaInputs* in, double* out) {
  // A lone series of a wide stream whose columns bind and pass the check: nothing on this path
  // can fail or throw. Anything else, refusals included, takes the general path.
  if (s != nullptr && in != nullptr && out != nullptr) {
    StreamBox* box = box_of(s);
    if (box->lone_update != nullptr) {
      if (bind_lone(box, in)) {
        run_lone(s, box->wide_live, out);
        s->bars_seen += 1;
        return kOk;
      }
    } else if (!box->wide && s->nseries == 1 && update_lone_bar(s, in, out)) {
      return kOk;
    }
  }
  return guarded("ta", [&] { return update(s, in, out); });
}

KR_API kr_status kr_ta_stream_peek(TaStream* s, const TaInputs* in, double* out) {
  return guarded("ta", [&] { return peek(s, in, out); });
}

KR_API kr_status kr_ta_stream_clone(const TaStream* s, TaStream** out) {
  return guarded("ta", [&] { return clone(s, out); });
}

KR_API int32_t kr_ta_stream_nout(const TaStream* s) { return s == nullptr ? 0 : static_cast<int32_t>(s->entry->noutputs); }

KR_API void kr_ta_stream_free(TaStream* s) {
  if (s != nullptr) release(s);
}

}  // extern "C"
