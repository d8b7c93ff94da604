// The seven required slots of an entry whose state is one record, written once, so that the
// stream and the batch run the same per-bar code and every entry clones, copies and frees alike.
//
// The record S is trivially copyable and starts zeroed; it provides
//   bool init(const TaParams*, int64_t scale)      false when an allocation failed (what it
//                                                  took is freed by the frame)
//   void update(const TaBar& bar, double* out)     one bar: out[0 .. NOut-1]
//   template <class F> static void members(S& a, const S& b, F&& f)
//                                                  f(a.m, b.m) once per owned member m
// Owned members are TickBuffer, DdBuffer, Int128Buffer and MaState (a moving average's
// sub-state), and whole rings (TickRing, TickRing128, DdRing, DdSumRing: a record whose one
// heap array is `slots`) and WindowExtremum; a kind of plain fields and arrays joins by naming
// its arrays in a ta_member_arrays overload, any other by overloading ta_member_free /
// ta_member_detach / ta_member_assign below. Lookback and check_params are given to slots().
// Records shared by several entries take the entry's variant as extra template arguments:
// TaRecordSlots<S, NOut, V> calls init(p, scale, V), and its slots(check) takes the lookback
// from a static S::lookback(p, V). Kernel sources only: every build compiles its own copy.
#pragma once

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ta/include/ta.h"

#ifndef KR_NS
#error "ta_record.h is for kernel sources"
#endif

namespace kr::ta {
struct MaState;
}  // namespace kr::ta

namespace kr::ta::KR_NS {

// The owned-member rules of a moving average's sub-state (MaState); the moving-average cores
// define them with the operations they call (ta/cores/ma_generic.cpp).
void ta_member_free(MaState* m) noexcept;
void ta_member_detach(MaState* m) noexcept;
bool ta_member_assign(MaState* t, const MaState* s) noexcept;

template <class B>
concept TaArray = requires(B b) {
  b.data;
  b.length;
};

// A ring record: one heap array `slots` and plain fields.
template <class R>
concept TaRingRecord = requires(R r) {
  r.slots.data;
  r.slots.length;
  r.capacity;
  r.head;
  r.count;
};

// Members made of plain fields and heap arrays name their arrays here, f(a.array, b.array) for
// each; the rules below then hold for them as a whole.
template <TaRingRecord R, class F>
inline void ta_member_arrays(R& a, const R& b, F&& f) noexcept {
  f(a.slots, b.slots);
}
template <class F>
inline void ta_member_arrays(WindowExtremum& a, const WindowExtremum& b, F&& f) noexcept {
  f(a.indices, b.indices);
  f(a.values, b.values);
}
template <class M>
concept TaCompositeMember = requires(M& a, const M& b) { ta_member_arrays(a, b, [](auto&, auto&) {}); };

// Frees what the member holds (safe on a zeroed member).
template <TaArray B>
inline void ta_member_free(B* b) noexcept {
  ta_buffer_free(b);
}
template <TaCompositeMember M>
inline void ta_member_free(M* m) noexcept {
  ta_member_arrays(*m, *m, [](auto& a, auto&) { ta_member_free(&a); });
}

// After a byte copy: forget the source's heap part, so that the copy takes its own.
template <TaArray B>
inline void ta_member_detach(B* b) noexcept {
  b->data = nullptr;
  b->length = 0;
}
template <TaCompositeMember M>
inline void ta_member_detach(M* m) noexcept {
  ta_member_arrays(*m, *m, [](auto& a, auto&) { ta_member_detach(&a); });
}

// Deep copy-assign, reusing the target's storage where it fits; false when out of memory (the
// target stays freeable).
template <TaArray B>
inline bool ta_member_assign(B* t, const B* s) noexcept {
  return ta_buffer_assign(t, s);
}
// The plain fields from the source, each array by its own rule into the target's storage.
template <TaCompositeMember M>
inline bool ta_member_assign(M* t, const M* s) noexcept {
  const M keep = *t;
  *t = *s;
  ta_member_arrays(*t, keep, [](auto& a, auto& k) { a = k; });
  bool ok = true;
  ta_member_arrays(*t, *s, [&ok](auto& a, auto& b) { ok = ta_member_assign(&a, &b) && ok; });
  return ok;
}

// The rules for a whole record R with a static members(a, b, f) list (a state, or a record
// nested in one): free what it owns; deep-copy into storage that owns nothing; copy-assign into a
// live record, reusing its storage where the capacities agree (a self-copy touches nothing). The
// copies give false when out of memory, the target then still freeable.
template <class R>
inline void ta_record_free(R* r) noexcept {
  R::members(*r, *r, [](auto& a, auto&) { ta_member_free(&a); });
}
template <class R>
inline bool ta_record_clone_into(R* t, const R* s) noexcept {
  std::memcpy(static_cast<void*>(t), static_cast<const void*>(s), sizeof(R));
  R::members(*t, *s, [](auto& a, auto&) { ta_member_detach(&a); });
  bool ok = true;
  R::members(*t, *s, [&ok](auto& a, auto& b) { ok = ta_member_assign(&a, &b) && ok; });
  return ok;
}
template <class R>
inline bool ta_record_assign(R* t, const R* s) noexcept {
  if (t == s) return true;
  R tmp;
  std::memcpy(static_cast<void*>(&tmp), static_cast<const void*>(s), sizeof(R));
  // tmp takes over the target's storage, so equal capacities are reused.
  R::members(tmp, *t, [](auto& a, auto& b) { a = b; });
  bool ok = true;
  R::members(tmp, *s, [&ok](auto& a, auto& b) { ok = ta_member_assign(&a, &b) && ok; });
  std::memcpy(static_cast<void*>(t), static_cast<const void*>(&tmp), sizeof(R));
  return ok;
}

template <class S, int NOut, auto... Variant>
struct TaRecordSlots {
  static_assert(std::is_trivially_copyable_v<S>);
  static_assert(NOut >= 1 && NOut <= kTaMaxOutputs);

