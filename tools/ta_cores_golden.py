#!/usr/bin/env python3
"""Golden vectors of the double-double moving-average recurrences (EMA, RMA, T3, VIDYA).

An independent model of the stated operation order: every double operation is Python's
correctly rounded float arithmetic and every fused multiply-add is rounded once from its exact
value with fractions.Fraction. The tick series come from a splitmix64 generator that the C++
test reproduces; for each core and series the model writes the number of valid outputs, a
64-bit FNV-1a hash over the bits (hi, lo) of every valid output, and a few sample outputs.

The same model runs the Hilbert-transform core (warm-up 12: smooth_period, I1 and Q1 of every
transform step) and MAMA on it (fast limit 1/2, slow limit 1/20: mama and fama of every valid
step), with the double-double arctangent of its stated steps (argument halvings, the odd series
to y^35/35, pi/2 in three parts).

Usage: python3 tools/ta_cores_golden.py > tests/ta/cores/golden_ma.inc
       python3 tools/ta_cores_golden.py cycle > tests/ta/cores/golden_cycle.inc
"""
import math
import struct
import sys
from fractions import Fraction

MASK = (1 << 64) - 1


def fma(a, b, c):
    exact = Fraction(a) * Fraction(b) + Fraction(c)
    if exact == 0:
        prod_neg = (math.copysign(1.0, a) * math.copysign(1.0, b)) < 0
        if a * b == 0 and c == 0 and prod_neg and math.copysign(1.0, c) < 0:
            return -0.0
        return 0.0
    return float(exact)  # int / int true division: correctly rounded


def two_sum(a, b):
    s = a + b
    bb = s - a
    e = (a - (s - bb)) + (b - bb)
    return (s, e)


def fast_two_sum(a, b):
    s = a + b
    e = b - (s - a)
    return (s, e)


def dd_add(x, y):
    s = two_sum(x[0], y[0])
    t = two_sum(x[1], y[1])
    e = s[1] + t[0]
    s = fast_two_sum(s[0], e)
    e = s[1] + t[1]
    return fast_two_sum(s[0], e)


def dd_neg(x):
    return (-x[0], -x[1])


def dd_sub(x, y):
    return dd_add(x, dd_neg(y))


def dd_mul_d(x, c):
    p = x[0] * c
    e = fma(x[0], c, -p)
    e = fma(c, x[1], e)
    return fast_two_sum(p, e)


def dd_mul(x, y):
    p = y[0] * x[0]
    e = fma(y[0], x[0], -p)
    e = fma(y[1], x[0], e)
    e = fma(y[0], x[1], e)
    return fast_two_sum(p, e)


def dd_div(x, y):
    q1 = x[0] / y[0]
    p = y[0] * q1
    e = fma(y[0], q1, -p)
    e = fma(y[1], q1, e)
    r = dd_sub(x, fast_two_sum(p, e))
    q2 = r[0] / y[0]
    p = y[0] * q2
    e = fma(y[0], q2, -p)
    e = fma(y[1], q2, e)
    r = dd_sub(r, fast_two_sum(p, e))
    q3 = r[0] / y[0]
    st = fast_two_sum(q1, q2)
    uv = two_sum(st[0], q3)
    v = st[1] + uv[1]
    return fast_two_sum(uv[0], v)


def dd_abs(x):
    return dd_neg(x) if (x[0] < 0 or (x[0] == 0 and x[1] < 0)) else x


ZERO = (0.0, 0.0)


def quot(a, b):
    return dd_div((float(a), 0.0), (float(b), 0.0))


class Ema:
    def __init__(self, n, wilder=False):
        self.n = n
        if wilder:
            self.alpha = quot(1, n)
            self.oma = quot(n - 1, n)
        else:
            self.alpha = quot(2, n + 1)
            self.oma = quot(n - 1, n + 1)
        self.value = ZERO
        self.seed = ZERO
        self.count = 0

    def update(self, x):
        if self.count < self.n:
            self.count += 1
            self.seed = dd_add(self.seed, x)
            if self.count < self.n:
                return None
            self.value = dd_div(self.seed, (float(self.n), 0.0))
        else:
            self.count += 1
            self.value = dd_add(dd_mul(self.alpha, x), dd_mul(self.oma, self.value))
        return self.value


