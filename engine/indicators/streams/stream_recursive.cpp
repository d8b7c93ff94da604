// Recursive streams in kr::DoubleDouble ticks: RSI (kind 7), MACD (8), ATR (10), ADX (11) and the
// Keltner channel (12).
#include "indicators/streams/stream_kinds.h"
#include "indicators/streams/stream_math.h"

namespace krind::KR_NS {

// ---- RSI -------------------------------------------------------------------------------------

void init_rsi(IndicatorStreamState* s) {
  // The loop below writes only the constants, so update_rsi depends on count and the two sums
  // being zero when a record first reaches it.
  auto* r = static_cast<RsiStreamSeries*>(s->series);
  const int32_t w = s->ip[0];
  const double wd = static_cast<double>(w);
  // beta is its own quotient instead of 1 - alpha: for w = 14 the pair is 1/14 and 13/14, each
  // formed straight from whole numbers.
  const kr::DoubleDouble alpha = quotient(1.0, wd), beta = quotient(wd - 1.0, wd);
  for (int64_t i = 0; i < s->nseries; ++i) {
    r[i].alpha = alpha;
    r[i].beta = beta;
    r[i].w = w;
  }
}

// The first close is only remembered, the next w changes are summed, and change w turns the sums
// into plain means. From then on each average is beta * old + alpha * new. With w = 14 the first
// 14 bars give NaN and the fifteenth gives the first value.
void update_rsi(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<RsiStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  for (int64_t i = 0; i < n; ++i) {
    RsiStreamSeries& q = r[i];
    const double x = static_cast<double>(b.close[i]);
    // c is the number of bars taken before this one, which makes it both this bar's zero-based
    // index and the number of changes seen, this one included.
    const int64_t c = q.count;
    if (c == 0) {
      q.prev_close = x;
      q.count = 1;
      out[i] = kNaN;
      continue;
    }
    const double d = x - q.prev_close;
    q.prev_close = x;
    const double gain = d > 0.0 ? d : 0.0;
    const double loss = d < 0.0 ? -d : 0.0;
    q.count = c + 1;
    // Seeding covers changes 1 to w. For w = 3 and closes 10, 12, 11, 14 the gains sum to 5 and
    // the losses to 1, so the averages start at 5/3 and 1/3.
    if (c <= q.w) {
      q.gain_sum = q.gain_sum + gain;
      q.loss_sum = q.loss_sum + loss;
      if (c < q.w) {
        out[i] = kNaN;
        continue;
      }
      // Ticks are whole numbers, so a plain double sum stays exact below 2^53; only the division
      // needs the extra precision.
      q.avg_gain = dd_div_d(kr::DoubleDouble{q.gain_sum, 0.0}, static_cast<double>(q.w));
      q.avg_loss = dd_div_d(kr::DoubleDouble{q.loss_sum, 0.0}, static_cast<double>(q.w));
    } else {
      q.avg_gain = dd_add(dd_mul(q.beta, q.avg_gain), dd_mul_d(q.alpha, gain));
      q.avg_loss = dd_add(dd_mul(q.beta, q.avg_loss), dd_mul_d(q.alpha, loss));
    }
    const kr::DoubleDouble den = dd_add(q.avg_gain, q.avg_loss);
    // Both averages are non-negative, so a zero sum means that no price change has been seen; the
    // result is then 0 instead of a division by zero.
    out[i] = den.hi == 0.0 ? 0.0 : percent_ratio(q.avg_gain, den);
  }
}

// ---- MACD ------------------------------------------------------------------------------------

void init_macd(IndicatorStreamState* s) {
  auto* r = static_cast<MacdStreamSeries*>(s->series);
  const int32_t a = s->ip[0], b = s->ip[1];
  // The two lengths may come in either order: 26 and 12 still give fast 12 and slow 26.
  // update_macd needs fast <= slow, or its start bar for the fast sum would be negative.
  const int32_t fast = a < b ? a : b, slow = a < b ? b : a, sig = s->ip[2];
  auto alpha = [](int32_t w) { return quotient(2.0, static_cast<double>(w) + 1.0); };
  auto beta = [](int32_t w) { return quotient(static_cast<double>(w) - 1.0, static_cast<double>(w) + 1.0); };
  // The template starts zeroed, so copying it also resets count, the sums and the averages of each
  // series.
  MacdStreamSeries t{};
  t.alpha_fast = alpha(fast);
  t.alpha_slow = alpha(slow);
  t.alpha_signal = alpha(sig);
  t.beta_fast = beta(fast);
  t.beta_slow = beta(slow);
  t.beta_signal = beta(sig);
  t.fast_w = fast;
  t.slow_w = slow;
  t.signal_w = sig;
  for (int64_t i = 0; i < s->nseries; ++i) r[i] = t;
}

// out holds three blocks of n values: the line, its signal, then their difference. All three stay
// NaN until the signal exists, although the line itself is known earlier.
void update_macd(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<MacdStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  const kr::DoubleDouble rs = s->inverse_scale;
  for (int64_t i = 0; i < n; ++i) {
    MacdStreamSeries& q = r[i];
    const double x = static_cast<double>(b.close[i]);
    const int64_t c = q.count;
    q.count = c + 1;
    // For lengths 12, 26 and 9, first is 25 and k is 33: the line starts at bar 25, and the signal
    // is seeded with the nine line values of bars 25 to 33.
    const int64_t first = q.slow_w - 1;
    const int64_t k = static_cast<int64_t>(q.slow_w) + q.signal_w - 2;
    if (c < first) {
      q.slow_sum = q.slow_sum + x;
      // The fast sum starts late so that both averages are seeded on the same bar: with 12 and 26
      // it takes bars 14 to 25, exactly twelve closes.
      if (c >= q.slow_w - q.fast_w) q.fast_sum = q.fast_sum + x;
      out[i] = out[n + i] = out[2 * n + i] = kNaN;
      continue;
    }
    if (c == first) {
      q.slow_sum = q.slow_sum + x;
      q.fast_sum = q.fast_sum + x;
      q.slow_ema = dd_div_d(kr::DoubleDouble{q.slow_sum, 0.0}, static_cast<double>(q.slow_w));
      q.fast_ema = dd_div_d(kr::DoubleDouble{q.fast_sum, 0.0}, static_cast<double>(q.fast_w));
    } else {
      q.fast_ema = dd_add(dd_mul(q.beta_fast, q.fast_ema), dd_mul_d(q.alpha_fast, x));
      q.slow_ema = dd_add(dd_mul(q.beta_slow, q.slow_ema), dd_mul_d(q.alpha_slow, x));
    }
    const kr::DoubleDouble m = dd_sub(q.fast_ema, q.slow_ema);
    if (c <= k) {
      // Line values have fractions, unlike ticks, so their sum is kept in double-double.
      q.signal_sum = dd_add(q.signal_sum, m);
      if (c < k) {
        out[i] = out[n + i] = out[2 * n + i] = kNaN;
        continue;
      }
      q.signal = dd_div_d(q.signal_sum, static_cast<double>(q.signal_w));
    } else {
      q.signal = dd_add(dd_mul(q.beta_signal, q.signal), dd_mul(q.alpha_signal, m));
    }
    out[i] = to_price(m, rs);
    out[n + i] = to_price(q.signal, rs);
    // The difference is taken before rounding to a price, so it can differ in the last digit from
    // subtracting the two written outputs.
    out[2 * n + i] = to_price(dd_sub(m, q.signal), rs);
  }
}

// ---- ATR and the Keltner channel ----------------------------------------------------------------

namespace {

// Builds the zeroed starting record that the ATR stream and the range half of the Keltner channel
// share.
AtrStreamSeries atr_record(int32_t w) {
  AtrStreamSeries a{};
  const double wd = static_cast<double>(w);
  a.alpha = quotient(1.0, wd);
  a.beta = quotient(wd - 1.0, wd);
  a.w = w;
  return a;
}

// One bar of an ATR record; true when it has a value.
[[gnu::always_inline]] inline bool atr_step(AtrStreamSeries& q, double high, double low, double close) {
  // A true range needs an earlier close, so bar 0 only stores one. Ranges 1 to w are averaged, and
  // the first value appears at bar index w, for example 14 for w = 14.
  const int64_t c = q.count;
  if (c == 0) {
    q.prev_close = close;
    q.count = 1;
    return false;
  }
  // The range must be taken before prev_close is overwritten, or the bar would be measured against
  // its own close.
  const double t = true_range(high, low, q.prev_close);
  q.prev_close = close;
  q.count = c + 1;
  if (c <= q.w) {
    q.tr_sum = q.tr_sum + t;
    if (c < q.w) return false;
    q.value = dd_div_d(kr::DoubleDouble{q.tr_sum, 0.0}, static_cast<double>(q.w));
  } else {
    q.value = dd_add(dd_mul(q.beta, q.value), dd_mul_d(q.alpha, t));
  }
  return true;
}

// For w = 1 alpha is 1 and beta is 0, so the average simply follows the close.
EmaStreamSeries ema_record(int32_t w) {
  EmaStreamSeries e{};
  e.alpha = quotient(2.0, static_cast<double>(w) + 1.0);
  e.beta = quotient(static_cast<double>(w) - 1.0, static_cast<double>(w) + 1.0);
  e.w = w;
  return e;
}

}  // namespace

void init_atr(IndicatorStreamState* s) {
  auto* r = static_cast<AtrStreamSeries*>(s->series);
  const AtrStreamSeries t = atr_record(s->ip[0]);
  for (int64_t i = 0; i < s->nseries; ++i) r[i] = t;
}

void update_atr(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<AtrStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  const kr::DoubleDouble rs = s->inverse_scale;
  for (int64_t i = 0; i < n; ++i) {
    const bool has = atr_step(r[i], static_cast<double>(b.high[i]), static_cast<double>(b.low[i]),
                              static_cast<double>(b.close[i]));
    // The record's value is meaningful only once atr_step returns true; before that it is still
    // the starting zero.
    out[i] = has ? to_price(r[i].value, rs) : kNaN;
  }
}

void init_keltner(IndicatorStreamState* s) {
  auto* e = static_cast<EmaStreamSeries*>(s->series);
  auto* a = static_cast<AtrStreamSeries*>(s->series2);
  // The average and the range have separate lengths, held in two arrays that share the series
  // index.
  const EmaStreamSeries te = ema_record(s->ip[0]);
  const AtrStreamSeries ta = atr_record(s->ip[1]);
  for (int64_t i = 0; i < s->nseries; ++i) {
    e[i] = te;
    a[i] = ta;
  }
}

void update_keltner(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* er = static_cast<EmaStreamSeries*>(s->series);
  auto* ar = static_cast<AtrStreamSeries*>(s->series2);
  const int64_t n = s->nseries;
  const double mult = s->dp[0];
  const kr::DoubleDouble rs = s->inverse_scale;
  for (int64_t i = 0; i < n; ++i) {
    EmaStreamSeries& e = er[i];
    const double x = static_cast<double>(b.close[i]);
    bool ema_ready;
    // The count is raised before the test here, so the average is ready at bar w - 1, one bar
    // sooner than an ATR of equal length. Lengths 20 and 10 give the first output at bar 19,
    // lengths 20 and 20 at bar 20.
    if (e.count < e.w) {
      e.seed_sum = e.seed_sum + x;
      e.count = e.count + 1;
      ema_ready = e.count == e.w;
      if (ema_ready) e.value = dd_div_d(kr::DoubleDouble{e.seed_sum, 0.0}, static_cast<double>(e.w));
    } else {
      e.count = e.count + 1;
      e.value = dd_add(dd_mul(e.beta, e.value), dd_mul_d(e.alpha, x));
      ema_ready = true;
    }
    // This has to run on every bar, even while the average is still seeding; skipping it would
    // lose true ranges and leave a stale previous close.
    const bool atr_ready = atr_step(ar[i], static_cast<double>(b.high[i]), static_cast<double>(b.low[i]), x);
    if (!(ema_ready && atr_ready)) {
      out[i] = out[n + i] = out[2 * n + i] = kNaN;
      continue;
    }
    const kr::DoubleDouble band = dd_mul_d(ar[i].value, mult);
    // The multiplier is the caller's double: a NaN there is written canonical.
    out[i] = kr::canonical(to_price(dd_add(e.value, band), rs));
    out[n + i] = to_price(e.value, rs);
    out[2 * n + i] = kr::canonical(to_price(dd_sub(e.value, band), rs));
  }
}

// ---- ADX -------------------------------------------------------------------------------------

void init_adx(IndicatorStreamState* s) {
  auto* r = static_cast<AdxStreamSeries*>(s->series);
  const int32_t w = s->ip[0];
  const double wd = static_cast<double>(w);
  AdxStreamSeries t{};
  t.inv_w = quotient(1.0, wd);
  t.beta = quotient(wd - 1.0, wd);
  t.w = w;
  t.parts = 3;
  for (int64_t i = 0; i < s->nseries; ++i) r[i] = t;
}

// out holds the ADX first, then the plus and minus indicators. The indicators start at bar w and
// the ADX at bar 2w - 1, so for a while only the first block is NaN.
void update_adx(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<AdxStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  for (int64_t i = 0; i < n; ++i) {
    AdxStreamSeries& q = r[i];
    const double high = static_cast<double>(b.high[i]), low = static_cast<double>(b.low[i]),
                 close = static_cast<double>(b.close[i]);
    const int64_t c = q.count;
    if (c == 0) {
      q.prev_high = high;
      q.prev_low = low;
      q.prev_close = close;
      q.count = 1;
      out[i] = out[n + i] = out[2 * n + i] = kNaN;
      continue;
    }
    // Only the larger positive move counts. From high 100 and low 90 to 105 and 87, up is 5 and
    // down is 3, so pdm is 5 and mdm 0; equal moves leave both at 0.
    const double up = high - q.prev_high, down = q.prev_low - low;
    double pdm = 0.0, mdm = 0.0;
    if (down > 0.0 && down > up) {
      mdm = down;
    } else if (up > 0.0 && up > down) {
      pdm = up;
    }
    const double t = true_range(high, low, q.prev_close);
    q.prev_high = high;
    q.prev_low = low;
    q.prev_close = close;
    q.count = c + 1;
    // Only w - 1 moves are summed plainly; bar w already goes through the decay step below.
    if (c < q.w) {
      q.plus_dm = dd_add(q.plus_dm, kr::DoubleDouble{pdm, 0.0});
      q.minus_dm = dd_add(q.minus_dm, kr::DoubleDouble{mdm, 0.0});
      q.tr = dd_add(q.tr, kr::DoubleDouble{t, 0.0});
      out[i] = out[n + i] = out[2 * n + i] = kNaN;
      continue;
    }
    // These are running sums, not averages: each step drops 1/w of the old sum and adds the new
    // move in full. The common scale cancels in the ratios.
    q.minus_dm = dd_add(dd_mul(q.beta, q.minus_dm), kr::DoubleDouble{mdm, 0.0});
    q.plus_dm = dd_add(dd_mul(q.beta, q.plus_dm), kr::DoubleDouble{pdm, 0.0});
    q.tr = dd_add(dd_mul(q.beta, q.tr), kr::DoubleDouble{t, 0.0});
    if (q.tr.hi == 0.0) {
      out[n + i] = 0.0;
      out[2 * n + i] = 0.0;
    } else {
      out[n + i] = percent_ratio(q.plus_dm, q.tr);
      out[2 * n + i] = percent_ratio(q.minus_dm, q.tr);
    }
    const kr::DoubleDouble sum = dd_add(q.plus_dm, q.minus_dm);
    kr::DoubleDouble gap = dd_sub(q.minus_dm, q.plus_dm);
    // Both words change sign together, since the value is their sum.
    if (gap.hi < 0.0) gap = kr::DoubleDouble{-gap.hi, -gap.lo};
    // Without any range or directional movement there is no dx. Such a bar adds nothing while
    // seeding and later leaves the ADX as it was.
    const bool defined = q.tr.hi != 0.0 && sum.hi != 0.0;
    const kr::DoubleDouble dx = defined ? percent_ratio_dd(gap, sum) : kr::DoubleDouble{0.0, 0.0};
    // For w = 14 the bound is 27: bars 14 to 27 supply the fourteen dx values behind the first
    // ADX.
    const int64_t bound = 2 * static_cast<int64_t>(q.w) - 1;
    if (c <= bound) {
      if (defined) q.dx_sum = dd_add(q.dx_sum, dx);
      if (c < bound) {
        out[i] = kNaN;
        continue;
      }
      q.adx = dd_mul(q.dx_sum, q.inv_w);
    } else if (defined) {
      q.adx = dd_add(dd_mul(q.beta, q.adx), dd_mul(q.inv_w, dx));
    }
    out[i] = q.adx.hi + q.adx.lo;
  }
}

}  // namespace krind::KR_NS
