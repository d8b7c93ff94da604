#!/usr/bin/env python3
"""300-bit recomputations of ALMA, FRAMA, VIDYA and MCGD over fixed tick series.

Each average is recomputed from its stated steps in mpmath at 300 bits (exact integer window
sums and peak positions, the real parameters as their exact decimal fractions), and every output
is rounded once to the nearest double. A value is flagged as near a rounding boundary when it
lies within 2^-80 (relative) of a midpoint between two doubles; elsewhere the engine's
double-double result must give the same bits.

Writes tests/ta/adaptive/adaptive_reference.inc (run from the repository root).
"""
from fractions import Fraction
import struct

import mpmath
from mpmath import mp, mpf

mp.prec = 300


def series(n, seed, level, step):
    """A random walk of ticks by a 64-bit xorshift (the tests rebuild nothing: the ticks are
    written out)."""
    z = (seed * 0x9E3779B97F4A7C15 + 1) & (2**64 - 1)
    x = level
    out = []
    for _ in range(n):
        z ^= (z << 13) & (2**64 - 1)
        z ^= z >> 7
        z ^= (z << 17) & (2**64 - 1)
        x += z % (2 * step + 1) - step
        out.append(x)
    return out


def to_double(v):
    return float(v)  # mpmath rounds to nearest


def near_boundary(v):
    if v == 0:
        return False
    d = float(v)
    # The midpoints next to d.
    bits = struct.unpack('<q', struct.pack('<d', d))[0]
    up = struct.unpack('<d', struct.pack('<q', bits + 1))[0]
    dn = struct.unpack('<d', struct.pack('<q', bits - 1))[0]
    mids = [(mpf(d) + mpf(up)) / 2, (mpf(d) + mpf(dn)) / 2]
    return any(abs(v - m) < abs(v) * mpf(2) ** -80 for m in mids)


def alma(x, n, sigma, offset, scale):
    m = (n - 1) * offset.numerator // offset.denominator
    s = mpf(sigma.numerator) / sigma.denominator
    k = mpf(2 * n * n) / (s * s)
    w = [mpmath.exp(-mpf((i - m) ** 2) / k) for i in range(n)]
    ws = sum(w)
    out = []
    for t in range(len(x)):
        if t < n - 1:
            out.append(None)
            continue
        win = x[t - n + 1:t + 1]
        out.append(sum(wi * xi for wi, xi in zip(w, win)) / ws / scale)
    return out


def frama(h, l, n, scale):
    half = n // 2
    weight = mpf(-46) / 10 / mpmath.log(2)
    value = None
    out = []
    for t in range(len(h)):
        mid = mpf(h[t] + l[t])
        if t < n - 1:
            out.append(None)
            continue
        if t == n - 1:
            value = mid
            out.append(None)
            continue
        newer = range(t - half + 1, t + 1)
        older = range(t - n + 1, t - half + 1)
        hh1, ll1 = max(h[i] for i in newer), min(l[i] for i in newer)
        hh2, ll2 = max(h[i] for i in older), min(l[i] for i in older)
        z = (hh1 - ll1) + (hh2 - ll2)
        u = max(hh1, hh2) - min(ll1, ll2)
        alpha = mpf(1)
        if z > 0 and u > 0:
            alpha = mpmath.exp(mpmath.log(mpf(z) / u) * weight)
            if alpha > 1:
                alpha = mpf(1)
        value = alpha * mid + (1 - alpha) * value
        out.append(value / 2 / scale)
    return out


def vidya(x, n, cmo, scale):
    alpha = mpf(2) / (n + 1)
    ups, downs = [], []
    v = None
    prev = None
    out = []
    for t, p in enumerate(x):
        if t == 0:
            v = mpf(p)
            prev = p
            out.append(None)
            continue
        d = p - prev
        prev = p
        ups.append(max(d, 0))
        downs.append(max(-d, 0))
        U, D = sum(ups[-cmo:]), sum(downs[-cmo:])
        c = Fraction(abs(U - D), U + D) if U + D != 0 else Fraction(0)
        v = v + alpha * (mpf(c.numerator) / c.denominator) * (p - v)
        out.append(v / scale if t >= cmo else None)
    return out


