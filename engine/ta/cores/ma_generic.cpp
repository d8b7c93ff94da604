// The generic moving average: one state over every MaType, dispatching to the fixed cores.
#include <cstdlib>
#include <cstring>

#include "ta/cores/adaptive_cores.h"
#include "ta/cores/cycle_cores.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_record.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {

namespace {

constexpr DoubleDouble kZero{0.0, 0.0};

// Types outside the known range pass the input through, and so does a length of 1 or less, except
// for three types: KAMA and VIDYA still smooth at length 1, and MAMA does not use the length.
bool is_identity(int32_t type, int32_t n) {
  if (type == kMaIdentity || type == kMaDefault || type > kMaAlma || type < 0) return true;
  return n <= 1 && type != kMaKama && type != kMaMama && type != kMaVidya;
}

// Returns the slot written, because head has already moved on. count is not capped at the
// capacity, so callers can tell from it whether the ring has filled.
KR_DD_INLINE int32_t ring_write(DdRing* r, DoubleDouble x) {
  const int32_t at = r->head;
  r->slots.data[at] = x;
  r->head = at + 1 == r->capacity ? 0 : at + 1;
  r->count = r->count + 1;
  return at;
}

bool sma_ring_init(SmaRing* s, int32_t n) {
  s->period = n;
  return dd_sum_ring_init(&s->ring, n);
}

// A size of 0 means the type has no sub-state; ma_init and ma_substate_clone take it as failure.
size_t substate_size(int32_t type) {
  switch (type) {
    case kMaSma:
      return sizeof(SmaRing);
    case kMaEma:
      return sizeof(EmaState);
    case kMaWma:
      return sizeof(WmaState);
    case kMaDema:
      return sizeof(DemaState);
    case kMaTema:
      return sizeof(TemaState);
    case kMaTrima:
      return sizeof(TrimaState);
    case kMaKama:
      return sizeof(KamaState);
    case kMaT3:
      return sizeof(T3State);
    case kMaHma:
      return sizeof(HmaState);
    case kMaZlema:
      return sizeof(ZlemaState);
    case kMaRma:
      return sizeof(RmaState);
    case kMaVidya:
      return sizeof(VidyaState);
    case kMaAlma:
      return sizeof(AlmaState);
    case kMaMama:
      return sizeof(MamaState);
    default:
      return 0;
  }
}

// The heap buffers of a sub-state, in a fixed order (at most three).
int buffers_of(int32_t type, void* sub, DdBuffer* out[3]) {
  // Copying and cloning pair entry k of one state with entry k of another, so the order must be
  // the same for both. A type that owns an array must list it here, or a byte copy would leave two
  // states owning it and substate_free would miss it.
  switch (type) {
    case kMaSma:
      out[0] = &static_cast<SmaRing*>(sub)->ring.slots;
      return 1;
    case kMaWma:
      out[0] = &static_cast<WmaState*>(sub)->slots;
      return 1;
    case kMaZlema:
      out[0] = &static_cast<ZlemaState*>(sub)->inputs.slots;
      return 1;
    case kMaTrima: {
      auto* t = static_cast<TrimaState*>(sub);
      out[0] = &t->first.ring.slots;
      out[1] = &t->second.ring.slots;
      return 2;
    }
    case kMaKama: {
      auto* k = static_cast<KamaState*>(sub);
      out[0] = &k->prices.slots;
      out[1] = &k->changes.slots;
      return 2;
    }
    case kMaAlma: {
      auto* a = static_cast<AlmaState*>(sub);
      out[0] = &a->inputs.slots;
      out[1] = &a->weights;
      return 2;
    }
    case kMaVidya: {
      auto* v = static_cast<VidyaState*>(sub);
      out[0] = &v->up.slots;
      out[1] = &v->down.slots;
      return 2;
    }
    case kMaHma: {
      auto* h = static_cast<HmaState*>(sub);
      out[0] = &h->half.slots;
      out[1] = &h->full.slots;
      out[2] = &h->root.slots;
      return 3;
    }
    default:
      return 0;
  }
}

void substate_free(int32_t type, void* sub) {
  if (sub == nullptr) return;
  DdBuffer* b[3];
  const int nb = buffers_of(type, sub, b);
  // The arrays go first, since their descriptors live inside the block freed after them.
  for (int k = 0; k < nb; ++k) dd_buffer_free(b[k]);
  std::free(sub);
}

// Gaussian weights around m = floor(0.85 (n - 1)) with sigma n/6.
bool alma_fill(AlmaState* a, int32_t n) {
  a->period = n;
  a->weight_sum = kZero;
  a->weights = DdBuffer{nullptr, 0};
  if (!dd_ring_init(&a->inputs, n) || !dd_buffer_reset(&a->weights, n)) return false;
  const DoubleDouble p = dd_mul_d(dd_quotient(85.0, DoubleDouble{100.0, 0.0}), static_cast<double>(n) - 1.0);
  const double s = std::floor(p.hi + p.lo);
  double m;
  if (s + 1.0 > p.hi) {
    m = s;
  } else if (s + 1.0 == p.hi) {
    m = p.lo < 0.0 ? s : s + 1.0;
  } else {
    m = s + 1.0;
  }
  // With n = 9 the centre is floor(6.8) = 6 and sigma is 1.5, so d is 4.5: the weight at index 6
  // is 1 and at index 8 it is exp(-4 / 4.5).
  const DoubleDouble sigma = dd_quotient(static_cast<double>(n), DoubleDouble{6.0, 0.0});
  const DoubleDouble d = dd_mul_d(dd_mul(sigma, sigma), 2.0);
  for (int32_t i = 0; i < n; ++i) {
    const double u = static_cast<double>(i) - m;
    const double sq = u * u;
    // The fma recovers the rounding error of u * u, so the pair holds the square without loss.
    const DoubleDouble t = ddc::fast_two_sum(sq, std::fma(u, u, -sq));
    const DoubleDouble w = dd_exp(dd_neg(dd_div(t, d)));
    a->weights.data[i] = w;
    // The weights are left unnormalised, and their sum is kept with them for the division.
    a->weight_sum = dd_add(a->weight_sum, w);
  }
  return true;
}

// Fills a zeroed sub-state; false when an allocation failed.
bool substate_fill(int32_t type, int32_t n, void* sub) {
  switch (type) {
    case kMaSma:
      return sma_ring_init(static_cast<SmaRing*>(sub), n);
    case kMaEma:
      ema_init(static_cast<EmaState*>(sub), n);
      return true;
    case kMaRma:
      rma_init(static_cast<RmaState*>(sub), n);
      return true;
    case kMaWma:
      return wma_init(static_cast<WmaState*>(sub), n);
    case kMaDema:
      for (EmaState& e : static_cast<DemaState*>(sub)->ema) ema_init(&e, n);
      return true;
    case kMaTema:
      for (EmaState& e : static_cast<TemaState*>(sub)->ema) ema_init(&e, n);
      return true;
    case kMaTrima: {
      auto* t = static_cast<TrimaState*>(sub);
      // The two windows always add up to n + 1, so the chained averages together span n inputs: 5
      // splits into 3 and 3, 6 into 3 and 4.
      const int32_t t1 = n % 2 != 0 ? (n + 1) / 2 : n / 2;
      const int32_t t2 = n % 2 != 0 ? (n + 1) / 2 : n / 2 + 1;
      return sma_ring_init(&t->first, t1) && sma_ring_init(&t->second, t2);
    }
    case kMaKama: {
      auto* k = static_cast<KamaState*>(sub);
      k->period = n;
      // The slow and fast factors are 2 / (n + 1) for lengths 30 and 2; kama_step moves between
      // them by adding a share of their difference to the slow one.
      k->slow = dd_quotient(2.0, DoubleDouble{31.0, 0.0});
      k->fast_minus_slow = dd_sub(dd_quotient(2.0, DoubleDouble{3.0, 0.0}), k->slow);
      // One slot more than the period, because kama_step compares the newest price with the one n
      // bars earlier; n changes lie between them.
      const int64_t cap = static_cast<int64_t>(n) + 1;
      return dd_ring_init(&k->prices, cap <= 0 ? 1 : static_cast<int32_t>(cap)) && dd_sum_ring_init(&k->changes, n);
    }
    case kMaT3:
      t3_init(static_cast<T3State*>(sub), n, dd_quotient(7.0, DoubleDouble{10.0, 0.0}));
      return true;
    case kMaHma: {
      auto* h = static_cast<HmaState*>(sub);
      const int32_t r = isqrt_int32(n);
      // Halving and the root are whole-number results held to at least 1; a length of 16 gives
      // windows of 8, 16 and 4.
      return wma_init(&h->half, n / 2 < 1 ? 1 : n / 2) && wma_init(&h->full, n) && wma_init(&h->root, r < 1 ? 1 : r);
    }
    case kMaZlema: {
      auto* z = static_cast<ZlemaState*>(sub);
      // The ring holds lag + 1 inputs so that its oldest entry is the one lag bars back: n = 9
      // gives a lag of 4 and 5 slots.
      z->lag = (n - 1) / 2;
      ema_init(&z->ema, n);
      return dd_ring_init(&z->inputs, z->lag + 1);
    }
    case kMaVidya:
      return vidya_init(static_cast<VidyaState*>(sub), n);
    case kMaMama:
      // Limits of 0.5 and 0.05; the requested length plays no part in this type.
      mama_state_init(static_cast<MamaState*>(sub), dd_quotient(1.0, DoubleDouble{2.0, 0.0}),
                      dd_quotient(1.0, DoubleDouble{20.0, 0.0}));
      return true;
    case kMaAlma:
      return alma_fill(static_cast<AlmaState*>(sub), n);
    default:
      return false;
  }
}

bool kama_step(KamaState* k, DoubleDouble* out, DoubleDouble x) {
  const int64_t f = k->inputs;
  // The first input has no earlier price, so the ring of changes runs one entry behind the ring of
  // prices and is full at input n + 1.
  if (f > 0) sma_update(&k->changes, dd_abs(dd_sub(x, k->last_input)));
  const int32_t at = ring_write(&k->prices, x);
  k->last_input = x;
  k->inputs = f + 1;
  const int64_t n = k->period;
  if (f < n - 1) return false;
  // Input n only seeds the average. The first result comes one bar later, when n changes are
  // available.
  if (f == n - 1) {
    k->kama = x;
    return false;
  }
  const int32_t cap = k->prices.capacity;
  // The remainder keeps the sign of the dividend in C++, so a negative result is moved up by cap.
  // With n = 3, cap 4 and at 1, -2 becomes slot 2, three writes before the newest.
  int64_t back = (static_cast<int64_t>(at) - n) % cap;
  if (back < 0) back += cap;
  const DoubleDouble change = dd_abs(dd_sub(x, k->prices.slots.data[back]));
  const DoubleDouble v = k->changes.sum;
  // The ratio is net change over summed changes: 1 for a straight move, near 0 for a choppy one. A
  // window without movement counts as 1, which also avoids dividing by zero.
  const DoubleDouble er = v.hi == 0.0 ? DoubleDouble{1.0, 0.0} : dd_div(change, v);
  const DoubleDouble t = dd_add(dd_mul(er, k->fast_minus_slow), k->slow);
  // The factor is squared before use, so a ratio of 1 moves the average by 4/9 of the gap to x.
  const DoubleDouble sc = dd_mul(t, t);
  k->kama = dd_add(k->kama, dd_mul(sc, dd_sub(x, k->kama)));
  *out = k->kama;
  return true;
}

bool sub_update(int32_t type, void* sub, DoubleDouble* out, DoubleDouble x) {
  switch (type) {
    case kMaSma: {
      auto* s = static_cast<SmaRing*>(sub);
      sma_update(&s->ring, x);
      if (s->ring.count < s->ring.capacity) return false;
      *out = dd_div_d(s->ring.sum, static_cast<double>(s->period));
      return true;
    }
    case kMaEma:
      return ema_update(static_cast<EmaState*>(sub), out, x);
    case kMaRma:
      return rma_update(static_cast<RmaState*>(sub), out, x);
    case kMaWma:
      return wma_update(static_cast<WmaState*>(sub), out, x);
    case kMaT3:
      return t3_update(static_cast<T3State*>(sub), out, x);
    case kMaVidya:
      return vidya_update(static_cast<VidyaState*>(sub), out, x);
    case kMaDema: {
      auto* d = static_cast<DemaState*>(sub);
      DoubleDouble e1, e2;
      // The short circuit matters: the second average must not be fed until the first has a value.
      // The first result therefore comes with input 2n - 1.
      if (!ema_update(&d->ema[0], &e1, x) || !ema_update(&d->ema[1], &e2, e1)) return false;
      *out = dd_sub(dd_mul_d(e1, 2.0), e2);
      return true;
    }
    case kMaTema: {
      auto* t = static_cast<TemaState*>(sub);
      DoubleDouble e1, e2, e3;
      // The same chaining with three stages puts the first result at input 3n - 2.
      if (!ema_update(&t->ema[0], &e1, x) || !ema_update(&t->ema[1], &e2, e1) || !ema_update(&t->ema[2], &e3, e2))
        return false;
      *out = dd_add(dd_sub(dd_mul_d(e1, 3.0), dd_mul_d(e2, 3.0)), e3);
      return true;
    }
    case kMaTrima: {
      auto* t = static_cast<TrimaState*>(sub);
      sma_update(&t->first.ring, x);
      if (t->first.ring.count < t->first.ring.capacity) return false;
      // The second window averages the means of the first, so it is fed only from the bar on which
      // the first is full.
      sma_update(&t->second.ring, dd_div_d(t->first.ring.sum, static_cast<double>(t->first.period)));
      if (t->second.ring.count < t->second.ring.capacity) return false;
      *out = dd_div_d(t->second.ring.sum, static_cast<double>(t->second.period));
      return true;
    }
    case kMaKama:
      return kama_step(static_cast<KamaState*>(sub), out, x);
    case kMaHma: {
      auto* h = static_cast<HmaState*>(sub);
      DoubleDouble h1, h2;
      // Both updates run before either result is tested; joining them in one condition would
      // starve the full window of inputs while the half window is filling.
      const bool v1 = wma_update(&h->half, &h1, x);
      const bool v2 = wma_update(&h->full, &h2, x);
      if (!v1 || !v2) return false;
      return wma_update(&h->root, out, dd_sub(dd_mul_d(h1, 2.0), h2));
    }
    case kMaZlema: {
      auto* z = static_cast<ZlemaState*>(sub);
      ring_write(&z->inputs, x);
      if (z->inputs.count <= z->lag) return false;
      // After the write head points at the slot to be overwritten next, so this is the input lag
      // bars back. For n = 2 the lag is 0 and it is x itself, which leaves 2x - x = x.
      const DoubleDouble lagged = z->inputs.slots.data[z->inputs.head];  // the oldest entry
      return ema_update(&z->ema, out, dd_sub(dd_mul_d(x, 2.0), lagged));
    }
    case kMaMama: {
      auto* m = static_cast<MamaState*>(sub);
      const bool valid = mama_update(m, x, nullptr);
      *out = m->mama;
      return valid;
    }
    case kMaAlma:
      return alma_update(static_cast<AlmaState*>(sub), out, x);
    default:
      return false;
  }
}

// In-place copy between sub-states of one type, reusing the target's buffers where the lengths
// agree. False when an allocation failed.
bool substate_copy(int32_t type, void* target, const void* source) {
  switch (type) {
    case kMaSma:
      return dd_ring_copy(static_cast<SmaRing*>(target), static_cast<const SmaRing*>(source));
    case kMaWma:
      return dd_buffer_copy(static_cast<WmaState*>(target), static_cast<const WmaState*>(source));
    case kMaTrima: {
      auto* t = static_cast<TrimaState*>(target);
      auto* s = static_cast<const TrimaState*>(source);
      // Each part is copied before the results are combined, so a failure in the first does not
      // skip the second.
      const bool a = dd_ring_copy(&t->first, &s->first);
      const bool b = dd_ring_copy(&t->second, &s->second);
      return a && b;
    }
    case kMaHma: {
      auto* t = static_cast<HmaState*>(target);
      auto* s = static_cast<const HmaState*>(source);
      const bool a = dd_buffer_copy(&t->half, &s->half);
      const bool b = dd_buffer_copy(&t->full, &s->full);
      const bool c = dd_buffer_copy(&t->root, &s->root);
      return a && b && c;
    }
    default:
      break;
  }
  // The remaining types are copied as raw bytes, with their arrays handled apart; types without
  // arrays pass straight to the memcpy.
  const size_t size = substate_size(type);
  DdBuffer* tb[3];
  DdBuffer* sb[3];
  const int nb = buffers_of(type, target, tb);
  buffers_of(type, const_cast<void*>(source), sb);
  DdBuffer kept[3];
  bool ok = true;
  for (int k = 0; k < nb; ++k) {
    kept[k] = *tb[k];
    // The call stands before ok, so the later arrays are still processed after one has failed.
    ok = dd_buffer_assign(&kept[k], sb[k]) && ok;
  }
  // This overwrites the target's array descriptors with the source's, so they are put back right
  // after it; without that both states would own the same arrays.
  std::memcpy(target, source, size);
  for (int k = 0; k < nb; ++k) *tb[k] = kept[k];
  return ok;
}

}  // namespace

