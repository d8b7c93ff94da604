// The Hilbert-transform core and its dominant-cycle phase layer.
#include "ta/cores/cycle_cores.h"

#include <cmath>
#include <cstring>

#include "ta/cores/ma_records.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {

namespace {

KR_DD_INLINE DoubleDouble dd(double x) { return DoubleDouble{x, 0.0}; }

// Adding 7 before the remainder keeps the dividend from going negative: pos 1 and k 3 give slot 5.
KR_DD_INLINE int32_t back(int32_t pos, int32_t k) { return (pos + 7 - k) % 7; }

// (0.0962 (r0 - r6) + 0.5769 (r2 - r4)) adj over a ring, r_k k steps back.
KR_DD_INLINE DoubleDouble transform(const HilbertConstants& c, const DoubleDouble* r, int32_t pos, DoubleDouble adj) {
  const DoubleDouble a = dd_mul(c.outer_coef, dd_sub(r[back(pos, 0)], r[back(pos, 6)]));
  const DoubleDouble b = dd_mul(c.inner_coef, dd_sub(r[back(pos, 2)], r[back(pos, 4)]));
  return dd_mul(dd_add(a, b), adj);
}

// (4 p0 + 3 p1 + 2 p2 + p3) / 10.
KR_DD_INLINE DoubleDouble weighted4(const DoubleDouble* p) {
  DoubleDouble s = dd_add(dd_mul_d(p[0], 4.0), dd_mul_d(p[1], 3.0));
  s = dd_add(s, dd_mul_d(p[2], 2.0));
  s = dd_add(s, p[3]);
  return dd_div_d(s, 10.0);
}

}  // namespace

// Shifts the price in, and once the warm-up is over runs one transform step through the four rings
// and updates the period. During warm-up it returns the initial zero and leaves ready at 0, which
// is how hilbert_phase_step knows to stop.
DoubleDouble hilbert_update(HilbertState* s, DoubleDouble price) noexcept {
  s->ready = 0;
  s->price[3] = s->price[2];
  s->price[2] = s->price[1];
  s->price[1] = s->price[0];
  s->price[0] = price;
  const int64_t c0 = s->count;
  s->count = c0 + 1;
  // c0 counts the prices before this one, so with a warm-up of 12 the thirteenth price is the
  // first to be transformed.
  if (c0 < s->warmup) return s->smooth_period;
  const HilbertConstants& c = hilbert_constants();
  s->ready = 1;
  const int32_t pos = (s->ring_pos + 1) % 7;
  s->ring_pos = pos;

  s->smooth = weighted4(s->price);
  // Each ring gets its newest entry before transform reads it, because r0 is the slot at pos. That
  // fixes the order smooth, detrender, then i1 and q1.
  s->smooth_ring[pos] = s->smooth;
  // Uses the period of the previous step, as this step's is not known yet; on the first transform
  // it is 0 and adj is just 0.54.
  const DoubleDouble adj = dd_add(dd_mul(c.period_gain, s->period), c.period_offset);
  s->detrender_ring[pos] = transform(c, s->smooth_ring, pos, adj);
  const DoubleDouble q1 = transform(c, s->detrender_ring, pos, adj);
  // The seven-entry transform is centred three steps back, so the detrender delayed by three lines
  // up in time with q1.
  const DoubleDouble i1 = s->detrender_ring[back(pos, 3)];
  s->q1 = q1;
  s->i1 = i1;
  s->i1_ring[pos] = i1;
  s->q1_ring[pos] = q1;
  const DoubleDouble ji = transform(c, s->i1_ring, pos, adj);
  const DoubleDouble jq = transform(c, s->q1_ring, pos, adj);

  // The products below pair the new i2 and q2 with the previous ones, so the old values are held
  // until both sums are formed.
  const DoubleDouble i2p = s->i2, q2p = s->q2;
  const DoubleDouble i2 = dd_add(dd_mul(c.new_weight, dd_sub(i1, jq)), dd_mul(c.old_weight, i2p));
  const DoubleDouble q2 = dd_add(dd_mul(c.new_weight, dd_add(q1, ji)), dd_mul(c.old_weight, q2p));
  const DoubleDouble re =
      dd_add(dd_mul(c.new_weight, dd_add(dd_mul(i2, i2p), dd_mul(q2, q2p))), dd_mul(c.old_weight, s->re));
  const DoubleDouble im =
      dd_add(dd_mul(c.new_weight, dd_sub(dd_mul(i2, q2p), dd_mul(q2, i2p))), dd_mul(c.old_weight, s->im));
  s->i2 = i2;
  s->q2 = q2;
  s->re = re;
  s->im = im;

  const DoubleDouble prev = s->period;
  DoubleDouble period = prev;
  // A zero re would divide by zero, and a zero im would give an arctangent of zero to divide by;
  // in either case the previous period stands.
  if (im.hi != 0.0 && re.hi != 0.0) period = dd_div(c.two_pi, dd_atan(dd_div(im, re)));
  // The limits relative to the previous period come first and the fixed range 6 to 50 last, so the
  // fixed range wins. On the first transform prev is 0, the value is raised to 6, and the stored
  // period is 0.2 * 6 = 1.2, so the smoothed result can lie below 6 early on.
  const DoubleDouble grown = dd_mul(c.max_growth, prev);
  if (dd_greater(period, grown)) period = grown;
  const DoubleDouble shrunk = dd_mul(c.min_shrink, prev);
  if (dd_less(period, shrunk)) period = shrunk;
  if (dd_less(period, dd(6.0))) {
    period = dd(6.0);
  } else if (dd_greater(period, dd(50.0))) {
    period = dd(50.0);
  }
  period = dd_add(dd_mul(c.new_weight, period), dd_mul(c.old_weight, prev));
  s->period = period;
  s->smooth_period = dd_add(dd_mul(c.smooth_new, period), dd_mul(c.smooth_old, s->smooth_period));
  return s->smooth_period;
}

