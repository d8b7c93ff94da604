#!/usr/bin/env python3
"""Reference values of the oscillator entries, recomputed independently of the engine.

The double-double entries (MACD, TRIX, STC, SMI, PSO) are modelled step by step from their
stated operations: every double operation is IEEE (Python floats) and every fused multiply-add
is the exact product plus the addend rounded once (fractions; the double-double primitives are
those of tools/ta_cores_golden.py). PSO's final tangent is taken at 300 bits by mpmath and
rounded to the nearest double. The exact-window entries (APO, PPO,
MACDEXT on simple averages) are exact rationals rounded once.

Prints tests/ta/oscillators/reference_values.inc:  python3 tools/ta_oscillators_reference.py
"""
from fractions import Fraction
import os
import struct
import sys

import mpmath

mpmath.mp.prec = 300
M64 = (1 << 64) - 1


def walk(n, level, step, seed):
    z = (seed * 0x9E3779B97F4A7C15 + 1) & M64
    x, v = level, []
    for _ in range(n):
        z ^= (z << 13) & M64
        z ^= z >> 7
        z ^= (z << 17) & M64
        x += z % (2 * step + 1) - step
        v.append(x)
    return v


def hlc(n, seed):
    close = walk(n, 50000, 300, seed)
    a = walk(n, 0, 100, seed + 1)
    b = walk(n, 0, 100, seed + 2)
    high = [c + abs(u) % 157 for c, u in zip(close, a)]
    low = [c - abs(u) % 151 for c, u in zip(close, b)]
    return high, low, close


# ---- double-double steps, each double operation rounded once (the cores' model) ----

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ta_cores_golden import fma, dd_add as add, dd_sub as sub, dd_mul as mul, dd_mul_d as mul_d, dd_div as div  # noqa: E402


def div_d(x, c):
    return div(x, (c, 0.0))


def rnd(x):
    return x[0] + x[1]


ZERO = (0.0, 0.0)


def price(v, scale):
    if scale == 1:
        return rnd(v)
    return rnd(mul(v, div((1.0, 0.0), (float(scale), 0.0))))


class Ema:
    def __init__(self, n):
        self.n = n
        self.alpha = div((2.0, 0.0), (n + 1.0, 0.0))
        self.decay = div((n - 1.0, 0.0), (n + 1.0, 0.0))
        self.count, self.seed, self.value = 0, ZERO, ZERO

    def push(self, x):
        if self.count < self.n:
            self.count += 1
            self.seed = add(self.seed, x)
            if self.count < self.n:
                return None
            self.value = div_d(self.seed, float(self.n))
        else:
            self.count += 1
            self.value = add(mul(self.alpha, x), mul(self.decay, self.value))
        return self.value


class MacdLine:
    def __init__(self, fast, slow):
        self.F, self.S = min(fast, slow), max(fast, slow)
        self.fa, self.fd = div((2.0, 0.0), (self.F + 1.0, 0.0)), div((self.F - 1.0, 0.0), (self.F + 1.0, 0.0))
        self.sa, self.sd = div((2.0, 0.0), (self.S + 1.0, 0.0)), div((self.S - 1.0, 0.0), (self.S + 1.0, 0.0))
        self.t, self.fsum, self.ssum = 0, 0.0, 0.0

    def push(self, v):
        t = self.t
        self.t += 1
        v = float(v)
        if t < self.S - 1:
            self.ssum += v
            if t >= self.S - self.F:
                self.fsum += v
            return None
        if t == self.S - 1:
            self.slow = div_d((self.ssum + v, 0.0), float(self.S))
            self.fast = div_d((self.fsum + v, 0.0), float(self.F))
        else:
            self.slow = add(mul(self.sa, (v, 0.0)), mul(self.sd, self.slow))
            self.fast = add(mul(self.fa, (v, 0.0)), mul(self.fd, self.fast))
        return sub(self.fast, self.slow)


def macd(x, fast, slow, signal, scale):
    line = MacdLine(fast, slow)
    sa, sd = div((2.0, 0.0), (signal + 1.0, 0.0)), div((signal - 1.0, 0.0), (signal + 1.0, 0.0))
    last_seed = line.S + signal - 2
    out, ssum, sig = [], ZERO, ZERO
    for t, v in enumerate(x):
        m = line.push(v)
        if m is None:
            out.append(None)
            continue
        if t <= last_seed:
            ssum = add(ssum, m)
            if t < last_seed:
                out.append(None)
                continue
            sig = div_d(ssum, float(signal))
        else:
            sig = add(mul(sa, m), mul(sd, sig))
        out.append((price(m, scale), price(sig, scale), price(sub(m, sig), scale)))
    return out


def trix(x, n):
    e1, e2, e3 = Ema(n), Ema(n), Ema(n)
    prev, out = None, []
    for v in x:
        o = None
        a = e1.push((float(v), 0.0))
        b = a and e2.push(a)
        c = b and e3.push(b)
        if c:
            if prev is not None:
                o = 0.0 if prev[0] == 0.0 else rnd(div(mul_d(sub(c, prev), 100.0), prev))
            prev = c
        out.append(o)
    return out


def dd_less(a, b):
    return a[0] < b[0] or (a[0] == b[0] and a[1] < b[1])