// Sets the plain fields first and attaches the sub-state only when it is complete. After a failure
// sub is null while the type is kept, and ma_update answers false for such a state.
bool ma_init(MaState* s, int32_t type, int32_t n) noexcept {
  s->type = type;
  s->period = n;
  s->count = 0;
  s->sub = nullptr;
  s->lookback = ma_type_lookback(type, n);
  if (is_identity(type, n)) {
    // Replacing the requested type lets ma_update tell a plain pass-through from a failed state,
    // as both have a null sub.
    s->type = kMaIdentity;
    return true;
  }
  const size_t size = substate_size(type);
  if (size == 0) return false;
  // Zeroed memory matters when the fill stops halfway: array pointers not yet reached are null,
  // not garbage, when substate_free goes through them.
  void* sub = std::calloc(1, size);
  if (sub == nullptr) return false;
  if (!substate_fill(type, n, sub)) {
    substate_free(type, sub);
    return false;
  }
  s->sub = sub;
  return true;
}

bool ma_update(MaState* s, DoubleDouble* out, DoubleDouble x) noexcept {
  // c is the index of this input from 0, so a result counts from input lookback + 1 on, and only
  // if the sub-state also has one.
  const int64_t c = s->count;
  s->count = c + 1;
  if (s->type == kMaIdentity) {
    *out = x;
    return true;
  }
  if (s->sub == nullptr) return false;  // a failed init or copy: nothing to average
  const bool valid = sub_update(s->type, s->sub, out, x);
  return valid && c >= s->lookback;
}

