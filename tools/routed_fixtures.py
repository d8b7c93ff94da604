#!/usr/bin/env python3
"""Exact-rational references for the routed indicator kernels (job kinds 40 to 55).

Every indicator is computed from its mathematical definition in Python fractions (exact
smoothing factors such as 2/(w+1), 3/20 or v = d0/d1, exact means and quotients) and each result
is rounded to the nearest double once. The engine carries double-double state, so it should
agree with these values to the last bit almost always and never differ by more than one unit.

Writes tests/indicators_routed/fixtures/routed_exact.txt:
  case <name> <kind> <w0> <w1> <w2> <d0> <d1> <scale> <nbar> <seed> <base> <amp> <spread>
  <bar> <out index> <bits of the double, or nan>

The tick series come from the generator of tests/indicators_routed/routed_helpers.h: a 64-bit
LCG, closes as a random walk from base with steps in [-amp, amp], and for the high-low-close
kinds high = close + u, low = close - v with u, v in [0, spread].

Run from the repository root: python3 tools/routed_fixtures.py
"""
import os
import struct
from fractions import Fraction as F

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "indicators_routed", "fixtures")
MASK = (1 << 64) - 1


class Lcg:
    def __init__(self, seed):
        self.s = seed & MASK

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) & MASK
        return self.s >> 11


def walk(seed, n, base, amp, spread):
    """(high, low, close) lists; spread < 0 gives the close alone (high = low = close)."""
    g = Lcg(seed)
    c = base
    hs, ls, cs = [], [], []
    for _ in range(n):
        c += g.next() % (2 * amp + 1) - amp
        if spread >= 0:
            hs.append(c + g.next() % (spread + 1))
            ls.append(c - g.next() % (spread + 1))
        else:
            hs.append(c)
            ls.append(c)
        cs.append(c)
    return hs, ls, cs


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


class Stage:
    """Mean of the first p inputs, then alpha * input + beta * value."""

    def __init__(self, p, alpha, beta):
        self.p, self.alpha, self.beta = p, alpha, beta
        self.count, self.sum, self.value = 0, F(0), None

    def step(self, x):
        if self.count < self.p:
            self.count += 1
            self.sum += x
            if self.count < self.p:
                return None
            self.value = self.sum / self.p
            return self.value
        self.count += 1
        self.value = self.alpha * x + self.beta * self.value
        return self.value


def ema(p):
    return Stage(p, F(2, p + 1), F(p - 1, p + 1))


def chain(x, stages):
    """Values of each stage per bar (None while a stage has none)."""
    rows = []
    for v in x:
        vals = []
        cur = F(v)
        for st in stages:
            cur = st.step(cur)
            if cur is None:
                break
            vals.append(cur)
        rows.append(vals if len(vals) == len(stages) else None)
    return rows


def k_rma(x, w, scale, **_):
    st = Stage(w, F(1, w), F(w - 1, w))
    return [[None if r is None else r[0] / scale] for r in chain(x, [st])]


def k_dema(x, w, scale, **_):
    return [[None if r is None else (2 * r[0] - r[1]) / scale] for r in chain(x, [ema(w), ema(w)])]


def k_tema(x, w, scale, **_):
    return [[None if r is None else (3 * r[0] - 3 * r[1] + r[2]) / scale] for r in chain(x, [ema(w), ema(w), ema(w)])]


def k_trix(x, w, **_):
    out, prev = [], None
    for r in chain(x, [ema(w), ema(w), ema(w)]):
        if r is None:
            out.append([None])
            continue
        e3 = r[2]
        if prev is None:
            out.append([None])
        else:
            out.append([F(0) if prev == 0 else 100 * (e3 - prev) / prev])
        prev = e3
    return out