def mcgd(x, n, scale):
    md = None
    out = []
    for p in x:
        if md is None:
            md = mpf(p)
        else:
            md = md + (p - md) / (n * (mpf(p) / md) ** 4)
        out.append(md / scale)
    return out


def c_double(v):
    return float(v).hex()


def emit_ticks(f, name, v):
    f.write('const int64_t %s[] = {' % name)
    for i, t in enumerate(v):
        if i % 12 == 0:
            f.write('\n    ')
        f.write('%d, ' % t)
    f.write('\n};\n')


def emit_case(f, label, entry, params, scale, series_name, out, lookback):
    f.write('{"%s", "%s", {%s}, %d, %s, %d, {' % (label, entry,
            ', '.join('{%d, %d}' % (p.numerator, p.denominator) for p in params), scale, series_name, lookback))
    cells = []
    for t, v in enumerate(out):
        if v is None:
            continue
        cells.append('{%d, %s, %d}' % (t, c_double(v), 1 if near_boundary(v) else 0))
    f.write(', '.join(cells))
    f.write('}},\n')


def main():
    close = series(160, 7, 150000, 400)
    high = [c + 50 + (i * 37) % 300 for i, c in enumerate(close)]
    low = [c - 50 - (i * 53) % 300 for i, c in enumerate(close)]
    trend = [100000 + 25 * i + (i * 71) % 90 for i in range(160)]
    F = Fraction
    cases = [
        ('ALMA 9 6 0.85 scale 1', 'ALMA', [F(9), F(6), F(85, 100)], 1, 'kClose', alma(close, 9, F(6), F(85, 100), 1), 8),
        ('ALMA 9 6 0.85 scale 100', 'ALMA', [F(9), F(6), F(85, 100)], 100, 'kClose', alma(close, 9, F(6), F(85, 100), 100), 8),
        ('ALMA 11 2.5 0.3', 'ALMA', [F(11), F(25, 10), F(3, 10)], 100, 'kClose', alma(close, 11, F(25, 10), F(3, 10), 100), 10),
        ('ALMA 30 0.125 1', 'ALMA', [F(30), F(125, 1000), F(1)], 1000, 'kTrend', alma(trend, 30, F(125, 1000), F(1), 1000), 29),
        ('FRAMA 16 scale 100', 'FRAMA', [F(16)], 100, 'kHigh', frama(high, low, 16, 100), 16),
        ('FRAMA 4 scale 1', 'FRAMA', [F(4)], 1, 'kHigh', frama(high, low, 4, 1), 4),
        ('VIDYA 12 9 scale 100', 'VIDYA', [F(12), F(9)], 100, 'kClose', vidya(close, 12, 9, 100), 9),
        ('VIDYA 5 70 scale 1', 'VIDYA', [F(5), F(70)], 1, 'kClose', vidya(close, 5, 70, 1), 70),
        ('VIDYA 20 3 trend', 'VIDYA', [F(20), F(3)], 7, 'kTrend', vidya(trend, 20, 3, 7), 3),
        ('MCGD 14 scale 100', 'MCGD', [F(14)], 100, 'kClose', mcgd(close, 14, 100), 13),
        ('MCGD 3 trend', 'MCGD', [F(3)], 1, 'kTrend', mcgd(trend, 3, 1), 2),
    ]
    with open('tests/ta/adaptive/adaptive_reference.inc', 'w') as f:
        f.write('// Generated by tools/ta_adaptive_reference.py; do not edit.\n')
        f.write('// Series, then {label, entry, params {num, den}, scale, series, lookback, {bar, value, near boundary}}.\n')
        f.write('#ifdef ADAPTIVE_SERIES\n')
        emit_ticks(f, 'kClose', close)
        emit_ticks(f, 'kHigh', high)
        emit_ticks(f, 'kLow', low)
        emit_ticks(f, 'kTrend', trend)
        f.write('#else\n')
        for c in cases:
            emit_case(f, *c)
        f.write('#endif\n')


if __name__ == '__main__':
    main()