class Cycle:
    def __init__(self, n):
        self.n, self.inputs, self.raw, self.smoothed = n, [], ZERO, None

    def push(self, x):
        self.inputs.append(x)
        if len(self.inputs) < self.n:
            return None
        window = self.inputs[-self.n:][::-1]  # newest first
        hi = lo = window[0]
        for v in window[1:]:
            if dd_less(hi, v):
                hi = v
            if dd_less(v, lo):
                lo = v
        if hi == lo:
            r = self.raw
        elif x == hi:
            r = (100.0, 0.0)
        elif x == lo:
            r = ZERO
        else:
            r = div(mul_d(sub(x, lo), 100.0), sub(hi, lo))
        self.raw = r
        self.smoothed = r if self.smoothed is None else add(self.smoothed, mul_d(sub(r, self.smoothed), 0.5))
        return self.smoothed


def stc(x, fast, slow, cycle):
    line, c1, c2, out = MacdLine(fast, slow), Cycle(cycle), Cycle(cycle), []
    for v in x:
        m = line.push(v)
        y1 = m and c1.push(m)
        y2 = y1 and c2.push(y1)
        out.append(rnd(y2) if y2 else None)
    return out


def window_range(high, low, t, w):
    a = max(0, t - w + 1)
    return max(high[a:t + 1]), min(low[a:t + 1])


def smi(bars, period, fast, slow, signal):
    high, low, close = bars
    rs, rf, gs, gf, sg = Ema(slow), Ema(fast), Ema(slow), Ema(fast), Ema(signal)
    out = []
    for t in range(len(close)):
        if t < period - 1:
            out.append(None)
            continue
        hh, ll = window_range(high, low, t, period)
        a = rs.push((float(2 * close[t] - hh - ll), 0.0))
        b = gs.push((float(hh - ll), 0.0))
        if a is None or b is None:
            out.append(None)
            continue
        r, g = rf.push(a), gf.push(b)
        if r is None or g is None:
            out.append(None)
            continue
        s = ZERO if g[0] == 0.0 else div(mul_d(r, 100.0), g)
        q = sg.push(s)
        out.append(None if q is None else (rnd(s), rnd(q)))
    return out


def fastk(n, d):  # 100 (close - LL) / (HH - LL) below 2^53: q + r/d with the exact remainder
    q = float(n) / float(d)
    r = fma(-q, float(d), float(n))
    rd = r / float(d)
    s = q + rd
    return s, rd - (s - q)


def pso(bars, period, n):
    high, low, close = bars
    e1, e2, out = Ema(n), Ema(n), []
    for t in range(len(close)):
        if t < period - 1:
            out.append(None)
            continue
        hh, ll = window_range(high, low, t, period)
        c = ZERO if hh == ll else sub(fastk(100 * (close[t] - ll), hh - ll), (50.0, 0.0))
        a = e1.push(div_d(c, 10.0))
        b = a and e2.push(a)
        if b is None:
            out.append(None)
            continue
        h = mul_d(b, 0.5)
        out.append(float(mpmath.tanh(mpmath.mpf(h[0]) + mpmath.mpf(h[1]))))
    return out


def sma(v, t, n):
    return Fraction(sum(v[t - n + 1:t + 1]), n)


def apo_sma(x, f, s, scale):
    return [float((sma(x, t, f) - sma(x, t, s)) / scale) if t >= s - 1 else None for t in range(len(x))]


def ppo_sma(x, f, s):
    out = []
    for t in range(len(x)):
        if t < s - 1:
            out.append(None)
            continue
        slow = sma(x, t, s)
        out.append(0.0 if slow == 0 else float(100 * (sma(x, t, f) - slow) / slow))
    return out


def macdext_sma(x, f, s, g, scale):
    line = [sma(x, t, f) - sma(x, t, s) if t >= s - 1 else None for t in range(len(x))]
    out = []
    for t in range(len(x)):
        if t < s - 1 + g - 1:
            out.append(None)
            continue
        m = line[t]
        sig = sum(line[t - g + 1:t + 1]) / g
        out.append((float(m / scale), float(sig / scale), float((m - sig) / scale)))
    return out


def hexd(v):
    return "0x%016x" % struct.unpack("<Q", struct.pack("<d", v))[0]


def emit(name, rows):
    first = next(i for i, r in enumerate(rows) if r is not None)
    cols = rows[first] if isinstance(rows[first], tuple) else None
    ncol = len(cols) if cols else 1
    print("// %s: values from bar %d on, output after output" % (name, first))
    print("const RefCase k%s = {%d, %d, {" % (name, first, ncol))
    vals = []
    for k in range(ncol):
        for r in rows[first:]:
            vals.append(hexd(r[k] if ncol > 1 else r))
    for i in range(0, len(vals), 6):
        print("    " + ", ".join(vals[i:i + 6]) + ",")
    print("}};")


def main():
    N = 150
    x = walk(N, 20000, 250, 7)
    bars = hlc(N, 11)
    print("// Generated by tools/ta_oscillators_reference.py; do not edit.")
    print("// x0 = walk(150, 20000, 250, 7); bars = hlc(150, 11).")
    emit("Macd_5_11_4", macd(x, 5, 11, 4, 1))
    emit("Macd_26_12_9_scale100", macd(x, 26, 12, 9, 100))
    emit("Trix_4", trix(x, 4))
    emit("Trix_1", trix(x, 1))
    emit("Stc_5_12_6", stc(x, 5, 12, 6))
    emit("Smi_5_3_7_4", smi(bars, 5, 3, 7, 4))
    emit("Pso_6_4", pso(bars, 6, 4))
    emit("ApoSma_12_26_scale100", apo_sma(x, 12, 26, 100))
    emit("PpoSma_12_26", ppo_sma(x, 12, 26))
    emit("MacdextSma_12_26_9_scale100", macdext_sma(x, 12, 26, 9, 100))


if __name__ == "__main__":
    main()