class T3:
    def __init__(self, n, v):
        self.emas = [Ema(n) for _ in range(6)]
        v2 = dd_mul(v, v)
        v3 = dd_mul(v2, v)
        self.c1 = dd_neg(v3)
        self.c2 = dd_add(dd_mul_d(v2, 3.0), dd_mul_d(v3, 3.0))
        self.c3 = dd_sub(dd_sub(dd_mul_d(v2, -6.0), dd_mul_d(v, 3.0)), dd_mul_d(v3, 3.0))
        self.c4 = dd_add(dd_add(dd_add((1.0, 0.0), dd_mul_d(v, 3.0)), v3), dd_mul_d(v2, 3.0))

    def update(self, x):
        e = []
        for em in self.emas:
            x = em.update(x)
            if x is None:
                return None
            e.append(x)
        return dd_add(dd_add(dd_add(dd_mul(self.c1, e[5]), dd_mul(self.c2, e[4])), dd_mul(self.c3, e[3])),
                      dd_mul(self.c4, e[2]))


class SumRing:
    """The running sum of the last `cap` values: re-summed from 0 when cap <= 64."""

    def __init__(self, cap):
        self.cap = max(cap, 1)
        self.vals = []  # oldest first, at most cap
        self.sum = ZERO
        self.since = 0
        self.count = 0

    def push(self, x):
        before = self.count
        old = self.vals[0] if len(self.vals) == self.cap else ZERO
        self.vals.append(x)
        if len(self.vals) > self.cap:
            self.vals.pop(0)
        self.count += 1
        if self.cap <= 64:
            s = ZERO
            for v in self.vals:
                s = dd_add(s, v)
            self.sum = s
        elif before < self.cap:
            self.sum = dd_add(self.sum, x)
        else:
            self.since += 1
            if self.since == self.cap:
                self.since = 0
                s = ZERO
                for v in self.vals:
                    s = dd_add(s, v)
                self.sum = s
            else:
                self.sum = dd_sub(dd_add(self.sum, x), old)


class Vidya:
    def __init__(self, n):
        self.m = int(math.floor(0.75 * n + 0.5))
        self.up = SumRing(self.m)
        self.down = SumRing(self.m)
        self.alpha = quot(2, n + 1)
        self.count = 0

    def update(self, x):
        if self.count == 0:
            self.value = x
            self.prev = x
            self.count = 1
            return x if self.m < 1 else None
        d = dd_sub(x, self.prev)
        self.prev = x
        if d[0] > 0:
            self.up.push(d)
            self.down.push(ZERO)
        else:
            self.up.push(ZERO)
            self.down.push(dd_neg(d) if d[0] < 0 else ZERO)
        total = dd_add(self.up.sum, self.down.sum)
        k = ZERO if total[0] == 0 else dd_div(dd_abs(dd_sub(self.up.sum, self.down.sum)), total)
        self.value = dd_add(self.value, dd_mul(dd_mul(self.alpha, k), dd_sub(x, self.value)))
        self.count += 1
        return self.value if self.count > self.m else None


def splitmix(seed):
    state = seed & MASK
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        yield z ^ (z >> 31)


def series(kind, nbar, seed):
    """kind 0: a random walk around 5e6 ticks; kind 1: independent ticks of magnitude below 2^45."""
    g = splitmix(seed)
    out = []
    p = 5000000
    for _ in range(nbar):
        z = next(g)
        if kind == 0:
            p += (z >> 40) % 2001 - 1000
            out.append(p)
        else:
            out.append((z >> 18) - (1 << 45))
    return out


def bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def fnv(h, w):
    for k in range(8):
        h ^= (w >> (8 * k)) & 0xFF
        h = (h * 0x100000001B3) & MASK
    return h


def run(core, ticks):
    h = 0xCBF29CE484222325
    valid = 0
    samples = []
    for i, t in enumerate(ticks):
        y = core.update((float(t), 0.0))
        if y is None:
            continue
        valid += 1
        h = fnv(fnv(h, bits(y[0])), bits(y[1]))
        if i % 2500 == 2499:
            samples.append((i, y))
    return valid, h, samples


CASES = [
    ("ema14", "EMA 14", lambda: Ema(14)),
    ("ema200", "EMA 200", lambda: Ema(200)),
    ("rma14", "RMA 14", lambda: Ema(14, wilder=True)),
    ("t3_5", "T3 5 0.7", lambda: T3(5, quot(7, 10))),
    ("vidya14", "VIDYA 14", lambda: Vidya(14)),
    ("vidya100", "VIDYA 100", lambda: Vidya(100)),
]

NBAR = 10000
SEEDS = (12345, 67890)


