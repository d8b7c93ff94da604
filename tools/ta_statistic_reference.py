#!/usr/bin/env python3
"""Reference values of the statistic and volatility entries.

Exact entries (VAR, STDDEV, STDERR, the regression lines and slope, MEDIAN, PERCENTILE,
PERCENTRANK, TRANGE, ADR): exact rationals (fractions), rounded once; roots by mpmath at 300
bits. DoubleDouble entries (LINEARREG_ANGLE, KURTOSIS, CORREL, BETA, ATR, NATR, VOLATILITY,
ROGERSSATCHELL): the formula recomputed at 300 bits. The series are rebuilt by the test with the
same generator. Writes tests/ta/statistic/reference_cases.inc:
    python3 tools/ta_statistic_reference.py > tests/ta/statistic/reference_cases.inc
"""
from fractions import Fraction as F
from mpmath import mp, mpf, sqrt, atan, pi, log

mp.prec = 300
M64 = (1 << 64) - 1


def walk(n, level, step, seed):
    z = (seed * 0x9E3779B97F4A7C15 + 1) & M64
    x, out = level, []
    for _ in range(n):
        z ^= (z << 13) & M64
        z ^= z >> 7
        z ^= (z << 17) & M64
        x += z % (2 * step + 1) - step
        out.append(x)
    return out


