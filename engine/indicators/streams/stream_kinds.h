// Creation and update of each stream kind, defined once per build (kernel sources only).
#pragma once

#if !defined(KR_NS)
#error "stream_kinds.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cstdint>

#include "indicators/streams/stream_state.h"

namespace krind::KR_NS {

// The columns of one bar, one tick per series; columns a kind does not read may be null.
struct StreamBar {
  const int64_t* high;
  const int64_t* low;
  const int64_t* close;
  const int64_t* volume;
  const int64_t* y;
  int32_t key;
};

// init_*: fill every record of a state whose blocks are allocated (rings point into them).
// update_*: push one bar into every series and write output k of series i at
// out[k * nseries + i].
void init_sma(IndicatorStreamState* s);
void init_ema(IndicatorStreamState* s);
void init_wma(IndicatorStreamState* s);
void update_sma(IndicatorStreamState* s, const StreamBar& b, double* out);
void update_ema(IndicatorStreamState* s, const StreamBar& b, double* out);
void update_wma(IndicatorStreamState* s, const StreamBar& b, double* out);

void init_moments(IndicatorStreamState* s);
void update_moments(IndicatorStreamState* s, const StreamBar& b, double* out);  // kinds 4, 5, 6

void init_rsi(IndicatorStreamState* s);
void init_macd(IndicatorStreamState* s);
void update_rsi(IndicatorStreamState* s, const StreamBar& b, double* out);
void update_macd(IndicatorStreamState* s, const StreamBar& b, double* out);

void init_atr(IndicatorStreamState* s);
void init_adx(IndicatorStreamState* s);
void init_keltner(IndicatorStreamState* s);
void update_atr(IndicatorStreamState* s, const StreamBar& b, double* out);
void update_adx(IndicatorStreamState* s, const StreamBar& b, double* out);
void update_keltner(IndicatorStreamState* s, const StreamBar& b, double* out);

void init_stoch(IndicatorStreamState* s);
void init_donchian(IndicatorStreamState* s);
void update_stoch(IndicatorStreamState* s, const StreamBar& b, double* out);
void update_donchian(IndicatorStreamState* s, const StreamBar& b, double* out);

void init_obv(IndicatorStreamState* s);
void init_vwap(IndicatorStreamState* s);
void update_obv(IndicatorStreamState* s, const StreamBar& b, double* out);
void update_vwap(IndicatorStreamState* s, const StreamBar& b, double* out);

void init_correl(IndicatorStreamState* s);
void init_rv_close(IndicatorStreamState* s);
void update_correl(IndicatorStreamState* s, const StreamBar& b, double* out);
void update_rv_close(IndicatorStreamState* s, const StreamBar& b, double* out);

}  // namespace krind::KR_NS
