// kr_ta_call: one registry function over many series, on the pool in tasks of about 4096 bars,
// or handed whole to the indicator engine through a route.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "numerics/checked.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"
#include "ta/registry/registry.h"
#include "ta/registry/routes.h"

using namespace kr;
using namespace kr::ta;

namespace kr::ta {

int32_t ta_out_of_memory() noexcept { return set_error(kErrNoMem, "ta: out of memory"); }

void ta_canonicalize(double* v, int64_t n) noexcept {
  // Written as a select on every value, so that it vectorises.
  for (int64_t i = 0; i < n; ++i) v[i] = v[i] != v[i] ? kNaN : v[i];
}

namespace {

struct CallFlags {
  std::atomic<int32_t> tick_error{0};
  std::atomic<int32_t> out_of_memory{0};
};

void fill_nan(double* const out[4], int64_t noutputs, int64_t o, int64_t n) {
  for (int64_t k = 0; k < noutputs; ++k)
    if (out[k] != nullptr)
      for (int64_t t = 0; t < n; ++t) out[k][o + t] = kNaN;
}

// The leading warm-up bars of a series' outputs become NaN, and every NaN it holds the canonical
// one, while the series is still in cache.
void finish_series(const TaColumns& c, int64_t noutputs, int64_t warm, int64_t nbar) {
  for (int64_t k = 0; k < noutputs; ++k)
    if (c.out[k] != nullptr) {
      for (int64_t t = 0; t < warm; ++t) c.out[k][t] = kNaN;
      ta_canonicalize(c.out[k], nbar);
    }
}

// One series that passed the tick check: batch_fast, batch, or the streaming slots bar by bar.
void series_slots(const TaDescriptor* e, const TaParams* p, int64_t scale, const TaColumns& c, int64_t nbar,
                  int64_t warm, double* const out[4], int64_t o, CallFlags* flags) noexcept {
  if ((e->slots.batch_fast != nullptr && e->slots.batch_fast(&c, p, scale, nbar)) || e->slots.batch(&c, p, scale, nbar)) {
    finish_series(c, e->noutputs, warm, nbar);
    return;
  }
  TaState st = e->slots.stream_new(p, scale);
  if (st == nullptr) {
    flags->out_of_memory.store(1, std::memory_order_relaxed);
    fill_nan(out, e->noutputs, o, nbar);
    return;
  }
  for (int64_t t = 0; t < nbar; ++t) {
    const TaBar bar = ta_bar_at(&c, t);
    double v[4] = {0, 0, 0, 0};
    e->slots.stream_update(st, &bar, v);
    for (int64_t k = 0; k < e->noutputs; ++k)
      if (c.out[k] != nullptr) c.out[k][t] = t < warm ? kNaN : v[k];
  }
  e->slots.stream_free(st);
  finish_series(c, e->noutputs, 0, nbar);
}

// Series s's tick check; a series that fails it holds NaN and raises the call's tick error.
bool series_ticks_pass(const TaDescriptor* e, const TaBinding* b, int64_t s, int64_t nbar, double* const out[4],
                       CallFlags* flags) noexcept {
  const int64_t o = s * nbar;
  if (ta_series_ticks_ok(e->input_mask, b, o, nbar, nbar)) return true;
  flags->tick_error.store(1, std::memory_order_relaxed);
  fill_nan(out, e->noutputs, o, nbar);
  return false;
}

TaColumns series_columns(const TaDescriptor* e, const TaBinding* b, int64_t o, double* const out[4]) noexcept {
  TaColumns c = ta_columns_at(b, o);
  for (int64_t k = 0; k < kTaMaxOutputs; ++k) c.out[k] = k < e->noutputs && out[k] != nullptr ? out[k] + o : nullptr;
  return c;
}

int64_t warm_bars(int32_t lookback, int64_t nbar) { return lookback < nbar ? lookback : nbar; }

// True when the tick check of a series covers its x0 column alone.
bool ticks_are_x0(const TaDescriptor* e, const TaBinding* b) noexcept {
  constexpr uint32_t kChecked = kTaOpen | kTaHigh | kTaLow | kTaClose | kTaVolume | kTaBid | kTaAsk | kTaBidSize |
                                kTaAskSize;
  return (e->input_mask & kChecked) == 0 && b->x0 != nullptr && b->x1 == nullptr;
}

// One series: tick check, then its slots. A batch_final finishes the series itself, and checks
// its ticks in its own pass where they are its x0 column alone.
void ta_batch_series(const TaDescriptor* e, const TaParams* p, int64_t scale, const TaBinding* b, int64_t s,
                     int64_t nbar, double* const out[4], int32_t lookback, CallFlags* flags) noexcept {
  const int64_t o = s * nbar;
  const int64_t warm = warm_bars(lookback, nbar);
  bool checked = false;
  if (e->slots.batch_final != nullptr) {
    const bool own = ticks_are_x0(e, b);
    if (!own && !series_ticks_pass(e, b, s, nbar, out, flags)) return;
    checked = !own;
    const TaColumns c = series_columns(e, b, o, out);
    const int32_t r = e->slots.batch_final(&c, p, scale, nbar, warm, own);
    if (r == kTaFinalDone) return;
    if (r == kTaFinalBadTick) {
      flags->tick_error.store(1, std::memory_order_relaxed);
      fill_nan(out, e->noutputs, o, nbar);
      return;
    }
  }
  if (!checked && !series_ticks_pass(e, b, s, nbar, out, flags)) return;
  series_slots(e, p, scale, series_columns(e, b, o, out), nbar, warm, out, o, flags);
}

constexpr int64_t kGroupMax = kTaGroupMax;

// Series [s0, s1) (at most kGroupMax) through the entry's batch_group: the series that pass the
// tick check go as one group, and one by one when the group slot declines.
// Where the call binds no x0 or x1 column, the slot checks the ticks in its own pass (the columns
// are then read once), and a series it reports holds NaN and raises the call's tick error.
void ta_batch_group(const TaDescriptor* e, const TaParams* p, int64_t scale, const TaBinding* b, int64_t s0,
                    int64_t s1, int64_t nbar, double* const out[4], int32_t lookback, CallFlags* flags) noexcept {
  TaColumns cols[kGroupMax];
  int64_t at[kGroupMax];
  int32_t k = 0;
  const int64_t warm = warm_bars(lookback, nbar);
  if (b->x0 == nullptr && b->x1 == nullptr) {
    for (int64_t s = s0; s < s1; ++s) {
      at[k] = s * nbar;
      cols[k++] = series_columns(e, b, s * nbar, out);
    }
    if (k == 0) return;
    uint32_t bad = 0;
    if (e->slots.batch_group(cols, k, p, scale, nbar, &bad)) {
      for (int32_t j = 0; j < k; ++j)
        if ((bad >> j & 1) != 0) {
          flags->tick_error.store(1, std::memory_order_relaxed);
          fill_nan(out, e->noutputs, at[j], nbar);
        } else {
          finish_series(cols[j], e->noutputs, warm, nbar);
        }
      return;
    }
    for (int32_t j = 0; j < k; ++j)
      if (series_ticks_pass(e, b, s0 + j, nbar, out, flags)) series_slots(e, p, scale, cols[j], nbar, warm, out, at[j], flags);
    return;
  }
  for (int64_t s = s0; s < s1; ++s)
    if (series_ticks_pass(e, b, s, nbar, out, flags)) {
      at[k] = s * nbar;
      cols[k++] = series_columns(e, b, s * nbar, out);
    }
  if (k == 0) return;
  if (e->slots.batch_group(cols, k, p, scale, nbar, nullptr)) {
    for (int32_t j = 0; j < k; ++j) finish_series(cols[j], e->noutputs, warm, nbar);
    return;
  }
  for (int32_t j = 0; j < k; ++j) series_slots(e, p, scale, cols[j], nbar, warm, out, at[j], flags);
}

void record(const TaDescriptor* e, const TaParams* p, const IndicatorShape* sh, const TaBinding* b,
            double* const out[4], const char* path) {
  const int64_t n = sh->nsym * sh->nbar;
  std::vector<CertArray> in;
  const uint32_t m = e->input_mask;
  auto ticks = [&](uint32_t bit, const char* name, const int64_t* c) {
    if ((m & bit) != 0 && c != nullptr) in.push_back({name, nullptr, reinterpret_cast<const int32_t*>(c), 2 * n});
  };
  auto reals = [&](uint32_t bit, const char* name, const double* c) {
    if ((m & bit) != 0 && c != nullptr) in.push_back({name, c, nullptr, n});
  };
  ticks(kTaOpen, "open", b->open);
  ticks(kTaHigh, "high", b->high);
  ticks(kTaLow, "low", b->low);
  ticks(kTaClose, "close", b->close);
  ticks(kTaVolume, "volume", b->volume);
  if (b->x0 != nullptr) in.push_back({"x0", nullptr, reinterpret_cast<const int32_t*>(b->x0), 2 * n});
  if (b->x1 != nullptr)
    in.push_back({"x1", nullptr, reinterpret_cast<const int32_t*>(b->x1), 2 * (b->x1_shared ? sh->nbar : n)});
  reals(kTaReal0, "real0", b->real0);
  reals(kTaReal1, "real1", b->real1);
  // The other columns an entry reads are digested as well, so that a certificate covers every
  // input of the result.
  reals(kTaPeriods, "periods", b->periods);
  ticks(kTaBid, "bid", b->bid);
  ticks(kTaAsk, "ask", b->ask);
  ticks(kTaBidSize, "bid_size", b->bid_size);
  ticks(kTaAskSize, "ask_size", b->ask_size);
  if ((m & kTaSession) != 0 && b->session != nullptr) in.push_back({"session", nullptr, b->session, sh->nbar});

  std::string params = "\"nsym\":" + std::to_string(sh->nsym) + ",\"nbar\":" + std::to_string(sh->nbar) +
                       ",\"scale\":" + std::to_string(sh->scale);
  for (int32_t k = 0; k < e->nparams; ++k) {
    params.push_back(',');
    params.append(cert_param_number(e->params[k].name, p->value[k]));
  }

  std::vector<CertArray> outs;
  for (int64_t k = 0; k < e->noutputs; ++k)
    if (out[k] != nullptr) outs.push_back({e->outputs[k].name, out[k], nullptr, n});
  cert_record_call((std::string("ta_") + e->name).c_str(), n, in, params, outs, path);
}

// One call's entry, parameters, shape, columns and outputs, as the roads below take them.
struct Call {
  const TaDescriptor* e;
  const TaParams* p;
  const IndicatorShape* shape;
  const TaBinding* b;
  double* const* out;
  int32_t lookback;
};

// Series per pool task: about 4096 bars, one long series alone.
int64_t series_per_task(int64_t nbar) { return nbar > 4095 ? 1 : (nbar + 4095) / (nbar > 1 ? nbar : 1); }

// Series per group of an entry with batch_group: up to kGroupMax, fewer where that would leave
// the call fewer than about two tasks per thread.
int64_t group_width(int64_t n, int32_t max_threads) {
  int64_t threads = Pool::in_task() ? 1 : pool().nthreads.load(std::memory_order_relaxed);
  if (max_threads >= 1 && max_threads < threads) threads = max_threads;
  const int64_t g = n / (2 * (threads > 1 ? threads : 1));
  return g < 1 ? 1 : g > kGroupMax ? kGroupMax : g;
}

// The entry's own slots over series [s0, s1).
void run_slots(const Call& c, int64_t s0, int64_t s1, CallFlags* flags) {
  const int64_t per_task = series_per_task(c.shape->nbar);
  const int64_t n = s1 - s0;
  const int64_t g = c.e->slots.batch_group != nullptr ? group_width(n, c.shape->max_threads) : 1;
  if (g > 1) {
    // Tasks of whole groups, as many groups as make about 4096 bars.
    const int64_t per_group_task = per_task > g ? (per_task + g - 1) / g * g : g;
    const int64_t ntasks = n / per_group_task + (n % per_group_task != 0 ? 1 : 0);
    pool().parallel_for(ntasks, c.shape->max_threads, [&](int64_t t) {
      const int64_t a = s0 + t * per_group_task;
      const int64_t z = s1 - a > per_group_task ? a + per_group_task : s1;
      for (int64_t s = a; s < z; s += g)
        ta_batch_group(c.e, c.p, c.shape->scale, c.b, s, z - s > g ? s + g : z, c.shape->nbar, c.out, c.lookback,
                       flags);
    });
    return;
  }
  const int64_t ntasks = n / per_task + (n % per_task != 0 ? 1 : 0);
  pool().parallel_for(ntasks, c.shape->max_threads, [&](int64_t t) {
    const int64_t a = s0 + t * per_task;
    const int64_t z = s1 - a > per_task ? a + per_task : s1;
    for (int64_t s = a; s < z; ++s)
      ta_batch_series(c.e, c.p, c.shape->scale, c.b, s, c.shape->nbar, c.out, c.lookback, flags);
  });
}

// The entry's route over series [s0, s1) as a call of those series alone; on success their
// warm-up bars are NaN. *taken false: the entry has no route for these parameters.
int32_t route_series(const Call& c, int64_t s0, int64_t s1, bool* taken) {
  const int64_t nbar = c.shape->nbar, o = s0 * nbar;
  IndicatorShape sub = *c.shape;
  sub.nsym = s1 - s0;
  TaBinding b = *c.b;
  for (const int64_t** col : {&b.open, &b.high, &b.low, &b.close, &b.volume, &b.x0, &b.bid, &b.ask, &b.bid_size,
                              &b.ask_size})
    if (*col != nullptr) *col += o;
  if (b.x1 != nullptr && !b.x1_shared) b.x1 += o;
  for (const double** col : {&b.real0, &b.real1, &b.periods})
    if (*col != nullptr) *col += o;
  double* out[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int64_t k = 0; k < c.e->noutputs; ++k) out[k] = c.out[k] != nullptr ? c.out[k] + o : nullptr;
  const int32_t st = ta_try_route(c.e, c.p, &sub, &b, out, taken);
  if (*taken && st == kOk) {
    const int64_t warm = c.lookback < nbar ? (c.lookback < 0 ? 0 : c.lookback) : nbar;
    for (int64_t k = 0; k < c.e->noutputs; ++k)
      if (out[k] != nullptr)
        for (int64_t s = 0; s < sub.nsym; ++s)
          for (int64_t t = 0; t < warm; ++t) out[k][s * nbar + t] = kNaN;
  }
  return st;
}

// After the engine refused a routed call: a series with a tick of 2^46 or more holds NaN, and
// every run of series that pass the tick check is computed as a call of those series alone (the
// route again, or the entry's own slots where the engine refuses a limit of its own).
int32_t route_around_failing_series(const Call& c, CallFlags* flags) {
  const int64_t nsym = c.shape->nsym, nbar = c.shape->nbar;
  std::vector<uint8_t> ok(static_cast<size_t>(nsym));
  const int64_t per_task = series_per_task(nbar);
  pool().parallel_for(nsym / per_task + (nsym % per_task != 0 ? 1 : 0), c.shape->max_threads, [&](int64_t t) {
    const int64_t a = t * per_task;
    const int64_t z = nsym - a > per_task ? a + per_task : nsym;
    for (int64_t s = a; s < z; ++s) ok[s] = ta_series_ticks_ok(c.e->input_mask, c.b, s * nbar, nbar, nbar) ? 1 : 0;
  });
  if (std::find(ok.begin(), ok.end(), 0) == ok.end()) {
    run_slots(c, 0, nsym, flags);
    return kOk;
  }
  for (int64_t s = 0; s < nsym;) {
    if (ok[s] == 0) {
      flags->tick_error.store(1, std::memory_order_relaxed);
      fill_nan(c.out, c.e->noutputs, s * nbar, nbar);
      ++s;
      continue;
    }
    int64_t z = s;
    while (z < nsym && ok[z] != 0) ++z;
    bool taken = false;
    const int32_t st = route_series(c, s, z, &taken);
    if (st == kErrArg || !taken) {
      run_slots(c, s, z, flags);
    } else if (st != kOk) {
      return st;
    }
    s = z;
  }
  return kOk;
}

int32_t call(int32_t id, const IndicatorShape* shape, const TaInputs* in, const double* params, int32_t nparams,
             double* const* outputs) {
  const TaRegistry* reg = ta_current_registry();
  if (id < 0 || id >= reg->count) return set_error(kErrArg, "ta_call: bad id");
  const TaDescriptor* e = &reg->entries[id];
  if (shape == nullptr || shape->nsym < 0 || shape->nbar < 0) return set_error(kErrArg, "ta_call: bad shape");
  int64_t total = 0;
  if (!checked_mul(shape->nsym, shape->nbar, &total) || !bytes_fit(total, 16))
    return set_error(kErrArg, "ta: shape too large");
  if (shape->scale < 1 || shape->scale > kTaMaxScale) return set_error(kErrArg, "ta_call: scale must be in [1, 2^52]");
  if (outputs == nullptr) return set_error(kErrArg, "ta_call: NULL outputs");
  double* out[4] = {nullptr, nullptr, nullptr, nullptr};
  bool any = false;
  for (int64_t k = 0; k < e->noutputs; ++k) {
    out[k] = outputs[k];
    any = any || out[k] != nullptr;
  }
  if (!any) return set_error(kErrArg, ta_named(e->name, "no output").c_str());
  TaParams p;
  int32_t st = resolve_ta_params(e, params, nparams, &p);
  if (st != kOk) return st;
  TaBinding b;
  st = bind_ta_inputs(e, in, &b);
  if (st != kOk) return st;
  if (!e->available) return ta_not_available(e);
  const Call c{e, &p, shape, &b, out, e->slots.lookback(&p)};
  CallFlags flags;

  // No bars: nothing to compute or write, however many series (their count alone can be
  // anything up to INT64_MAX).
  if (total > 0) {
    bool taken = false;
    if (ta_routes_enabled() && shape->scale <= (INT64_C(1) << 31) && !cert_recording_on())
      st = route_series(c, 0, shape->nsym, &taken);
    if (!taken) {
      run_slots(c, 0, shape->nsym, &flags);
    } else if (st == kOk) {
      // The indicator engine writes only canonical NaNs.
      clear_error();
      return kOk;
    } else if (st != kErrArg) {
      return st;
    } else {
      // A route refuses only what its engine cannot take: a tick magnitude, a window or a
      // tick-by-window product beyond its limits.
      st = route_around_failing_series(c, &flags);
      if (st != kOk) return st;
    }
  }
  if (flags.out_of_memory.load()) return ta_out_of_memory();
  if (flags.tick_error.load()) return set_error(kErrArg, ta_named(e->name, "|ticks| must be below 2^46").c_str());
  if (cert_recording_on()) record(e, &p, shape, &b, out, reg->build_name);
  clear_error();
  return kOk;
}

}  // namespace

}  // namespace kr::ta

extern "C" KR_API kr_status kr_ta_call(int32_t id, const IndicatorShape* shape, const TaInputs* in, const double* params,
                                       int32_t nparams, double* const* outputs) {
  return guarded("ta", [&] { return call(id, shape, in, params, nparams, outputs); });
}