def dd_sqrt(x):
    if x[0] == 0:
        return ZERO
    c = math.sqrt(x[0])
    cc = c * c
    d = (((x[0] - cc) - fma(c, c, -cc)) + x[1]) / (c + c)
    ef = fast_two_sum(c, d)
    g = ef[0] * 2.0
    h = fma(ef[1], 2.0, fma(ef[0], 2.0, -g))
    t = fast_two_sum(g, h)
    r = dd_sub(x, dd_mul(ef, ef))
    return dd_add(ef, dd_div(r, t))


def add_unit(x, u):
    s = two_sum(x[0], u)
    return fast_two_sum(s[0], x[1] + s[1])


P1 = float.fromhex("0x1.921fb54442d18p+0")
P2 = float.fromhex("0x1.1a62633145c07p-54")
P3 = float.fromhex("-0x1.f1976b7ed8fbcp-110")
INV_ODD = [quot(1, 2 * n + 1) for n in range(18)]


def dd_atan(x):
    neg = x[0] < 0
    ax = dd_neg(x) if neg else x
    above = ax[0] > 1 or (ax[0] == 1 and ax[1] > 0)
    y = dd_div((1.0, 0.0), ax) if above else ax
    e = 1.0
    for _ in range(4):
        if not y[0] > 0.1:
            break
        y = dd_div(y, add_unit(dd_sqrt(add_unit(dd_mul(y, y), 1.0)), 1.0))
        e *= 2.0
    z = dd_mul(y, y)
    p = INV_ODD[17]
    for n in range(16, -1, -1):
        p = dd_sub(INV_ODD[n], dd_mul(z, p))
    a = dd_mul(y, p)
    if above:
        r = dd_sub((P1, P2), (e * a[0], e * a[1]))
        s2 = two_sum(r[0], P3)
        r = fast_two_sum(s2[0], r[1] + s2[1])
    else:
        r = (e * a[0], e * a[1])
    return dd_neg(r) if neg else r


PI = (3.141592653589793, 1.2246467991473532e-16)
C_OUTER, C_INNER = quot(962, 10000), quot(5769, 10000)
C_GAIN, C_OFFSET = quot(75, 1000), quot(54, 100)
C_NEW, C_OLD = quot(2, 10), quot(8, 10)
C_GROW, C_SHRINK = quot(15, 10), quot(67, 100)
C_SNEW, C_SOLD = quot(33, 100), quot(67, 100)
RAD_TO_DEG = dd_div((180.0, 0.0), PI)
TWO_PI = dd_mul_d(PI, 2.0)


def less(a, b):
    return a[0] < b[0] or (a[0] == b[0] and a[1] < b[1])


class Hilbert:
    def __init__(self, warmup):
        self.warmup = warmup
        self.count = 0
        self.price = [ZERO] * 4  # newest first
        self.smooth_h = [ZERO] * 7  # newest first, 7 entries
        self.det_h = [ZERO] * 7
        self.i1_h = [ZERO] * 7
        self.q1_h = [ZERO] * 7
        self.i2 = self.q2 = self.re = self.im = ZERO
        self.period = self.smooth_period = ZERO
        self.ready = False

    @staticmethod
    def h(r, adj):
        return dd_mul(dd_add(dd_mul(C_OUTER, dd_sub(r[0], r[6])), dd_mul(C_INNER, dd_sub(r[2], r[4]))), adj)

    def update(self, price):
        self.ready = False
        self.price = [price] + self.price[:3]
        c = self.count
        self.count += 1
        if c < self.warmup:
            return
        self.ready = True
        p = self.price
        sm = dd_add(dd_mul_d(p[0], 4.0), dd_mul_d(p[1], 3.0))
        sm = dd_add(sm, dd_mul_d(p[2], 2.0))
        sm = dd_add(sm, p[3])
        sm = dd_div(sm, (10.0, 0.0))
        self.smooth = sm
        self.smooth_h = [sm] + self.smooth_h[:6]
        adj = dd_add(dd_mul(C_GAIN, self.period), C_OFFSET)
        det = self.h(self.smooth_h, adj)
        self.det_h = [det] + self.det_h[:6]
        q1 = self.h(self.det_h, adj)
        i1 = self.det_h[3]
        self.i1, self.q1 = i1, q1
        self.i1_h = [i1] + self.i1_h[:6]
        self.q1_h = [q1] + self.q1_h[:6]
        ji = self.h(self.i1_h, adj)
        jq = self.h(self.q1_h, adj)
        i2p, q2p = self.i2, self.q2
        i2 = dd_add(dd_mul(C_NEW, dd_sub(i1, jq)), dd_mul(C_OLD, i2p))
        q2 = dd_add(dd_mul(C_NEW, dd_add(q1, ji)), dd_mul(C_OLD, q2p))
        re = dd_add(dd_mul(C_NEW, dd_add(dd_mul(i2, i2p), dd_mul(q2, q2p))), dd_mul(C_OLD, self.re))
        im = dd_add(dd_mul(C_NEW, dd_sub(dd_mul(i2, q2p), dd_mul(q2, i2p))), dd_mul(C_OLD, self.im))
        self.i2, self.q2, self.re, self.im = i2, q2, re, im
        prev = self.period
        period = prev
        if im[0] != 0 and re[0] != 0:
            period = dd_div(TWO_PI, dd_atan(dd_div(im, re)))
        g = dd_mul(C_GROW, prev)
        if less(g, period):
            period = g
        sh = dd_mul(C_SHRINK, prev)
        if less(period, sh):
            period = sh
        if less(period, (6.0, 0.0)):
            period = (6.0, 0.0)
        elif less((50.0, 0.0), period):
            period = (50.0, 0.0)
        period = dd_add(dd_mul(C_NEW, period), dd_mul(C_OLD, prev))
        self.period = period
        self.smooth_period = dd_add(dd_mul(C_SNEW, period), dd_mul(C_SOLD, self.smooth_period))


