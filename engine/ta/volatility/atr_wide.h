// The wide stream of ATR and NATR: every series' AtrState side by side in one block (ta_wide.h),
// each advanced by atr_advance, then the published values in lanes by atr_publish, as the
// whole-series batch does for the bars of one series. Included by true_range.cpp after the
// record, whose helpers it calls.
#pragma once

#include "ta/include/ta_wide.h"

namespace kr::ta::KR_NS {
namespace {

template <uint8_t Normalized>
struct AtrWide {
  TaWideHead head;
  int64_t states, hi, lo, close, valid;  // offsets of the columns
  static constexpr TaWideFitsFn fits = nullptr;

  static AtrWide* make(const TaParams* p, int64_t scale, int64_t n) noexcept {
    TaWideLayout l = ta_wide_layout<AtrWide>();
    const int64_t states = l.take<AtrState>(n), hi = l.take<double>(n), lo = l.take<double>(n);
    const int64_t close = l.take<double>(n), valid = l.take<uint8_t>(n);
    AtrWide* w = ta_wide_alloc<AtrWide>(l, n);
    if (w == nullptr) return nullptr;
    AtrState* st = ta_wide_at<AtrState>(w, states);
    for (int64_t i = 0; i < n; ++i) atr_init<Normalized>(&st[i], p, scale);
    w->states = states, w->hi = hi, w->lo = lo, w->close = close, w->valid = valid;
    return w;
  }

  static void update(AtrWide* w, const TaBinding* b, double* out) noexcept {
    const int64_t n = w->head.nseries;
    AtrState* st = ta_wide_at<AtrState>(w, w->states);
    double* hi = ta_wide_at<double>(w, w->hi);
    double* lo = ta_wide_at<double>(w, w->lo);
    double* close = ta_wide_at<double>(w, w->close);
    uint8_t* valid = ta_wide_at<uint8_t>(w, w->valid);
    bool all = true;
    for (int64_t i = 0; i < n; ++i) {
      valid[i] = atr_advance(&st[i], b->high[i], b->low[i], b->close[i]);
      all = all && valid[i] != 0;
      hi[i] = st[i].value.hi, lo[i] = st[i].value.lo, close[i] = static_cast<double>(b->close[i]);
    }
    // The series share their scale and kind: the first one's record publishes for all.
    ta_wide_lanes(n, [&]<class T>(int64_t i) {
      ta_wide_store<T>(atr_publish<T>(&st[0], krind::KR_NS::DoubleDoubleT<T>{lane_load<T>(hi + i), lane_load<T>(lo + i)},
                                      lane_load<T>(close + i)),
                       out + i);
    });
    if (!all)
      for (int64_t i = 0; i < n; ++i)
        if (!valid[i]) out[i] = kNaN;
  }
};

}  // namespace
}  // namespace kr::ta::KR_NS
