#!/usr/bin/env python3
"""300-bit recomputation of the cycle entries' stated steps (the Hilbert-transform measures, MAMA,
MSW and the Swiss Army Knife filters) on fixed tick series; prints the rows of
tests/ta/cyclic/cyclic_reference.inc.

Every quantity is an mpmath number at 300 bits; the constants are the exact decimals (0.0962,
2.415, ...) and pi itself, so the values differ from the engine's double-double steps only far
below the last bit of a double. Usage: python3 tools/ta_cyclic_reference.py > tests/ta/cyclic/cyclic_reference.inc
"""
from fractions import Fraction

import mpmath
from mpmath import mp, mpf

mp.prec = 300
PI = mp.pi


def series(n, seed):
    """A random walk plus a triangle wave of period 20 (the tests build the same ticks)."""
    s, x, out = seed, 100000, []
    for t in range(n):
        s = (s * 6364136223846793005 + 1442695040888963407) % 2**64
        x += (s >> 33) % 401 - 200
        out.append(x + 100 * abs((t % 20) - 10))
    return out


def dec(text):
    f = Fraction(text)
    return mpf(f.numerator) / f.denominator


C = dict(outer=dec("0.0962"), inner=dec("0.5769"), gain=dec("0.075"), offset=dec("0.54"),
         new=dec("0.2"), old=dec("0.8"), grow=dec("1.5"), shrink=dec("0.67"),
         snew=dec("0.33"), sold=dec("0.67"), band=dec("0.015"))


class Hilbert:
    def __init__(self, warmup):
        self.count, self.warmup = 0, warmup
        self.price = [mpf(0)] * 4
        self.rings = {k: [mpf(0)] * 7 for k in ("smooth", "detr", "i1", "q1")}
        self.pos = 6
        self.i2 = self.q2 = self.re = self.im = mpf(0)
        self.period = self.sp = mpf(0)
        self.smooth = self.i1 = self.q1 = mpf(0)
        self.ready = False

    def back(self, k):
        return (self.pos + 7 - k) % 7

    def h(self, ring, adj):
        r = self.rings[ring]
        b = self.back
        return (C["outer"] * (r[b(0)] - r[b(6)]) + C["inner"] * (r[b(2)] - r[b(4)])) * adj

    def update(self, price):
        self.ready = False
        self.price = [price] + self.price[:3]
        c0 = self.count
        self.count += 1
        if c0 < self.warmup:
            return
        self.ready = True
        self.pos = (self.pos + 1) % 7
        p = self.price
        self.smooth = (4 * p[0] + 3 * p[1] + 2 * p[2] + p[3]) / 10
        self.rings["smooth"][self.pos] = self.smooth
        adj = C["gain"] * self.period + C["offset"]
        self.rings["detr"][self.pos] = self.h("smooth", adj)
        q1 = self.h("detr", adj)
        i1 = self.rings["detr"][self.back(3)]
        self.q1, self.i1 = q1, i1
        self.rings["i1"][self.pos] = i1
        self.rings["q1"][self.pos] = q1
        ji, jq = self.h("i1", adj), self.h("q1", adj)
        i2p, q2p = self.i2, self.q2
        i2 = C["new"] * (i1 - jq) + C["old"] * i2p
        q2 = C["new"] * (q1 + ji) + C["old"] * q2p
        self.re = C["new"] * (i2 * i2p + q2 * q2p) + C["old"] * self.re
        self.im = C["new"] * (i2 * q2p - q2 * i2p) + C["old"] * self.im
        self.i2, self.q2 = i2, q2
        prev = self.period
        period = prev
        if self.im != 0 and self.re != 0:
            period = 2 * PI / mpmath.atan(self.im / self.re)
        period = min(period, C["grow"] * prev)
        period = max(period, C["shrink"] * prev)
        period = min(max(period, mpf(6)), mpf(50))
        self.period = C["new"] * period + C["old"] * prev
        self.sp = C["snew"] * self.period + C["sold"] * self.sp