def one_minus(x):
    return dd_sub(two_sum(1.0, -x[0]), (x[1], 0.0))


class Mama:
    def __init__(self):
        self.core = Hilbert(12)
        self.fast, self.slow = quot(1, 2), quot(1, 20)
        self.phase = self.mama = self.fama = ZERO

    def update(self, price):
        core = self.core
        core.update(price)
        if not core.ready:
            return False
        prev = self.phase
        if core.i1[0] != 0:
            self.phase = dd_mul(dd_atan(dd_div(core.q1, core.i1)), RAD_TO_DEG)
        delta = dd_sub(prev, self.phase)
        if less(delta, (1.0, 0.0)):
            delta = (1.0, 0.0)
        alpha = dd_div(self.fast, delta)
        if less(alpha, self.slow):
            alpha = self.slow
        self.mama = dd_add(dd_mul(alpha, price), dd_mul(one_minus(alpha), self.mama))
        h = dd_mul_d(alpha, 0.5)
        self.fama = dd_add(dd_mul(h, self.mama), dd_mul(one_minus(h), self.fama))
        return core.count > 32


def cycle_main():
    w = sys.stdout.write
    w("// Generated by tools/ta_cores_golden.py cycle; do not edit.\n")
    w("// {series kind, seed, transform steps, FNV-1a of (smooth_period, I1, Q1) per step,\n")
    w("//  valid MAMA steps, FNV-1a of (mama, fama) per valid step}\n")
    for kind, seed in enumerate(SEEDS):
        m = Mama()
        hh = hm = 0xCBF29CE484222325
        steps = valid = 0
        for t in series(kind, NBAR, seed):
            v = m.update((float(t), 0.0))
            c = m.core
            if c.ready:
                steps += 1
                for x in (c.smooth_period, c.i1, c.q1):
                    hh = fnv(fnv(hh, bits(x[0])), bits(x[1]))
            if v:
                valid += 1
                for x in (m.mama, m.fama):
                    hm = fnv(fnv(hm, bits(x[0])), bits(x[1]))
        w("{%d, %d, %d, 0x%016xull, %d, 0x%016xull},\n" % (kind, seed, steps, hh, valid, hm))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "cycle":
        cycle_main()
        return
    w = sys.stdout.write
    w("// Generated by tools/ta_cores_golden.py; do not edit.\n")
    w("// {core, series kind, seed, valid outputs, FNV-1a of the output bits, samples {bar, hi, lo}}\n")
    for name, label, make in CASES:
        for kind, seed in enumerate(SEEDS):
            valid, h, samples = run(make(), series(kind, NBAR, seed))
            sm = ", ".join("{%d, %s, %s}" % (i, y[0].hex(), y[1].hex()) for i, y in samples)
            w('{"%s", %d, %d, %d, 0x%016xull, {%s}},\n' % (label, kind, seed, valid, h, sm))


if __name__ == "__main__":
    main()