def k_cmo(x, w, **_):
    out, su, sd, U, D = [], F(0), F(0), None, None
    for t, v in enumerate(x):
        if t == 0:
            out.append([None])
            continue
        d = v - x[t - 1]
        up, dn = max(d, 0), max(-d, 0)
        if t <= w:
            su += up
            sd += dn
            if t < w:
                out.append([None])
                continue
            U, D = su / w, sd / w
        else:
            U = (F(up) + (w - 1) * U) / w
            D = (F(dn) + (w - 1) * D) / w
        s = U + D
        out.append([F(0) if s == 0 else 100 * (U - D) / s])
    return out


def k_osc(x, w0, w1, scale, percent, **_):
    s1, s2 = ema(min(w0, w1)), ema(max(w0, w1))
    out = []
    for v in x:
        e1, e2 = s1.step(F(v)), s2.step(F(v))
        if e2 is None:
            out.append([None])
        elif not percent:
            out.append([(e1 - e2) / scale])
        else:
            out.append([F(0) if e2 == 0 else 100 * (e1 - e2) / e2])
    return out


def k_macd(x, w0, w1, w2, scale, fixed, **_):
    if fixed:
        fast = Stage(12, F(3, 20), F(17, 20))
        slow = Stage(26, F(3, 40), F(37, 40))
        delay, sig = 14, ema(w0)
    else:
        f, s = min(w0, w1), max(w0, w1)
        fast, slow, delay, sig = ema(f), ema(s), s - f, ema(w2)
    out = []
    for b, v in enumerate(x):
        ef = fast.step(F(v)) if b >= delay else None
        es = slow.step(F(v))
        if ef is None or es is None:
            out.append([None] * 3)
            continue
        m = ef - es
        g = sig.step(m)
        if g is None:
            out.append([None] * 3)
            continue
        out.append([m / scale, g / scale, (m - g) / scale])
    return out


def k_t3(x, w, d0, d1, scale, **_):
    v = F(d0) / F(d1)
    c1, c2, c3, c4 = -v ** 3, 3 * v * v + 3 * v ** 3, -6 * v * v - 3 * v - 3 * v ** 3, 1 + 3 * v + 3 * v * v + v ** 3
    out = []
    for r in chain(x, [ema(w) for _ in range(6)]):
        out.append([None if r is None else (c1 * r[5] + c2 * r[4] + c3 * r[3] + c4 * r[2]) / scale])
    return out


def true_range(h, l, c, t):
    if t == 0:
        return 0
    pc = c[t - 1]
    return max(abs(h[t] - pc), abs(l[t] - pc), h[t] - l[t])


def moves(h, l, t):
    if t == 0:
        return 0, 0
    up, dn = h[t] - h[t - 1], l[t - 1] - l[t]
    return (up if up > 0 and up > dn else 0), (dn if dn > 0 and dn > up else 0)


def k_natr(h, l, c, w, **_):
    out, s, atr = [], 0, None
    for t in range(len(c)):
        if t == 0:
            out.append([None])
            continue
        tr = true_range(h, l, c, t)
        if t < w:
            s += tr
            out.append([None])
            continue
        if t == w:
            atr = F(s + tr, w)
        else:
            atr = F(tr, w) + F(w - 1, w) * atr
        out.append([F(0) if c[t] == 0 else 100 * atr / c[t]])
    return out


def k_dm(h, l, w, scale, plus, **_):
    out, S = [], F(0)
    for t in range(len(h)):
        p, m = moves(h, l, t)
        dm = p if plus else m
        if t == 0:
            out.append([None])
        elif w == 1:
            out.append([F(dm) / scale])
        elif t < w:
            S += dm
            out.append([S / scale if t == w - 1 else None])
        else:
            S = F(w - 1, w) * S + dm
            out.append([S / scale])
    return out


def dx_series(h, l, c, w):
    """Per bar: None before bar w, else the DX value or None where it is undefined."""
    sp = sm = st = F(0)
    res = []
    for t in range(len(c)):
        p, m = moves(h, l, t)
        tr = true_range(h, l, c, t)
        if t == 0:
            res.append(("warm", None))
            continue
        if t < w:
            sp, sm, st = sp + p, sm + m, st + tr
            res.append(("warm", None))
            continue
        cw = F(w - 1, w)
        sp, sm, st = cw * sp + p, cw * sm + m, cw * st + tr
        s = sp + sm
        res.append(("dx", None if s == 0 or st == 0 else 100 * abs(sp - sm) / s))
    return res


