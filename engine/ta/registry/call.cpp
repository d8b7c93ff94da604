// kr_ta_call: one registry function over many series, on the pool in tasks of about 4096 bars,
// or handed whole to the indicator engine through a route.
#include <atomic>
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

// One series: tick check, then batch_fast, batch, or the streaming slots bar by bar.
void ta_batch_series(const TaDescriptor* e, const TaParams* p, int64_t scale, const TaBinding* b, int64_t s,
                     int64_t nbar, double* const out[4], int32_t lookback, CallFlags* flags) noexcept {
  const int64_t o = s * nbar;
  const int64_t warm = lookback < nbar ? lookback : nbar;
  if (!ta_series_ticks_ok(e->input_mask, b, o, nbar, nbar)) {
    flags->tick_error.store(1, std::memory_order_relaxed);
    fill_nan(out, e->noutputs, o, nbar);
    return;
  }
  TaColumns c = ta_columns_at(b, o);
  for (int64_t k = 0; k < kTaMaxOutputs; ++k) c.out[k] = k < e->noutputs && out[k] != nullptr ? out[k] + o : nullptr;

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
  const int32_t lookback = e->slots.lookback(&p);
  const int64_t nsym = shape->nsym, nbar = shape->nbar;
  const int64_t warm = lookback < nbar ? (lookback < 0 ? 0 : lookback) : nbar;

  if (ta_routes_enabled() && shape->scale <= (INT64_C(1) << 31) && !cert_recording_on()) {
    bool taken = false;
    st = ta_try_route(e, &p, shape, &b, out, &taken);
    if (taken) {
      if (st == kOk) {
        for (int64_t k = 0; k < e->noutputs; ++k)
          if (out[k] != nullptr)
            for (int64_t s = 0; s < nsym; ++s)
              for (int64_t t = 0; t < warm; ++t) out[k][s * nbar + t] = kNaN;
        // The indicator engine writes only canonical NaNs, so the canonical pass (a read of
        // every output value) would change nothing here.
        clear_error();
        return kOk;
      }
      // A route refuses only what its engine cannot take (a tick magnitude, a window or a
      // tick-by-window product beyond its limits); the entry's own slots take the rest.
      if (st != kErrArg || !ta_series_ticks_ok(e->input_mask, &b, 0, total, nbar)) return st;
    }
  }

  const int64_t per_task = nbar > 4095 ? 1 : (nbar + 4095) / (nbar > 1 ? nbar : 1);
  const int64_t ntasks = (nsym + per_task - 1) / per_task;
  CallFlags flags;
  pool().parallel_for(ntasks, shape->max_threads, [&](int64_t t) {
    const int64_t a = t * per_task;
    const int64_t z = a + per_task < nsym ? a + per_task : nsym;
    for (int64_t s = a; s < z; ++s) ta_batch_series(e, &p, shape->scale, &b, s, nbar, out, lookback, &flags);
  });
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
