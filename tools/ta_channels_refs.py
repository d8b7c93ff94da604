#!/usr/bin/env python3
"""Exact reference values of the channel, band and SAR tests (tests/ta/channels), computed with
fractions and printed as the bits of the correctly rounded doubles."""
from fractions import Fraction as F
import struct

import mpmath

mpmath.mp.prec = 300


def exact(x):
    """A Fraction, or an mpmath number as its exact binary fraction."""
    if isinstance(x, (F, int)):
        return F(x)
    m, e = mpmath.mpf(x).man_exp
    return F(int(m)) * F(2) ** int(e)


def bits(x):
    """The bits of the double nearest to x (Fraction rounding is correct to nearest)."""
    return "0x%016X" % struct.unpack("<Q", struct.pack("<d", float(exact(x))))[0]


# ICHIMOKU, scale 3, tenkan 1, kijun 2 on highs 2, 1 and lows 1, 1: bar 1.
T, K, S = 1 + 1, 2 + 1, 3
print("ichimoku tenkan", bits(F(T, 6)), "kijun", bits(F(K, 6)), "span A", bits(F(T + K, 12)),
      "mean of the rounded lines", "0x%016X" % struct.unpack("<Q", struct.pack("<d", (float(F(T, 6)) + float(F(K, 6))) / 2))[0])

# BBANDS, timeperiod 3, nbdevup 2, nbdevdn 1.5, scale 7, on the ticks below: the deviation
# numerator passes 2^53, so the 128-bit road runs; 300-bit values of the stated steps.
xs = [10**12, 10**12 + 3 * 10**9, 10**12 - 5 * 10**9 + 7]
n, scale = 3, 7
S = sum(xs)
Q = n * sum((x - xs[0]) ** 2 for x in xs) - sum(x - xs[0] for x in xs) ** 2
M = mpmath.mpf(S) / n / scale
sigma = mpmath.sqrt(Q) / n / scale
print("bbands slow Q > 2^53:", Q > 2**53, "upper", bits(M + 2 * sigma), "middle", bits(F(S, n * scale)),
      "lower", bits(M - mpmath.mpf(3) / 2 * sigma))


def lcg_bars(seed, nbar, base=10000, swing=100, spread=50):
    """The bars of tests/ta/channels (chtest::lcg_bars): a walk with highs and lows around it."""
    x, c, hs, ls, cs = seed, base, [], [], []
    def nxt():
        nonlocal x
        x = (x * 6364136223846793005 + 1442695040888963407) % 2**64
        return x >> 33
    for _ in range(nbar):
        c += nxt() % (2 * swing + 1) - swing
        hs.append(c + nxt() % spread)
        ls.append(c - nxt() % spread)
        cs.append(c)
    return hs, ls, cs


def sar(hs, ls, scale, ext=False, sv=F(0), off=F(0), il=F(2, 100), sl=F(2, 100), ml=F(2, 10),
        is_=F(2, 100), ss=F(2, 100), ms=F(2, 10)):
    """The parabolic SAR steps with the level as an exact fraction throughout."""
    out = [None]
    fh, fl = hs[0], ls[0]
    ph, pl = hs[0], ls[0]
    for t in range(1, len(hs)):
        h, l = hs[t], ls[t]
        if t == 1:
            if ext and sv != 0:
                level, short = abs(sv) * scale, sv < 0
            else:
                up, down = max(h - fh, 0), fl - l
                short = down > up
                level = F(fh if short else fl)
            pos, ep, af = (-1, l, is_) if short else (1, h, il)
            pl = p2l = l
            ph = p2h = h
        else:
            level = level + af * (ep - level)
            if pos == 1:
                level = min(level, min(pl, p2l))
            else:
                level = max(level, max(ph, p2h))
        if pos == 1:
            if level < l:
                o = level / scale
                if h > ep:
                    ep, af = h, min(af + sl, ml)
            else:
                pos, level = -1, F(max(ep, ph, h))
                if ext:
                    level *= 1 + off
                o = level / scale
                ep, af = l, is_
        else:
            if level > h:
                o = level / scale
                if l < ep:
                    ep, af = l, min(af + ss, ms)
            else:
                pos, level = 1, F(min(ep, pl, l))
                if ext:
                    level *= 1 - off
                o = level / scale
                ep, af = h, il
        out.append(-o if ext and pos == -1 else o)
        p2l, p2h, pl, ph = pl, ph, l, h
    return out


def hexlist(vals):
    return ", ".join("kNaN" if v is None else "0x" + bits(v)[2:] for v in vals)


hs, ls, _ = lcg_bars(7, 80)
print("sar defaults, lcg_bars(7, 80), scale 100:", hexlist(sar(hs, ls, 100)))
print("sarext startvalue -5 offset 0.01 long 0.03/0.01/0.15 short 0.02/0.04/0.3, lcg_bars(8, 80), scale 100:",
      hexlist(sar(*lcg_bars(8, 80)[:2], 100, True, F(-5), F(1, 100), F(3, 100), F(1, 100), F(15, 100), F(2, 100),
                  F(4, 100), F(3, 10))))