class Phase:
    def __init__(self):
        self.core = Hilbert(37)
        self.sh, self.ph = [mpf(0)] * 50, [mpf(0)] * 50
        self.itrend = [mpf(0)] * 4
        self.phase = self.prev_phase = mpf(0)
        self.sine = self.lead = self.prev_sine = self.prev_lead = mpf(0)
        self.trendline = mpf(0)
        self.days = 0
        self.trend = 1

    def update(self, price):
        self.ph = [price] + self.ph[:49]
        self.core.update(price)
        if not self.core.ready:
            return
        self.sh = [self.core.smooth] + self.sh[:49]
        sp = self.core.sp
        big = int(mpmath.floor(sp + mpf(1) / 2))
        n = min(big, 50)
        real = imag = mpf(0)
        self.prev_phase = self.phase
        if big >= 1:
            if big == 1:
                imag = self.sh[0]
            else:
                for k in range(1, n):
                    d = self.sh[k] - self.sh[0]
                    real += mpmath.sin(2 * PI * k / n) * d
                    imag += mpmath.cos(2 * PI * k / n) * d
            if imag != 0:
                self.phase = mpmath.atan(real / imag) * 180 / PI
            elif real < 0:
                self.phase -= 90
            elif real > 0:
                self.phase += 90
        phase = self.phase + 90 + 360 / sp
        if imag < 0:
            phase += 180
        if phase > 315:
            phase -= 360
        self.phase = phase
        self.prev_sine, self.prev_lead = self.sine, self.lead
        self.sine = mpmath.sin(phase * PI / 180)
        self.lead = mpmath.sin((phase + 45) * PI / 180)
        w = price
        if big >= 1:
            w = sum(self.ph[i] for i in range(n - 1, -1, -1)) / n
        self.itrend = [w] + self.itrend[:3]
        t = self.itrend
        self.trendline = (4 * t[0] + 3 * t[1] + 2 * t[2] + t[3]) / 10
        crossed = (self.sine > self.lead and self.prev_sine <= self.prev_lead) or \
                  (self.sine < self.lead and self.prev_sine >= self.prev_lead)
        if crossed:
            self.days, trend = 1, 0
        else:
            self.days, trend = self.days + 1, 1
        if self.days < sp / 2:
            trend = 0
        dp, q = phase - self.prev_phase, 360 / sp
        if C["shrink"] * q < dp < C["grow"] * q:
            trend = 0
        if self.trendline != 0 and abs(self.core.smooth - self.trendline) >= C["band"] * abs(self.trendline):
            trend = 1
        self.trend = trend


def run_ht(xs, what, scale):
    rows = []
    if what in ("HT_DCPERIOD", "HT_PHASOR"):
        h = Hilbert(12)
        for x in xs:
            h.update(mpf(x))
            if what == "HT_DCPERIOD":
                rows.append([h.sp] if h.ready else None)
            else:
                rows.append([h.i1 / scale, h.q1 / scale] if h.ready else None)
        return rows
    s = Phase()
    for x in xs:
        s.update(mpf(x))
        if not s.core.ready:
            rows.append(None)
        elif what == "HT_DCPHASE":
            rows.append([s.phase])
        elif what == "HT_SINE":
            rows.append([s.sine, s.lead])
        elif what == "HT_TRENDMODE":
            rows.append([mpf(s.trend)])
        else:
            rows.append([s.trendline / scale])
    return rows


def run_mama(xs, fast, slow, scale):
    h = Hilbert(12)
    phase = mama = fama = mpf(0)
    rows = []
    for x in xs:
        price = mpf(x)
        h.update(price)
        if not h.ready:
            rows.append(None)
            continue
        prev = phase
        if h.i1 != 0:
            phase = mpmath.atan(h.q1 / h.i1) * 180 / PI
        delta = max(prev - phase, mpf(1))
        alpha = max(fast / delta, slow)
        mama = alpha * price + (1 - alpha) * mama
        fama = alpha / 2 * mama + (1 - alpha / 2) * fama
        rows.append([mama / scale, fama / scale])
    return rows


def run_msw(xs, n):
    rows = []
    for t in range(len(xs)):
        if t + 1 < n:
            rows.append(None)
            continue
        window = [mpf(xs[t - k]) for k in range(n)]  # x_k: k bars back
        re = sum(mpmath.cos(2 * PI * k / n) * window[k] for k in range(n))
        im = sum(mpmath.sin(2 * PI * k / n) * window[k] for k in range(n))
        if n == 1:
            re, im = window[0], mpf(0)
        m = mpmath.sqrt(re * re + im * im)
        if m == 0:
            rows.append([mpf(1), 1 / mpmath.sqrt(2)])
        else:
            rows.append([re / m, (re - im) / (m * mpmath.sqrt(2))])
    return rows


