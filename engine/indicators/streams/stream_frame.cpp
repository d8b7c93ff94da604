// The stream slots of one build: create a state, push one bar, release it.
#include "indicators/streams/stream_alloc.h"
#include "indicators/streams/stream_kinds.h"
#include "indicators/kernels.h"

namespace krind::KR_NS {

namespace {

// Works on a partly built state as well: blocks not yet allocated are still null from the
// zero-filled record, and both release functions ignore null. The state goes last because it holds
// the other pointers.
void release_blocks(IndicatorStreamState* s) {
  stream_release_records(s->series);
  stream_release_records(s->series2);
  stream_release(s->store1);
  stream_release(s->store2);
  stream_release(s->store3);
  stream_release_records(s);
}

}  // namespace

// Builds a state that the caller owns and must pass to indicator_stream_free. Returns null for an
// unknown kind or a failed allocation, with nothing left allocated.
IndicatorStreamState* indicator_stream_new(int32_t kind, int64_t nseries, int64_t scale, const int32_t* ip,
                                           const double* dp) {
  const int32_t zi[4] = {0, 0, 0, 0};
  StreamLayout layout;
  // Unknown kinds stop here, before any allocation. Null parameters are read as four zeros.
  if (!stream_layout(kind, ip != nullptr ? ip : zi, &layout)) return nullptr;
  // The state is a one-record block of its own, so release_blocks frees it like the series
  // records.
  auto* s = static_cast<IndicatorStreamState*>(stream_alloc_records(1, sizeof(IndicatorStreamState)));
  if (s == nullptr) return nullptr;
  s->kind = kind;
  s->nseries = nseries;
  // Groups of KR_LANES series, rounded up: 10 series in lanes of 4 make 3 groups. The count
  // depends on the build.
  s->ngroups = (nseries + KR_LANES - 1) / KR_LANES;
  s->scale = scale;
  // Kept as a double-double so that update_ema can turn ticks into prices by multiplying, without
  // a division per series.
  s->inverse_scale = kr::dd_quotient(1.0, kr::DoubleDouble{static_cast<double>(scale), 0.0});
  for (int k = 0; k < 4; ++k) {
    s->ip[k] = ip != nullptr ? ip[k] : 0;
    s->dp[k] = dp != nullptr ? dp[k] : 0.0;
  }
  s->series = stream_alloc_records(nseries, layout.record1);
  bool ok = s->series != nullptr;
  // Each step runs only if the ones before succeeded, and a size of 0 means the kind has no such
  // block, so its pointer stays null.
  if (ok && layout.record2 != 0) ok = (s->series2 = stream_alloc_records(nseries, layout.record2)) != nullptr;
  if (ok && layout.elem1 != 0) ok = (s->store1 = stream_alloc_store(nseries, layout.per1, layout.elem1)) != nullptr;
  if (ok && layout.elem2 != 0) ok = (s->store2 = stream_alloc_store(nseries, layout.per2, layout.elem2)) != nullptr;
  if (ok && layout.elem3 != 0) ok = (s->store3 = stream_alloc_store(nseries, layout.per3, layout.elem3)) != nullptr;
  if (!ok) {
    release_blocks(s);
    return nullptr;
  }
  // Must follow the allocations, because the init functions store pointers into the storage blocks
  // in the records. Counts and sums they leave alone start at zero.
  switch (kind) {
    case kStreamSma: init_sma(s); break;
    case kStreamEma: init_ema(s); break;
    case kStreamWma: init_wma(s); break;
    case kStreamRollingVar:
    case kStreamBbands:
    case kStreamZscore: init_moments(s); break;
    case kStreamRsi: init_rsi(s); break;
    case kStreamMacd: init_macd(s); break;
    case kStreamStoch: init_stoch(s); break;
    case kStreamAtr: init_atr(s); break;
    case kStreamAdx: init_adx(s); break;
    case kStreamKeltner: init_keltner(s); break;
    case kStreamDonchian: init_donchian(s); break;
    case kStreamObv: init_obv(s); break;
    case kStreamVwap: init_vwap(s); break;
    case kStreamCorrel: init_correl(s); break;
    case kStreamRvClose: init_rv_close(s); break;
    default: break;
  }
  return s;
}

// Pushes one bar into all series. Neither the state nor the columns are checked for null here;
// kr_indicators_stream_update tests the columns a kind needs before calling.
void indicator_stream_update(IndicatorStreamState* s, const int64_t* a, const int64_t* high, const int64_t* low,
                             const int64_t* close, const int64_t* volume, const int64_t* y, int32_t key,
                             double* out) {
  (void)a;
  // Borrows the caller's columns for this call only; the values that later bars need are copied
  // into the state.
  const StreamBar b{high, low, close, volume, y, key};
  // The grouping of kinds must match the switch in indicator_stream_new, since each update casts
  // the series block to the record type its init filled.
  switch (s->kind) {
    case kStreamSma: update_sma(s, b, out); break;
    case kStreamEma: update_ema(s, b, out); break;
    case kStreamWma: update_wma(s, b, out); break;
    case kStreamRollingVar:
    case kStreamBbands:
    case kStreamZscore: update_moments(s, b, out); break;
    case kStreamRsi: update_rsi(s, b, out); break;
    case kStreamMacd: update_macd(s, b, out); break;
    case kStreamStoch: update_stoch(s, b, out); break;
    case kStreamAtr: update_atr(s, b, out); break;
    case kStreamAdx: update_adx(s, b, out); break;
    case kStreamKeltner: update_keltner(s, b, out); break;
    case kStreamDonchian: update_donchian(s, b, out); break;
    case kStreamObv: update_obv(s, b, out); break;
    case kStreamVwap: update_vwap(s, b, out); break;
    case kStreamCorrel: update_correl(s, b, out); break;
    case kStreamRvClose: update_rv_close(s, b, out); break;
    default: break;
  }
}

void indicator_stream_free(IndicatorStreamState* s) {
  if (s == nullptr) return;
  release_blocks(s);
}

}  // namespace krind::KR_NS
