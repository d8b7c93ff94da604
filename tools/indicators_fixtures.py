#!/usr/bin/env python3
"""Exact-rational fixtures for the indicator engine's tests.

Writes, under tests/indicators/fixtures/:
  exact_ratio.txt   N D bits      the double nearest N/D (ties to even)
  exact_sqrt.txt    N D bits      the double nearest sqrt(N/D) (ties to even)
  windows.txt       window indicators on generated tick series, computed with Python integers
                    and fractions (independent of the engine's algorithms)
  recurrences.txt   EMA and RSI of generated series in 300-bit arithmetic (mpmath), rounded once

Run from the repository root: python3 tools/indicators_fixtures.py
"""
import math
import os
import random
import struct
from fractions import Fraction

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "indicators", "fixtures")


def bits(x: float) -> str:
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def odd_significand(x: float) -> bool:
    return struct.unpack("<Q", struct.pack("<d", x))[0] & 1 == 1


def ratio(n: int, d: int) -> float:
    return float(Fraction(n, d))  # correctly rounded, ties to even; 0 gives +0.0


def sqrt_ratio(n: int, d: int) -> float:
    if n == 0:
        return 0.0
    q = Fraction(n, d)
    r = math.sqrt(float(q))
    while True:  # move up while the midpoint above lies below sqrt(q)
        up = math.nextafter(r, math.inf)
        mid = (Fraction(r) + Fraction(up)) / 2
        if mid * mid < q:
            r = up
            continue
        if mid * mid == q and odd_significand(r):
            r = up
        break
    while True:  # move down while the midpoint below lies above sqrt(q)
        dn = math.nextafter(r, 0.0)
        mid = (Fraction(r) + Fraction(dn)) / 2
        if mid * mid > q:
            r = dn
            continue
        if mid * mid == q and odd_significand(r):
            r = dn
        break
    return r


def gen_ratio_cases(rng):
    cases = []
    # worked values
    cases += [(1, 3), (2, 15), (-7, 3), (7, -3), (0, 5), (0, 1 << 60), (1 << 53, 1), ((1 << 53) + 1, 1),
              ((1 << 53) + 3, 1), (3 << 60, 3 << 8), (-(1 << 100) - 1, 1 << 47)]
    # 255 ticks of 2^45 and one of 2^45 + 1 over w = 256: a midpoint that rounds to even (2^45)
    cases.append((256 * (1 << 45) + 1, 256))
    for _ in range(600):
        nb = rng.randint(1, 126)
        db = rng.randint(1, 70 if rng.random() < 0.7 else 126)
        n = rng.getrandbits(nb) | 1
        d = rng.getrandbits(db) | 1
        if rng.random() < 0.5:
            n = -n
        cases.append((n, d))
    # constructed midpoints and their neighbours: n/d = (2k +- 1) 2^(t) exactly
    for _ in range(600):
        k = (1 << 52) | rng.getrandbits(52)
        if rng.random() < 0.2:
            k = 1 << 52  # powers of two: the midpoint below is a quarter unit away
        below = rng.random() < 0.5
        M = (4 * k - 1 if k == 1 << 52 else 2 * k - 1) if below else 2 * k + 1
        d = rng.getrandbits(rng.randint(1, 60)) | 1
        t = rng.randint(-40, 8)
        if t >= 0:
            n = M * d << t
        else:
            d = d << (-t)
            if d >= 1 << 70:
                continue
            n = M * (d >> (-t))
        if rng.random() < 0.3:  # the same ratio over denominators of 2^71 and more
            room = 125 - max(n.bit_length(), 1)
            if room >= 72 - d.bit_length() and room > 0:
                f = rng.getrandbits(rng.randint(max(72 - d.bit_length(), 1), room)) | 1
                n, d = n * f, d * f
        if n >= 1 << 126:
            continue
        delta = rng.choice([-1, 0, 0, 1])
        n += delta
        if rng.random() < 0.3:
            n = -n
        cases.append((n, d))
    return cases