def bars(n, seed):
    c = walk(n, 1000000, 3000, seed)
    u = walk(n, 0, 2000, seed + 1)
    o, h, l = [], [], []
    for ci, ui in zip(c, u):
        a = abs(ui)
        o.append(ci + a // 3)
        h.append(ci + a)
        l.append(ci - a // 2 - 1)
    return o, h, l, c


# Series of the test (same ids there).
S0 = walk(300, (1 << 45) - 2000000, 100000, 1)
S1 = walk(100300, (1 << 45) - (1 << 30), 1 << 20, 2)
O2, H2, L2, C2 = bars(300, 3)
Y2 = walk(300, 500000, 2000, 5)
SERIES = {0: S0, 1: S1, 2: C2}


def fl(v):
    return float(v).hex() if not isinstance(v, str) else v


def r_sqrt(q):
    return float(sqrt(mpf(q.numerator) / mpf(q.denominator)))


def exact(name, x, n, scale, i, param=None):
    w = x[i + 1 - n:i + 1]
    if name in ("VAR", "STDDEV", "STDERR"):
        var = F(n * sum(v * v for v in w) - sum(w) ** 2, n * n * scale * scale)
        if name == "VAR":
            return float(var)
        if name == "STDERR":
            return r_sqrt(var / n)
        s = r_sqrt(var * param * param)
        return -s if param < 0 else s
    if name in ("LINEARREG", "LINEARREG_SLOPE", "LINEARREG_INTERCEPT", "TSF", "LINEARREG_ANGLE"):
        sx = F(n * (n - 1), 2)
        sxx = F(n * (n - 1) * (2 * n - 1), 6)
        sy = sum(w)
        sxy = sum(k * v for k, v in enumerate(w))
        slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
        icpt = (sy - slope * sx) / n
        if name == "LINEARREG_SLOPE":
            return float(slope / scale)
        if name == "LINEARREG_ANGLE":
            q = slope / scale
            return float(atan(mpf(q.numerator) / q.denominator) * 180 / pi)
        at = {"LINEARREG": n - 1, "LINEARREG_INTERCEPT": 0, "TSF": n}[name]
        return float((icpt + slope * at) / scale)
    if name == "MEDIAN":
        s = sorted(w)
        return float(F(s[n // 2], scale)) if n % 2 else float(F(s[n // 2 - 1] + s[n // 2], 2 * scale))
    if name == "PERCENTILE":
        k = -((-n * param) // 100)  # ceil
        k = min(max(k, 1), n)
        return float(F(sorted(w)[k - 1], scale))
    if name == "PERCENTRANK":
        prev = x[i - n:i]
        return float(F(100 * sum(1 for v in prev if v < x[i]), n))
    if name == "KURTOSIS":
        m = F(sum(w), n)
        d2 = sum((v - m) ** 2 for v in w)
        d4 = sum((v - m) ** 4 for v in w)
        k = F(n * (n + 1) * (n - 1), (n - 2) * (n - 3)) * d4 / (d2 * d2) - F(3 * (n - 1) ** 2, (n - 2) * (n - 3))
        return float(k)
    raise ValueError(name)


cases = []
# Ticks near 2^45 at several scales; STDDEV with nbdev 3/2 and -7/10.
for scale in (1, 3, 7, 10 ** 8, (1 << 31) + 1):
    for name in ("VAR", "STDERR", "LINEARREG", "LINEARREG_SLOPE", "LINEARREG_INTERCEPT", "TSF",
                 "LINEARREG_ANGLE", "MEDIAN", "PERCENTRANK", "KURTOSIS"):
        for i in (297, 298, 299):
            cases.append((name, 0, 20, (1, 1), scale, i, exact(name, S0, 20, scale, i)))
    for nb in (F(1), F(3, 2), F(-7, 10)):
        for i in (298, 299):
            cases.append(("STDDEV", 0, 21, (nb.numerator, nb.denominator), scale, i, exact("STDDEV", S0, 21, scale, i, nb)))
    for i in (298, 299):
        cases.append(("PERCENTILE", 0, 20, (375, 10), scale, i, exact("PERCENTILE", S0, 20, scale, i, F(375, 10))))
# Period 100000.
for scale in (3, (1 << 31) + 1):
    for name in ("VAR", "STDERR", "LINEARREG", "LINEARREG_SLOPE", "TSF"):
        for i in (100298, 100299):
            cases.append((name, 1, 100000, (1, 1), scale, i, exact(name, S1, 100000, scale, i)))
    cases.append(("STDDEV", 1, 100000, (1, 1), scale, 100299, exact("STDDEV", S1, 100000, scale, 100299, F(1))))

# Bars: TRANGE and ADR exact; the DoubleDouble entries at 300 bits.
for scale in (1, 3, 7, 10 ** 8, (1 << 31) + 1):
    for i in (150, 299):
        tr = max(H2[i] - L2[i], abs(H2[i] - C2[i - 1]), abs(L2[i] - C2[i - 1]))
        cases.append(("TRANGE", 2, 0, (1, 1), scale, i, float(F(tr, scale))))
        adr = sum(H2[k] - L2[k] for k in range(i - 13, i + 1))
        cases.append(("ADR", 2, 14, (1, 1), scale, i, float(F(adr, 14 * scale))))


def atr(n, upto):
    v = None
    seed = F(0)
    for i in range(1, upto + 1):
        tr = max(H2[i] - L2[i], abs(H2[i] - C2[i - 1]), abs(L2[i] - C2[i - 1]))
        if i < n:
            seed += tr
        elif i == n:
            v = (seed + tr) / n
        else:
            v = F(tr, n) + v * F(n - 1, n)
    return v


for i in (14, 150, 299):
    a = atr(14, i)
    cases.append(("ATR", 2, 14, (1, 1), 1, i, float(a)))
    cases.append(("ATR", 2, 14, (1, 1), 7, i, float(a / 7)))
    cases.append(("NATR", 2, 14, (1, 1), 3, i, float(100 * a / C2[i])))


def ret(x, p):
    return F(0) if p == 0 else F(x - p, p)


for i in (40, 299):
    w = range(i - 29, i + 1)
    xs = [C2[k] for k in w]
    ys = [Y2[k] for k in w]
    n = 30
    vx = n * sum(v * v for v in xs) - sum(xs) ** 2
    vy = n * sum(v * v for v in ys) - sum(ys) ** 2
    cv = n * sum(a * b for a, b in zip(xs, ys)) - sum(xs) * sum(ys)
    cases.append(("CORREL", 2, 30, (1, 1), 1, i, float(mpf(cv) / sqrt(mpf(vx) * mpf(vy)))))
    rx = [ret(C2[k], C2[k - 1]) for k in range(i - 4, i + 1)]
    ry = [ret(Y2[k], Y2[k - 1]) for k in range(i - 4, i + 1)]
    n = 5
    b = (n * sum(a * c for a, c in zip(rx, ry)) - sum(rx) * sum(ry)) / (n * sum(a * a for a in rx) - sum(rx) ** 2)
    cases.append(("BETA", 2, 5, (1, 1), 1, i, float(b)))
    rr = [ret(C2[k], C2[k - 1]) for k in range(i - 19, i + 1)]
    n = 20
    var = (n * sum(a * a for a in rr) - sum(rr) ** 2) / (n * n)
    cases.append(("VOLATILITY", 2, 20, (1, 1), 1, i, float(sqrt(mpf(252) * mpf(var.numerator) / var.denominator))))
    t = mpf(0)
    for k in range(i - 9, i + 1):
        t += log(mpf(H2[k]) / C2[k]) * log(mpf(H2[k]) / O2[k]) + log(mpf(L2[k]) / C2[k]) * log(mpf(L2[k]) / O2[k])
    cases.append(("ROGERSSATCHELL", 2, 10, (252, 1), 1, i, float(sqrt(t * 252 / 10))))
    cases.append(("KURTOSIS", 2, 30, (1, 1), 1, i, exact("KURTOSIS", C2, 30, 1, i)))

print("// Generated by tools/ta_statistic_reference.py; do not edit.")
print("// {entry, series, period, second parameter, scale, bar, value}")
for c in cases:
    print('{"%s", %d, %d, {%d, %d}, INT64_C(%d), %d, %s},' % (c[0], c[1], c[2], c[3][0], c[3][1], c[4], c[5], fl(c[6])))