def k_dx(h, l, c, w, **_):
    return [[None] if tag == "warm" else [F(0) if v is None else v] for tag, v in dx_series(h, l, c, w)]


def k_adxr(h, l, c, w, **_):
    out, A, adx, ring = [], F(0), None, []
    for t, (tag, v) in enumerate(dx_series(h, l, c, w)):
        if tag == "warm":
            out.append([None])
            continue
        if t <= 2 * w - 1:
            if v is not None:
                A += v
            if t < 2 * w - 1:
                out.append([None])
                continue
            adx = A / w
        elif v is not None:
            adx = v / w + F(w - 1, w) * adx
        ring.append(adx)
        if len(ring) < w:
            out.append([None])
            continue
        out.append([(adx + ring[-w]) / 2])
    return out


def k_kc(h, l, c, w0, w1, d0, d1, scale, **_):
    n, m = w0, w1
    k = F(d0) / F(d1)
    Fb = max(n - 1, m)
    es, as_ = Stage(n, F(2, n + 1), F(n - 1, n + 1)), Stage(m, F(1, m), F(m - 1, m))
    out = []
    for t in range(len(c)):
        e = es.step(F(h[t] + l[t] + c[t])) if t >= Fb - n + 1 else None
        a = as_.step(F(true_range(h, l, c, t))) if t >= Fb - m + 1 else None
        if e is None or a is None:
            out.append([None] * 3)
            continue
        M = e / 3
        out.append([(M + k * a) / scale, M / scale, (M - k * a) / scale])
    return out


HLC = {45, 46, 47, 48, 49, 55}

KERNELS = {
    40: k_dema, 41: k_tema, 42: k_t3, 43: k_trix, 44: k_cmo, 45: k_natr,
    46: lambda **a: k_dm(plus=True, **a), 47: lambda **a: k_dm(plus=False, **a),
    48: k_dx, 49: k_adxr,
    50: lambda **a: k_osc(percent=False, **a), 51: lambda **a: k_osc(percent=True, **a),
    52: lambda **a: k_macd(fixed=True, **a), 53: k_rma, 54: lambda **a: k_macd(fixed=False, **a), 55: k_kc,
}

B45 = (1 << 45) - 3000000

