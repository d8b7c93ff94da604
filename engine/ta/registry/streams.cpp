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

void free_states(const TaDescriptor* e, TaState* states, int64_t n) {
  if (states == nullptr) return;
  for (int64_t i = 0; i < n; ++i)
    if (states[i] != nullptr) e->slots.stream_free(states[i]);
  std::free(states);
}

void release(TaStream* s) {
  free_states(s->entry, s->states, s->nseries);
  free_states(s->entry, s->scratch, s->nseries);
  std::free(s);
}

// A stream record with a zeroed state array; null when out of memory.
TaStream* new_stream(const TaDescriptor* e, int64_t nseries) {
  auto* s = static_cast<TaStream*>(std::calloc(1, sizeof(TaStream)));
  if (s == nullptr) return nullptr;
  s->entry = e;
  s->nseries = nseries;
  s->states = static_cast<TaState*>(std::calloc(static_cast<size_t>(nseries), sizeof(TaState)));
  if (s->states == nullptr) {
    std::free(s);
    return nullptr;
  }
  return s;
}

int32_t error(const char* prefix, const char* rest) {
  return set_error(kErrArg, (std::string(prefix) + rest).c_str());
}

// Binds and checks one bar's columns; 0 or -2 with the message.
int32_t bind_bar(const TaStream* s, const TaInputs* in, TaBinding* b, const char* tick_message) {
  int32_t st = bind_ta_inputs(s->entry, in, b);
  if (st != kOk) return st;
  b->x1_shared = 0;
  if (!ta_ticks_in_range(s->entry->input_mask, b, s->nseries)) return set_error(kErrArg, tick_message);
  return kOk;
}

void run_bar(const TaStream* s, TaState* states, const TaBinding* b, double* out) {
  const TaDescriptor* e = s->entry;
  const int64_t n = s->nseries;
  const bool warm = s->bars_seen < s->lookback;
  // Series i's bar is element i of every column; the session column holds one key, the bar's.
  TaColumns c = ta_columns_at(b, 0);
  c.session = nullptr;
  const int32_t key = b->session ? b->session[0] : 0;
  for (int64_t i = 0; i < n; ++i) {
    TaBar bar = ta_bar_at(&c, i);
    bar.session = key;
    double v[4] = {0, 0, 0, 0};
    e->slots.stream_update(states[i], &bar, v);
    for (int64_t k = 0; k < e->noutputs; ++k) out[k * n + i] = warm ? kNaN : v[k];
  }
  ta_canonicalize(out, e->noutputs * n);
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
  TaStream* s = new_stream(e, nseries);
  if (s == nullptr) return ta_out_of_memory();
  s->params = p;
  s->scale = scale;
  s->bars_seen = 0;
  s->lookback = e->slots.lookback(&s->params);
  for (int64_t i = 0; i < nseries; ++i) {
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

int32_t update(TaStream* s, const TaInputs* in, double* out) {
  if (s == nullptr || in == nullptr || out == nullptr) return set_error(kErrArg, "ta_stream_update: NULL argument");
  TaBinding b;
  const int32_t st = bind_bar(s, in, &b, "ta_stream_update: |ticks| must be below 2^46");
  if (st != kOk) return st;
  run_bar(s, s->states, &b, out);
  s->bars_seen += 1;
  return kOk;
}

int32_t peek(TaStream* s, const TaInputs* in, double* out) {
  if (s == nullptr || in == nullptr || out == nullptr) return set_error(kErrArg, "ta_stream_peek: NULL argument");
  TaBinding b;
  const int32_t st = bind_bar(s, in, &b, "ta_stream_peek: |ticks| must be below 2^46");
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
  run_bar(s, s->scratch, &b, out);
  clear_error();
  return kOk;
}

int32_t clone(const TaStream* s, TaStream** out) {
  if (s == nullptr || out == nullptr) return set_error(kErrArg, "ta_stream_clone: NULL argument");
  TaStream* c = new_stream(s->entry, s->nseries);
  if (c == nullptr) return ta_out_of_memory();
  c->params = s->params;
  c->scale = s->scale;
  c->bars_seen = s->bars_seen;
  c->lookback = s->lookback;
  for (int64_t i = 0; i < s->nseries; ++i) {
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
