// Entry records of the moving-average entries: each wraps one record of averages_states.h,
// reads its parameters and the bar, and gets its seven slots from TaRecordSlots.
#pragma once

#include <type_traits>

#include "ta/cores/averages_states.h"

namespace kr::ta::KR_NS {

// An average of x0 (VWMA: of x0 weighted by the volume) whose only parameter is timeperiod.
template <class R>
struct PeriodEntry {
  R r;

  bool init(const TaParams* p, int64_t scale) noexcept { return r.init(ta_param_int(p, 0), scale); }
  void update(const TaBar& b, double* out) noexcept {
    if constexpr (std::is_same_v<R, VwmaState>)
      out[0] = r.step(b.volume, b.x0);
    else if constexpr (std::is_same_v<R, EmaTickState>)
      out[0] = ema_tick_update(&r, b.x0);
    else
      out[0] = window_step(&r, b.x0);
  }
  template <class F>
  static void members(PeriodEntry& a, const PeriodEntry& b, F&& f) {
    R::members(a.r, b.r, f);
  }
};

// An entry that is one MaState of a fixed type over timeperiod.
template <int32_t Type>
struct ScaledEntry {
  MaScaledState m;

  bool init(const TaParams* p, int64_t scale) noexcept { return m.init(Type, ta_param_int(p, 0), scale); }
  void update(const TaBar& b, double* out) noexcept { out[0] = ma_scaled_update(&m, b.x0); }
  template <class F>
  static void members(ScaledEntry& a, const ScaledEntry& b, F&& f) {
    MaScaledState::members(a.m, b.m, f);
  }
};

// Lookback of an average of the type over the period in parameter K.
template <int32_t Type, int K = 0>
inline int32_t type_lookback(const TaParams* p) noexcept {
  return ma_type_lookback(Type, ta_param_int(p, K));
}

}  // namespace kr::ta::KR_NS