# name, kind, w0, w1, w2, d0, d1, scale, nbar, seed, base, amp, spread
CASES = [
    ("dema_w10", 40, 10, 0, 0, 0, 0, 100, 240, 11, 150000, 400, -1),
    ("dema_w2_s1", 40, 2, 0, 0, 0, 0, 1, 120, 12, 5000, 50, -1),
    ("dema_wide_w300", 40, 300, 0, 0, 0, 0, 3, 660, 13, B45, 2000, -1),
    ("tema_w7", 41, 7, 0, 0, 0, 0, 100, 240, 21, 150000, 400, -1),
    ("tema_wide_w300", 41, 300, 0, 0, 0, 0, 7, 940, 22, B45, 2000, -1),
    ("t3_w5_v07", 42, 5, 0, 0, 7, 10, 100, 240, 31, 150000, 400, -1),
    ("t3_w3_v1", 42, 3, 0, 0, 1, 1, 1, 160, 32, 20000, 90, -1),
    ("t3_w4_v13", 42, 4, 0, 0, 1, 3, 1000, 200, 33, 900000, 3000, -1),
    ("trix_w5", 43, 5, 0, 0, 0, 0, 100, 240, 41, 150000, 400, -1),
    ("trix_w1", 43, 1, 0, 0, 0, 0, 1, 80, 42, 3000, 200, -1),
    ("cmo_w14", 44, 14, 0, 0, 0, 0, 100, 240, 51, 150000, 400, -1),
    ("cmo_w3", 44, 3, 0, 0, 0, 0, 1, 120, 52, 100, 3, -1),
    ("natr_w14", 45, 14, 0, 0, 0, 0, 100, 240, 61, 150000, 400, 300),
    ("natr_w1", 45, 1, 0, 0, 0, 0, 1, 80, 62, 4000, 60, 40),
    ("plus_dm_w14", 46, 14, 0, 0, 0, 0, 100, 240, 71, 150000, 400, 300),
    ("plus_dm_w1", 46, 1, 0, 0, 0, 0, 3, 80, 72, 4000, 60, 40),
    ("minus_dm_w9", 47, 9, 0, 0, 0, 0, 100, 240, 73, 150000, 400, 300),
    ("dx_w14", 48, 14, 0, 0, 0, 0, 1, 240, 81, 150000, 400, 300),
    ("dx_w3", 48, 3, 0, 0, 0, 0, 1, 120, 82, 4000, 60, 40),
    ("adxr_w14", 49, 14, 0, 0, 0, 0, 1, 260, 91, 150000, 400, 300),
    ("adxr_w2", 49, 2, 0, 0, 0, 0, 1, 120, 92, 4000, 60, 40),
    ("apo_12_26", 50, 12, 26, 0, 0, 0, 100, 240, 101, 150000, 400, -1),
    ("apo_wide_5_300", 50, 300, 5, 0, 0, 0, 3, 500, 102, B45, 2000, -1),
    ("ppo_12_26", 51, 12, 26, 0, 0, 0, 100, 240, 111, 150000, 400, -1),
    ("ppo_7_3", 51, 7, 3, 0, 0, 0, 1, 160, 112, 3000, 80, -1),
    ("macdfix_9", 52, 9, 0, 0, 0, 0, 100, 240, 121, 150000, 400, -1),
    ("macdfix_1", 52, 1, 0, 0, 0, 0, 1, 120, 122, 20000, 90, -1),
    ("rma_w14", 53, 14, 0, 0, 0, 0, 100, 240, 131, 150000, 400, -1),
    ("rma_wide_w1000", 53, 1000, 0, 0, 0, 0, 1, 1100, 132, B45, 2000, -1),
    ("macdext_12_26_9", 54, 12, 26, 9, 0, 0, 100, 240, 141, 150000, 400, -1),
    ("macdext_26_5_4", 54, 26, 5, 4, 0, 0, 7, 200, 142, 150000, 400, -1),
    ("macdext_wide", 54, 5, 300, 6, 0, 0, 1, 520, 143, B45, 2000, -1),
    ("kc_20_10_2", 55, 20, 10, 0, 2, 1, 100, 240, 151, 150000, 400, 300),
    ("kc_5_12_3_2", 55, 5, 12, 0, 3, 2, 1, 200, 152, 4000, 60, 40),
    ("kc_8_3_1_3", 55, 8, 3, 0, 1, 3, 1000, 200, 153, 900000, 3000, 2000),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    lines = ["# generated by tools/routed_fixtures.py: exact rationals rounded once"]
    for name, kind, w0, w1, w2, d0, d1, scale, nbar, seed, base, amp, spread in CASES:
        h, l, c = walk(seed, nbar, base, amp, spread)
        args = dict(w=w0, w0=w0, w1=w1, w2=w2, d0=d0, d1=d1, scale=scale)
        if kind in HLC:
            args.update(h=h, l=l, c=c)
        else:
            args.update(x=c)
        fn = KERNELS[kind]
        rows = fn(**args)
        lines.append("case %s %d %d %d %d %d %d %d %d %d %d %d %d" %
                     (name, kind, w0, w1, w2, d0, d1, scale, nbar, seed, base, amp, spread))
        for t, row in enumerate(rows):
            for k, v in enumerate(row):
                lines.append("%d %d %s" % (t, k, "nan" if v is None else bits(float(v))))
    with open(os.path.join(OUT, "routed_exact.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
