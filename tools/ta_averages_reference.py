#!/usr/bin/env python3
"""Reference values of the moving averages for tests/ta/averages/test_averages.cpp.

The window averages (SMA, WMA, TRIMA, VWMA) are exact rationals, rounded once (Python's
int / int is correctly rounded). The recursive averages (EMA, RMA, DEMA, TEMA, T3, KAMA, ZLEMA,
HMA) are recomputed step by step at 300 bits with their constants as exact fractions; each value
is printed with a flag telling whether it lies so close to a rounding midpoint (2^-85 relative)
that a DoubleDouble computation may round it to the neighbouring double.

Prints tests/ta/averages/reference_values.h: arrays of {bar, value, near}.
"""
from fractions import Fraction

import mpmath
from mpmath import mpf

mpmath.mp.prec = 300

NBAR = 200


def ticks(offset):
    return [(i * i * 7919 + i * 104729 + 13) % 20011 - 10005 + offset for i in range(NBAR)]


def volumes():
    return [(i * i * 31 + i * 9973 + 7) % 997 - 300 for i in range(NBAR)]


def sma(x, n):
    return [Fraction(sum(x[t - n + 1:t + 1]), n) if t >= n - 1 else None for t in range(len(x))]


def wma(x, n):
    den = n * (n + 1) // 2
    return [Fraction(sum((k + 1) * x[t - n + 1 + k] for k in range(n)), den) if t >= n - 1 else None
            for t in range(len(x))]


def trima(x, n):
    inner, outer = (n + 1) // 2, n // 2 + 1
    w = [min(k + 1, inner, outer, n - k) for k in range(n)]  # the triangle 1, 2, .., 2, 1
    assert sum(w) == inner * outer
    return [Fraction(sum(w[k] * x[t - n + 1 + k] for k in range(n)), inner * outer) if t >= n - 1 else None
            for t in range(len(x))]


def vwma(x, v, n):
    out = []
    for t in range(len(x)):
        if t < n - 1:
            out.append(None)
            continue
        vs = sum(v[t - n + 1:t + 1])
        out.append(Fraction(sum(a * b for a, b in zip(x[t - n + 1:t + 1], v[t - n + 1:t + 1])), vs) if vs else 'nan')
    return out


def smooth(x, n, alpha, decay):
    """EMA/RMA seeded by the mean of the first n valid inputs; None marks an invalid input."""
    out, seed, count, value = [], mpf(0), 0, None
    for a in x:
        if a is None:
            out.append(None)
            continue
        if count < n:
            seed += a
            count += 1
            if count < n:
                out.append(None)
                continue
            value = seed / n
        else:
            value = alpha * a + decay * value
        out.append(value)
    return out


def ema(x, n):
    return smooth(x, n, mpf(2) / (n + 1), mpf(n - 1) / (n + 1))


def rma(x, n):
    return smooth(x, n, mpf(1) / n, mpf(n - 1) / n)


def dema(x, n):
    e1 = ema(x, n)
    e2 = ema(e1, n)
    return [2 * a - b if b is not None else None for a, b in zip(e1, e2)]


def tema(x, n):
    e1 = ema(x, n)
    e2 = ema(e1, n)
    e3 = ema(e2, n)
    return [3 * a - 3 * b + c if c is not None else None for a, b, c in zip(e1, e2, e3)]


def t3(x, n, a):
    e = [x]
    for _ in range(6):
        e.append(ema(e[-1], n))
    a2, a3 = a * a, a * a * a
    c1, c2, c3, c4 = -a3, 3 * a2 + 3 * a3, -6 * a2 - 3 * a - 3 * a3, 1 + 3 * a + a3 + 3 * a2
    return [c1 * e6 + c2 * e5 + c3 * e4 + c4 * e3 if e6 is not None else None
            for e3, e4, e5, e6 in zip(e[3], e[4], e[5], e[6])]


def kama(x, n):
    slow, fast = mpf(2) / 31, mpf(2) / 3
    out, value = [], None
    for t in range(len(x)):
        if t < n - 1:
            out.append(None)
        elif t == n - 1:
            value = mpf(x[t])
            out.append(None)
        else:
            vol = sum(abs(x[i] - x[i - 1]) for i in range(t - n + 1, t + 1))
            er = mpf(abs(x[t] - x[t - n])) / vol if vol else mpf(1)
            c = (er * (fast - slow) + slow) ** 2
            value = value + c * (x[t] - value)
            out.append(value)
    return out


def zlema(x, n):
    lag = (n - 1) // 2
    return ema([mpf(2 * x[t] - x[t - lag]) if t >= lag else None for t in range(len(x))], n)


def wma_mp(x, n):
    """WMA of the valid values of x (None before them)."""
    out, window = [], []
    for a in x:
        if a is None:
            out.append(None)
            continue
        window = (window + [a])[-n:]
        out.append(sum((k + 1) * w for k, w in enumerate(window)) / (n * (n + 1) // 2) if len(window) == n else None)
    return out


def hma(x, n):
    s = max(1, int(mpmath.floor(mpmath.sqrt(n))))
    h, f = wma_mp([mpf(a) for a in x], n // 2), wma_mp([mpf(a) for a in x], n)
    return wma_mp([2 * a - b if a is not None and b is not None else None for a, b in zip(h, f)], s)


def near_boundary(v):
    lo, hi = v * (1 - mpf(2) ** -85), v * (1 + mpf(2) ** -85)
    return float(lo) != float(hi)


def show(name, values, scale, pick, exact):
    print(f"const Ref k{name}[] = {{")
    for t in pick:
        v = values[t]
        if v is None:
            continue
        if v == 'nan':
            print(f"    {{{t}, kNaN, false}},")
            continue
        if exact:
            d = float(Fraction(v) / scale)
            print(f"    {{{t}, {d.hex()}, false}},")
        else:
            q = v / scale
            print(f"    {{{t}, {float(q).hex()}, {'true' if near_boundary(q) else 'false'}}},")
    print("};")


def main():
    pick = list(range(0, NBAR, 9)) + [NBAR - 1]
    x, v = ticks(0), volumes()
    print("// Generated by tools/ta_averages_reference.py; do not edit.")
    print("#pragma once")
    print("// Window averages of ticks(0) at scale 7: exact ratios, rounded once.")
    show("Sma5", sma(x, 5), 7, pick, True)
    show("Wma7", wma(x, 7), 7, pick, True)
    show("Trima6", trima(x, 6), 7, pick, True)
    show("Trima7", trima(x, 7), 7, pick, True)
    show("Vwma4", vwma(x, v, 4), 7, pick, True)
    y = ticks(100000)
    print("// Recursive averages of ticks(100000) at scale 100: 300-bit recomputations.")
    show("Ema10", ema([mpf(a) for a in y], 10), 100, pick, False)
    show("Rma14", rma([mpf(a) for a in y], 14), 100, pick, False)
    show("Dema8", dema([mpf(a) for a in y], 8), 100, pick, False)
    show("Tema6", tema([mpf(a) for a in y], 6), 100, pick, False)
    show("T3_5", t3([mpf(a) for a in y], 5, mpf(7) / 10), 100, pick, False)
    show("Kama10", kama(y, 10), 100, pick, False)
    show("Zlema9", zlema(y, 9), 100, pick, False)
    show("Hma16", hma(y, 16), 100, pick, False)


if __name__ == "__main__":
    main()