void hilbert_phase_update(HilbertPhaseState* s, DoubleDouble price) noexcept { hilbert_phase_step(s, price, 2); }

// parts selects how much is computed: 0 gives the trendline only, 1 adds the phase, 2 adds the
// sines and the trend mode. A state should keep one value throughout, since skipped parts do not
// advance their histories.
void hilbert_phase_step(HilbertPhaseState* s, DoubleDouble price, int32_t parts) noexcept {
  // Runs before the ready test so that the warm-up prices are already in the history when the
  // first trendline sums them.
  std::memmove(&s->price_hist[1], &s->price_hist[0], 49 * sizeof(DoubleDouble));
  s->price_hist[0] = price;
  s->count = s->count + 1;
  hilbert_update(&s->core, price);
  if (!s->core.ready) return;
  const HilbertConstants& c = hilbert_constants();
  if (parts >= 1) {
    std::memmove(&s->smooth_hist[1], &s->smooth_hist[0], 49 * sizeof(DoubleDouble));
    s->smooth_hist[0] = s->core.smooth;
  }
  const DoubleDouble sp = s->core.smooth_period;

  // P = floor(smooth_period + 0.5) of the exact value; a NaN counts as below 1.
  const DoubleDouble half = dd_add(sp, dd(0.5));
  double f = std::floor(half.hi);
  // When the leading part is whole, a negative trailing part puts the exact value just below it:
  // 20 with a tiny negative tail must give 19.
  if (f == half.hi && half.lo < 0.0) f -= 1.0;
  // 51 stands for anything above 50, and n then caps the window at the 50 entries the histories
  // and the table hold.
  const int32_t p = f >= 1.0 ? (f > 50.0 ? 51 : static_cast<int32_t>(f)) : 0;
  const int32_t n = p < 50 ? p : 50;

  DoubleDouble q{0.0, 0.0}, phase{0.0, 0.0};  // the phase layer's, read by the trend mode
  if (parts >= 1) {
    DoubleDouble real{0.0, 0.0}, imag{0.0, 0.0};
    s->prev_phase = s->phase;
    if (p >= 1) {
      const DoubleDouble s0 = s->smooth_hist[0];
      if (p == 1) {
        // For a single bar the sine is 0 and the cosine 1, so the sums reduce to the newest smooth
        // value.
        imag = s0;
      } else {
        const CycleSinCosTable& t = cycle_sincos_table();
        for (int32_t i = 1; i < n; ++i) {
          // Sines and cosines over a full cycle of two or more bars sum to zero, so taking s0 off
          // each value leaves the exact sums unchanged. It also makes the term for bar 0 vanish,
          // which is why the loop starts at 1.
          const DoubleDouble d = dd_sub(s->smooth_hist[i], s0);
          real = dd_add(real, dd_mul(t.sin[n][i], d));
          imag = dd_add(imag, dd_mul(t.cos[n][i], d));
        }
      }
      // With a zero imag there is no quotient, so the previous phase is moved a quarter turn by
      // the sign of real, or kept when both are zero.
      if (imag.hi != 0.0) {
        s->phase = dd_mul(dd_atan(dd_div(real, imag)), c.rad_to_deg);
      } else if (real.hi < 0.0) {
        s->phase = dd_sub(s->phase, dd(90.0));
      } else if (real.hi > 0.0) {
        s->phase = dd_add(s->phase, dd(90.0));
      }
    }
    // The degrees one bar covers at this period: 18 for a period of 20.
    q = dd_quotient(360.0, sp);  // read again by the trend test below
    phase = dd_add(s->phase, dd(90.0));
    phase = dd_add(phase, q);
    if (imag.hi < 0.0) phase = dd_add(phase, dd(180.0));
    // Wraps by one turn only: 320 becomes -40.
    if (dd_greater(phase, dd(315.0))) phase = dd_sub(phase, dd(360.0));
    s->phase = phase;

    if (parts >= 2) {
      s->prev_sine = s->sine;
      s->prev_lead_sine = s->lead_sine;
      s->sine = dd_sincos(dd_mul(phase, c.deg_to_rad)).s;
      s->lead_sine = dd_sincos(dd_mul(dd_add(phase, dd(45.0)), c.deg_to_rad)).s;
    }
  }

  DoubleDouble w = price;
  if (p >= 1) {
    // The prices are whole ticks below 2^46 with a zero trailing part, so every partial sum of
    // at most 50 is a whole number below 2^52, exact in one double in any order, and the
    // double-double sum of them is (that number, +0): the plain sum of the leading parts.
    double sum = 0.0;
    for (int32_t i = n - 1; i >= 0; --i) sum += s->price_hist[i].hi;
    w = dd_div_d(dd(sum), static_cast<double>(n));
  }
  // This history starts from zeros, so the first trendline is only 4/10 of the first average.
  s->itrend[3] = s->itrend[2];
  s->itrend[2] = s->itrend[1];
  s->itrend[1] = s->itrend[0];
  s->itrend[0] = w;
  s->trendline = weighted4(s->itrend);
  if (parts < 2) return;

  int32_t trend;
  // The two sines cross when their order is strict on this bar and was not the same on the bar
  // before; this restarts the day count.
  const bool crossed = (dd_greater(s->sine, s->lead_sine) && !dd_greater(s->prev_sine, s->prev_lead_sine)) ||
                       (dd_less(s->sine, s->lead_sine) && !dd_less(s->prev_sine, s->prev_lead_sine));
  if (crossed) {
    s->days_in_trend = 1;
    trend = 0;
  } else {
    s->days_in_trend = s->days_in_trend + 1;
    trend = 1;
  }
  // The tests from here on override one another, and the last that applies wins. With a period of
  // 20, days 1 to 9 after a crossing stay in cycle mode.
  if (dd_less(dd(static_cast<double>(s->days_in_trend)), dd_mul_d(sp, 0.5))) trend = 0;
  const DoubleDouble d = dd_sub(phase, s->prev_phase);
  // A phase advancing at about the rate of the period means a cycle: for a period of 20, more than
  // 12.06 and less than 27 degrees.
  if (dd_greater(d, dd_mul(c.min_shrink, q)) && dd_less(d, dd_mul(c.max_growth, q))) trend = 0;
  // Comes last so that a smooth price 1.5% or more away from the trendline forces trend mode
  // whatever the tests above chose.
  if (s->trendline.hi != 0.0 &&
      !dd_less(dd_abs(dd_sub(s->core.smooth, s->trendline)), dd_mul(c.trend_band, dd_abs(s->trendline))))
    trend = 1;
  s->trend = trend;
}

}  // namespace kr::ta::KR_NS