def gen_sqrt_cases(rng):
    cases = [(1, 7), (0, 9), (4, 1), (2, 1), (((1 << 53) + 1) ** 2, 1 << 106), (((1 << 53) + 3) ** 2, 1 << 106)]
    for _ in range(600):
        n = rng.getrandbits(rng.randint(1, 126)) | 1
        d = rng.getrandbits(rng.randint(1, 95)) | 1
        cases.append((n, d))
    # n/d within one unit of the square of a rounding midpoint (or on it)
    for _ in range(600):
        k = (1 << 52) | rng.getrandbits(52)
        if rng.random() < 0.2:
            k = 1 << 52
        below = rng.random() < 0.5
        M = (4 * k - 1 if k == 1 << 52 else 2 * k - 1) if below else 2 * k + 1
        j = rng.getrandbits(rng.randint(0, 16)) | 1
        s = rng.randint(0, 38)
        d = j << (2 * s)
        n = M * M * j
        if n >= 1 << 126 or d >= 1 << 95:
            continue
        n += rng.choice([-1, 0, 0, 1])
        cases.append((n, d))
    return cases


class Lcg:
    """The tests regenerate the same series: state = state * A + C mod 2^64, value = state >> 11."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return self.s >> 11


def series(seed, n, base, amp):
    g = Lcg(seed)
    return [base + (g.next() % (2 * amp + 1)) - amp for _ in range(n)]


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def window_values(kind, x, w, ddof, scale, d0, d1, i):
    win = x[i - w + 1:i + 1]
    sx = sum(win)
    if kind == 1:
        return [ratio(sx, w * scale)]
    if kind == 3:
        num = sum((j + 1) * v for j, v in enumerate(win))
        return [ratio(num, scale * w * (w + 1) // 2)]
    s2 = sum(v * v for v in win)
    V = w * s2 - sx * sx
    if kind == 6:
        Z = w * x[i] - sx
        return [0.0 if V == 0 else float(Z) / sqrt_ratio(V, 1)]
    a = w - ddof if kind == 4 else w
    Dv = a * w * scale * scale
    mean = ratio(sx, w * scale)
    sd = sqrt_ratio(V, Dv)
    if kind == 4:
        return [mean, ratio(V, Dv), sd]
    return [fma(d0, sd, mean), mean, fma(-d1, sd, mean)]


# name, kind, w, ddof, scale, nbar, seed, base, amp, d0, d1
WINDOW_CASES = [
    ("sma_wide_2p45", 1, 65536, 0, 1, 65536 + 40, 11, (1 << 45) - (1 << 21), 1 << 20, 0, 0),
    ("sma_wide_scale7", 1, 65536, 0, 7, 65536 + 40, 12, -(1 << 45) + (1 << 21), 1 << 20, 0, 0),
    ("sma_narrow", 1, 1000, 0, 100, 3000, 13, 0, 1 << 30, 0, 0),
    ("sma_big_scale", 1, 8192, 0, 1 << 31, 8300, 14, 5000, 4000, 0, 0),
    ("wma_wide", 3, 65536, 0, 1, 65536 + 40, 21, 1 << 40, 1 << 23, 0, 0),
    ("wma_narrow", 3, 500, 0, 100, 2500, 22, 12345, 1000, 0, 0),
    ("wma_wide_level", 3, 300, 0, 3, 1000, 23, (1 << 45) - 10, 5, 0, 0),
    ("var_wide_2p45", 4, 65536, 0, 1, 65536 + 30, 31, (1 << 45) - (1 << 21), 1 << 20, 0, 0),
    ("var_wide_ddof1", 4, 65536, 1, 3, 65536 + 30, 32, -(1 << 44), 1 << 22, 0, 0),
    ("var_offset_wide", 4, 4096, 1, 100, 4500, 33, 1 << 30, 1 << 20, 0, 0),
    ("var_block_wide", 4, 6000, 0, 1, 6400, 34, 77, 1 << 15, 0, 0),
    ("var_float", 4, 20, 1, 100, 1500, 35, 100000, 1000, 0, 0),
    ("bb_float", 5, 20, 0, 100, 1500, 41, 100000, 1000, 2.0, 1.5),
    ("bb_wide", 5, 65536, 0, 1, 65536 + 30, 42, (1 << 45) - (1 << 21), 1 << 20, 2.5, 0.75),
    ("z_float", 6, 30, 0, 100, 1500, 51, 5000, 3000, 0, 0),
    ("z_block_wide", 6, 6000, 0, 1, 6400, 52, -77, 1 << 15, 0, 0),
    ("z_wide", 6, 65536, 0, 1, 65536 + 30, 53, (1 << 45) - (1 << 21), 1 << 20, 0, 0),
]


# name, kind (2 EMA, 7 RSI), w, scale, nbar, seed, base, amp
RECURRENCE_CASES = [
    ("ema_w10", 2, 10, 100, 3000, 61, 150000, 2000),
    ("ema_w200", 2, 200, 7, 3000, 62, -40000, 30000),
    ("ema_w1", 2, 1, 3, 200, 63, 5, 1000),
    ("ema_big", 2, 100, 1, 2000, 64, (1 << 45) - (1 << 30), 1 << 20),
    ("rsi_w14", 7, 14, 100, 3000, 71, 150000, 2000),
    ("rsi_w2", 7, 2, 1, 1000, 72, 0, 3),
    ("rsi_w500", 7, 500, 1, 3000, 73, 1 << 40, 1 << 30),
]


def recurrence_values(kind, x, w, scale):
    import mpmath
    mpmath.mp.prec = 300
    out = []
    if kind == 2:
        alpha = mpmath.mpf(2) / (w + 1)
        e = None
        for t, v in enumerate(x):
            if t < w - 1:
                out.append(None)
                continue
            if t == w - 1:
                e = mpmath.mpf(sum(x[:w])) / w
            else:
                e = e + alpha * (v - e)
            out.append(float(e / scale))
        return out
    g = l = None
    sg = sl = 0
    for t, v in enumerate(x):
        if t == 0:
            out.append(None)
            continue
        d = v - x[t - 1]
        gain, loss = max(d, 0), max(-d, 0)
        if t <= w:
            sg += gain
            sl += loss
            if t < w:
                out.append(None)
                continue
            g, l = mpmath.mpf(sg) / w, mpmath.mpf(sl) / w
        else:
            g = (g * (w - 1) + gain) / w
            l = (l * (w - 1) + loss) / w
        out.append(0.0 if g + l == 0 else float(100 * g / (g + l)))
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = random.Random(20240611)
    with open(os.path.join(OUT, "exact_ratio.txt"), "w") as f:
        f.write("# N D bits(nearest double to N/D, ties to even); written by tools/indicators_fixtures.py\n")
        for n, d in gen_ratio_cases(rng):
            f.write("%d %d %s\n" % (n, d, bits(ratio(n, d))))
    with open(os.path.join(OUT, "exact_sqrt.txt"), "w") as f:
        f.write("# N D bits(nearest double to sqrt(N/D), ties to even); written by tools/indicators_fixtures.py\n")
        for n, d in gen_sqrt_cases(rng):
            f.write("%d %d %s\n" % (n, d, bits(sqrt_ratio(n, d))))
    with open(os.path.join(OUT, "windows.txt"), "w") as f:
        f.write("# case name kind w ddof scale nbar seed base amp d0 d1, then: bar bits...; "
                "written by tools/indicators_fixtures.py\n")
        for (name, kind, w, ddof, scale, nbar, seed, base, amp, d0, d1) in WINDOW_CASES:
            x = series(seed, nbar, base, amp)
            f.write("case %s %d %d %d %d %d %d %d %d %r %r\n" % (name, kind, w, ddof, scale, nbar, seed, base, amp,
                                                                 float(d0), float(d1)))
            bars = list(range(w - 1, min(nbar, w - 1 + 40))) + list(range(max(w - 1 + 40, nbar - 20), nbar))
            for i in bars:
                vals = window_values(kind, x, w, ddof, scale, d0, d1, i)
                f.write("%d %s\n" % (i, " ".join(bits(v) for v in vals)))
    with open(os.path.join(OUT, "recurrences.txt"), "w") as f:
        f.write("# case name kind w scale nbar seed base amp, then: bar bits (300-bit value rounded once); "
                "written by tools/indicators_fixtures.py\n")
        for (name, kind, w, scale, nbar, seed, base, amp) in RECURRENCE_CASES:
            x = series(seed, nbar, base, amp)
            f.write("case %s %d %d %d %d %d %d %d\n" % (name, kind, w, scale, nbar, seed, base, amp))
            for i, v in enumerate(recurrence_values(kind, x, w, scale)):
                if v is not None and (i % 7 == 0 or i < w + 30):
                    f.write("%d %s\n" % (i, bits(v)))


if __name__ == "__main__":
    main()