void ma_free(MaState* s) noexcept {
  if (s->sub == nullptr) return;
  substate_free(s->type, s->sub);
  // Clearing the pointer makes a second call harmless and turns a later update into a plain false.
  s->sub = nullptr;
}

// Makes an independent copy with arrays of its own, or returns null with nothing left allocated. A
// null input also gives null, so the caller has to tell the two apart, as ma_copy does.
void* ma_substate_clone(int32_t type, const void* sub) noexcept {
  if (sub == nullptr) return nullptr;
  const size_t size = substate_size(type);
  if (size == 0) return nullptr;
  void* c = std::malloc(size);
  if (c == nullptr) return nullptr;
  std::memcpy(c, sub, size);
  // The copy shares the source's arrays until each is replaced by its own.
  DdBuffer* cb[3];
  DdBuffer* sb[3];
  const int nb = buffers_of(type, c, cb);
  buffers_of(type, const_cast<void*>(sub), sb);
  // The descriptors are emptied before the first assignment, so that a failure partway frees only
  // the clone's arrays and never the source's.
  for (int k = 0; k < nb; ++k) *cb[k] = DdBuffer{nullptr, 0};
  for (int k = 0; k < nb; ++k) {
    if (!dd_buffer_assign(cb[k], sb[k])) {
      substate_free(type, c);
      return nullptr;
    }
  }
  return c;
}