def kc(hs, ls, cs, n, m, k, scale):
    """KC at 300 bits: the EMA of h + l + c from bar lookback - n + 1 and Wilder's average of the
    true range from bar lookback - m + 1, both valid on the lookback bar."""
    lb = max(n - 1, m)
    out = []
    e = a = None
    es, as_ = [], []
    for t in range(len(hs)):
        tr = 0 if t == 0 else max(hs[t] - ls[t], abs(hs[t] - cs[t - 1]), abs(ls[t] - cs[t - 1]))
        if t >= lb - n + 1:
            x = mpmath.mpf(hs[t] + ls[t] + cs[t])
            if e is None:
                es.append(x)
                if len(es) == n:
                    e = sum(es) / n
            else:
                e = mpmath.mpf(2) / (n + 1) * x + mpmath.mpf(n - 1) / (n + 1) * e
        if t >= lb - m + 1:
            if a is None:
                as_.append(mpmath.mpf(tr))
                if len(as_) == m:
                    a = sum(as_) / m
            else:
                a = mpmath.mpf(1) / m * tr + mpmath.mpf(m - 1) / m * a
        if e is None or a is None:
            out.append((None, None, None))
            continue
        mid = e / 3
        w = mpmath.mpf(k.numerator) / k.denominator * a
        out.append(((mid + w) / scale, mid / scale, (mid - w) / scale))
    return out


rows = kc(*lcg_bars(11, 60), 5, 7, F(1, 10), 100)
for j, name in enumerate(("upper", "middle", "lower")):
    print("kc 5 7 0.1 lcg_bars(11, 60) scale 100", name + ":", hexlist([r[j] for r in rows]))


def atr_series(hs, ls, cs, n):
    """Wilder's ATR at 300 bits: the mean of the true ranges of bars 1 .. n, then smoothing."""
    out, a, trs = [None], None, []
    for t in range(1, len(hs)):
        tr = max(hs[t] - ls[t], abs(hs[t] - cs[t - 1]), abs(ls[t] - cs[t - 1]))
        if a is None:
            trs.append(tr)
            if len(trs) == n:
                a = mpmath.mpf(sum(trs)) / n
        else:
            a = mpmath.mpf(1) / n * tr + mpmath.mpf(n - 1) / n * a
        out.append(a)
    return out


def supertrend(hs, ls, cs, n, k, scale):
    """The SUPERTREND band rules in doubled ticks, at 300 bits."""
    kk = mpmath.mpf(k.numerator) / k.denominator
    line, trend, up, lo, d = [], [], None, None, 1
    for t, a in enumerate(atr_series(hs, ls, cs, n)):
        if a is None:
            line.append(None), trend.append(0)
            continue
        m2, o2 = hs[t] + ls[t], 2 * (a * kk)
        u0, l0 = m2 + o2, m2 - o2
        if up is None:
            up, lo, d = u0, l0, 1
        else:
            p2, c2 = 2 * cs[t - 1], 2 * cs[t]
            if u0 < up or p2 > up:
                up = u0
            if l0 > lo or p2 < lo:
                lo = l0
            if d == 1 and c2 < lo:
                d = -1
            elif d == -1 and c2 > up:
                d = 1
        line.append((lo if d == 1 else up) / 2 / scale)
        trend.append(d)
    return line, trend


def cksp(hs, ls, cs, p, k, q, scale):
    """CKSP at 300 bits: first stops from the p-bar extremes and the ATR, then their q-bar extremes."""
    kk = mpmath.mpf(k.numerator) / k.denominator
    hi, lo, fh, fl = [], [], [], []
    for t, a in enumerate(atr_series(hs, ls, cs, p)):
        if a is not None:
            fh.append(max(hs[max(0, t - p + 1):t + 1]) - kk * a)
            fl.append(min(ls[max(0, t - p + 1):t + 1]) + kk * a)
        ok = a is not None and len(fh) >= q
        hi.append(max(fh[-q:]) / scale if ok else None)
        lo.append(min(fl[-q:]) / scale if ok else None)
    return hi, lo


line, trend = supertrend(*lcg_bars(13, 90), 6, F(5, 2), 100)
print("supertrend 6 2.5 lcg_bars(13, 90) scale 100:", hexlist(line))
print("supertrend trend:", ", ".join(str(x) for x in trend))
hi, lo = cksp(*lcg_bars(14, 60), 5, F(3, 2), 4, 100)
print("cksp 5 1.5 4 lcg_bars(14, 60) scale 100 high:", hexlist(hi))
print("cksp low:", hexlist(lo))


def accbands(hs, ls, cs, n, scale):
    """ACCBANDS exactly: window means of h (5h - 3l)/(h + l), of the close and of l (5l - 3h)/(h + l)."""
    u = [F(h * (5 * h - 3 * l), h + l) if h + l else F(h) for h, l in zip(hs, ls)]
    d = [F(l * (5 * l - 3 * h), h + l) if h + l else F(l) for h, l in zip(hs, ls)]
    rows = []
    for t in range(len(hs)):
        if t < n - 1:
            rows.append((None, None, None))
            continue
        w = slice(t - n + 1, t + 1)
        rows.append((sum(u[w]) / n / scale, F(sum(cs[w]), n * scale), sum(d[w]) / n / scale))
    return rows


rows = accbands(*lcg_bars(16, 40), 6, 100)
for j, name in enumerate(("upper", "middle", "lower")):
    print("accbands 6 lcg_bars(16, 40) scale 100", name + ":", hexlist([r[j] for r in rows]))