def run_swak(xs, kind, n, delta, scale):
    w = 2 * PI / n
    c, s = mpmath.cos(w), mpmath.sin(w)
    beta = dec("2.415") * (1 - c)
    alpha = mpmath.sqrt(beta * beta + 2 * beta) - beta
    b0, b1, b2, a1, a2 = mpf(1), mpf(0), mpf(0), mpf(0), mpf(0)
    if kind == 0:
        a = (c + s - 1) / c
        c0, b1, a1 = 1 - a / 2, mpf(-1), 1 - a
    elif kind == 2:
        g = 1 / mpmath.cos(2 * w * delta)
        sb = g - mpmath.sqrt(g * g - 1)
        c0, b2, a1, a2 = (1 - sb) / 2, mpf(-1), c * (1 + sb), -sb
    else:
        c0 = {1: (1 - alpha / 2) ** 2, 3: alpha * alpha / 4, 4: alpha * alpha}[kind]
        b1, b2 = {1: (-2, 1), 3: (2, 1), 4: (0, 0)}[kind]
        a1, a2 = 2 * (1 - alpha), -(1 - alpha) ** 2
    rows = []
    for t, tick in enumerate(xs):
        x = mpf(tick)
        if t == 0:
            x1 = x2 = x
            y1 = y2 = x if kind in (3, 4) else mpf(0)
        y = c0 * (b0 * x + b1 * x1 + b2 * x2) + a1 * y1 + a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        rows.append([y / scale])
    return rows


def to_double(v):
    """The double nearest v (ties to even)."""
    return mpmath.libmp.to_float(mpf(v)._mpf_, False, mpmath.libmp.round_nearest)


def emit(name, params, scale, nbar, seed, rows):
    print(f'{{"{name}", {{{", ".join(params)}}}, {scale}, {nbar}, {seed}ull, {{')
    for t, r in enumerate(rows):
        if r is None:
            continue
        vals = ", ".join(to_double(v).hex() for v in r)
        print(f"  {{{t}, {{{vals}}}}},")
    print("}},")


def main():
    print("// Generated by tools/ta_cyclic_reference.py; do not edit.")
    print("// {entry, {params as numerator/denominator pairs}, scale, nbar, series seed,")
    print("//  {{bar, {outputs}}...}}: a 300-bit recomputation of the stated steps, rounded once.")
    ht_n, ht_seed = 140, 7
    xs = series(ht_n, ht_seed)
    for name in ("HT_DCPERIOD", "HT_PHASOR", "HT_DCPHASE", "HT_SINE", "HT_TRENDMODE", "HT_TRENDLINE"):
        scale = 100 if name in ("HT_PHASOR", "HT_TRENDLINE") else 1
        emit(name, [], scale, ht_n, ht_seed, run_ht(xs, name, scale))
    for fast, slow, scale in ((("1", "2"), ("1", "20"), 100), (("3", "10"), ("1", "20"), 1), (("1", "100"), ("1", "5"), 1)):
        f = mpf(int(fast[0])) / int(fast[1])
        s = mpf(int(slow[0])) / int(slow[1])
        emit("MAMA", [f"{{{fast[0]}, {fast[1]}}}", f"{{{slow[0]}, {slow[1]}}}"], scale, ht_n, ht_seed,
             run_mama(xs, f, s, scale))
    n, seed = 60, 11
    xs = series(n, seed)
    for period in (1, 2, 5, 7, 12):
        emit("MSW", [f"{{{period}, 1}}"], 1, n, seed, run_msw(xs, period))
    for name, kind, period, delta in (("SWAK_HP", 0, 20, None), ("SWAK_HP", 0, 7, None), ("SWAK_2PHP", 1, 20, None),
                                      ("SWAK_BP", 2, 20, ("1", "10")), ("SWAK_BP", 2, 9, ("1", "1")),
                                      ("SWAK_BUTTER", 3, 20, None), ("SWAK_GAUSS", 4, 20, None),
                                      ("SWAK_GAUSS", 4, 3, None)):
        params = [f"{{{period}, 1}}"]
        d = None
        if delta is not None:
            params.append(f"{{{delta[0]}, {delta[1]}}}")
            d = mpf(int(delta[0])) / int(delta[1])
        emit(name, params, 100, n, seed, run_swak(xs, kind, period, d, 100))


if __name__ == "__main__":
    main()