  static void release(S* s) noexcept { ta_record_free(s); }
  static TaState stream_new(const TaParams* p, int64_t scale) noexcept {
    S* s = static_cast<S*>(std::calloc(1, sizeof(S)));
    if (s == nullptr) return nullptr;
    if (!s->init(p, scale, Variant...)) {
      release(s);
      std::free(s);
      return nullptr;
    }
    return s;
  }
  static int32_t stream_update(TaState st, const TaBar* b, double* out) noexcept {
    static_cast<S*>(st)->update(*b, out);
    return 0;
  }
  static void stream_free(TaState st) noexcept {
    if (st == nullptr) return;
    release(static_cast<S*>(st));
    std::free(st);
  }
  // A deep copy at the source's capacities; null when out of memory, nothing left allocated.
  static TaState stream_clone(const void* src) noexcept {
    S* c = static_cast<S*>(std::malloc(sizeof(S)));
    if (c == nullptr) return nullptr;
    if (!ta_record_clone_into(c, static_cast<const S*>(src))) {
      release(c);
      std::free(c);
      return nullptr;
    }
    return c;
  }
  // Copy-assign into a live state; on false the target is still a consistent, freeable state.
  static bool stream_copy(TaState dst, const void* src) noexcept {
    return ta_record_assign(static_cast<S*>(dst), static_cast<const S*>(src));
  }
  static bool batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
    S s;
    std::memset(static_cast<void*>(&s), 0, sizeof(S));
    if (!s.init(p, scale, Variant...)) {
      release(&s);
      return false;  // the registry then streams, which reports the shortage
    }
    ta_run_bars(&s, c, nbar, NOut, [](S* st, const TaBar* b, double* v) { st->update(*b, v); });
    release(&s);
    return true;
  }
  static constexpr TaSlots slots(TaLookbackFn lookback, TaCheckParamsFn check = nullptr) {
    return TaSlots{lookback, check, stream_new, stream_update, stream_free, stream_clone, stream_copy, batch, nullptr};
  }
  // The lookback of a record shared by several entries: S::lookback(p, Variant...).
  static int32_t variant_lookback(const TaParams* p) noexcept { return S::lookback(p, Variant...); }
  static constexpr TaSlots slots(TaCheckParamsFn check = nullptr)
    requires(sizeof...(Variant) > 0)
  {
    return slots(variant_lookback, check);
  }
};

// The base of records that own nothing on the heap: an empty member list.
struct TaPlainRecord {
  template <class S, class F>
  static void members(S&, const S&, F&&) noexcept {}
};

// The record contract for a state S advanced by free functions of one value per bar:
// init(S*, params, scale) and step(S*, bar), every NaN it returns written as the canonical one.
// S still lists its owned members in a static members(a, b, f).
template <class S, bool (*Init)(S*, const TaParams*, int64_t) noexcept, double (*Step)(S*, const TaBar*) noexcept>
struct TaStepRecord : S {
  bool init(const TaParams* p, int64_t scale) noexcept { return Init(this, p, scale); }
  void update(const TaBar& b, double* out) noexcept { out[0] = canonical(Step(this, &b)); }
};

// The record contract for a state advanced by free functions that write all its outputs:
// init(S*, params, scale) and step(S*, bar, out).
template <class S, bool (*Init)(S*, const TaParams*, int64_t) noexcept, void (*Step)(S*, const TaBar*, double*)>
struct TaOutputsRecord : S {
  bool init(const TaParams* p, int64_t scale) noexcept { return Init(this, p, scale); }
  void update(const TaBar& b, double* out) noexcept { Step(this, &b, out); }
};

}  // namespace kr::ta::KR_NS