bool ma_copy(MaState* target, const MaState* source) noexcept {
  if (target == source) return true;
  bool ok = true;
  // Two live sub-states of one type are copied in place, which can reuse the target's memory;
  // their periods may differ. Anything else is freed and cloned.
  if (target->sub != nullptr && source->sub != nullptr && target->type == source->type) {
    ok = substate_copy(source->type, target->sub, source->sub);
    // A failed in-place copy may leave new fields beside old array contents, so the target is
    // dropped and later updates return false.
    if (!ok) ma_free(target);
  } else {
    ma_free(target);
    target->sub = ma_substate_clone(source->type, source->sub);
    // A null source is an identity or an already failed state, and copying it is not an error.
    ok = source->sub == nullptr || target->sub != nullptr;
  }
  // The type may change only after the branches above, because ma_free uses the target's old type
  // to find the arrays it has to release.
  target->type = source->type;
  target->period = source->period;
  target->count = source->count;
  target->lookback = source->lookback;
  return ok;
}

// An MaState held by a record (ta_record.h): freed, detached after a byte copy, and
// copy-assigned by the generic average's own rules.
void ta_member_free(MaState* m) noexcept { ma_free(m); }
void ta_member_detach(MaState* m) noexcept {
  // After a byte copy this pointer still belongs to the record copied from, so it is dropped
  // without being freed. The identity type leaves a state that needs no sub-state.
  m->sub = nullptr;
  m->type = kMaIdentity;
}
bool ta_member_assign(MaState* t, const MaState* s) noexcept { return ma_copy(t, s); }

}  // namespace kr::ta::KR_NS
