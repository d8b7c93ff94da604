#!/usr/bin/env python3
"""Independent model of the double-double steps of RSI, CMO, DOSC, CRSI and STOCHRSI.

Every double operation is IEEE round-to-nearest (Python floats); every fused multiply-add is
formed exactly with fractions and rounded once. The input series is an xorshift64 random walk
that the tests rebuild; the script prints the expected outputs as C++ hexadecimal literals.
"""
from fractions import Fraction

MASK = (1 << 64) - 1


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def two_sum(a, b):
    s = a + b
    bb = s - a
    return s, (a - (s - bb)) + (b - bb)


def fast_two_sum(a, b):
    s = a + b
    return s, b - (s - a)


def add(x, y):
    sh, sl = two_sum(x[0], y[0])
    th, tl = two_sum(x[1], y[1])
    sh, sl = fast_two_sum(sh, sl + th)
    return fast_two_sum(sh, sl + tl)


def sub(x, y):
    return add(x, (-y[0], -y[1]))


def mul_d(x, c):
    hi = x[0] * c
    return fast_two_sum(hi, fma(c, x[1], fma(x[0], c, -hi)))


def mul(a, b):
    hi = a[0] * b[0]
    return fast_two_sum(hi, fma(b[0], a[1], fma(b[1], a[0], fma(b[0], a[0], -hi))))


def div(a, b):
    q1 = a[0] / b[0]
    p = b[0] * q1
    r = sub(a, fast_two_sum(p, fma(b[1], q1, fma(b[0], q1, -p))))
    q2 = r[0] / b[0]
    p = b[0] * q2
    r = sub(r, fast_two_sum(p, fma(b[1], q2, fma(b[0], q2, -p))))
    q3 = r[0] / b[0]
    sh, sl = fast_two_sum(q1, q2)
    uh, ul = two_sum(sh, q3)
    return fast_two_sum(uh, sl + ul)


def dd(x):
    return (float(x), 0.0)


def less(a, b):
    return a[0] < b[0] or (a[0] == b[0] and a[1] < b[1])


class GainLoss:
    def __init__(self, n):
        self.n = n
        self.alpha = div(dd(1), dd(n))
        self.beta = div(dd(n - 1), dd(n))
        self.g = self.l = (0.0, 0.0)
        self.prev = self.sg = self.sl = 0.0
        self.count = 0

    def update(self, x):
        if self.count == 0:
            self.prev, self.count = x, 1
            return False
        d = x - self.prev
        self.prev = x
        gain, loss = max(d, 0.0), max(-d, 0.0)
        if self.count <= self.n:
            self.sg += gain
            self.sl += loss
            if self.count < self.n:
                self.count += 1
                return False
            self.g = div(dd(self.sg), dd(self.n))
            self.l = div(dd(self.sl), dd(self.n))
            self.count = self.n + 1
            return True
        self.g = add(mul_d(self.alpha, gain), mul(self.beta, self.g))
        self.l = add(mul_d(self.alpha, loss), mul(self.beta, self.l))
        return True

    def rsi(self):
        s = add(self.g, self.l)
        if s[0] == 0.0:
            return 0.0
        num = mul_d(self.g, 100.0)
        r = 1.0 / s[0]
        q = num[0] * r
        e = sub(num, mul_d(s, q))[0]
        return q + e * r

    def cmo(self):
        s = add(self.g, self.l)
        if s[0] == 0.0:
            return 0.0
        return div(mul_d(sub(self.g, self.l), 100.0), s)[0]

    def rsi_dd(self):
        s = add(self.g, self.l)
        if s[0] == 0.0:
            return (0.0, 0.0)
        return div(mul_d(self.g, 100.0), s)


class Ema:
    def __init__(self, n):
        self.n = n
        self.alpha = div(dd(2), dd(n + 1))
        self.decay = div(dd(n - 1), dd(n + 1))
        self.seed = (0.0, 0.0)
        self.count = 0
        self.value = None

    def update(self, x):
        if self.count < self.n:
            self.count += 1
            self.seed = add(self.seed, x)
            if self.count < self.n:
                return None
            self.value = div(self.seed, dd(self.n))
            return self.value
        self.value = add(mul(self.alpha, x), mul(self.decay, self.value))
        return self.value


class Sma:
    """Windows up to 64: the sum is formed afresh, oldest first, at every input."""

    def __init__(self, n):
        assert n <= 64
        self.n = n
        self.window = []

    def update(self, x):
        self.window = (self.window + [x])[-self.n:]
        s = (0.0, 0.0)
        for v in self.window:
            s = add(s, v)
        return div(s, dd(self.n)) if len(self.window) == self.n else None


def walk(n, seed, level, step):
    z = (seed * 0x9E3779B97F4A7C15 + 1) & MASK
    x, out = level, []
    for _ in range(n):
        z ^= (z << 13) & MASK
        z ^= z >> 7
        z ^= (z << 17) & MASK
        x += z % (2 * step + 1) - step
        out.append(x)
    return out


def rsi_series(ticks, n, which):
    s, out = GainLoss(n), []
    for t in ticks:
        ok = s.update(float(t))
        out.append((s.rsi() if which == "rsi" else s.cmo()) if ok else None)
    return out


def dosc_series(ticks, tp, f, sp, g):
    s, e1, e2, sma, out = GainLoss(tp), Ema(f), Ema(sp), Sma(g), []
    for t in ticks:
        v = None
        if s.update(float(t)):
            a = e1.update(s.rsi_dd())
            b = e2.update(a) if a is not None else None
            m = sma.update(b) if b is not None else None
            if m is not None:
                r = sub(b, m)
                v = r[0] + r[1]
        out.append(v)
    return out


def crsi_series(ticks, tp, sp, rank):
    price, streak_rsi = GainLoss(tp), GainLoss(sp)
    fracs, prev, streak, out = [], 0, 0, []
    for k, x in enumerate(ticks):
        v = None
        pok = price.update(float(x))
        if k > 0:
            if x > prev:
                streak = 1 if streak < 0 else streak + 1
            elif x < prev:
                streak = -1 if streak > 0 else streak - 1
            else:
                streak = 0
            sok = streak_rsi.update(float(streak))
            frac = Fraction(x - prev, prev) if prev != 0 else Fraction(0)
            full = len(fracs) >= rank
            smaller = sum(1 for q in fracs[-rank:] if q < frac) if full else 0
            fracs.append(frac)
            if pok and full and sok:
                r = div(dd(100 * smaller), dd(rank))
                tot = div(add(add(price.rsi_dd(), streak_rsi.rsi_dd()), r), dd(3))
                v = tot[0] + tot[1]
        prev = x
        out.append(v)
    return out


def stochrsi_series(ticks, n, k, d):
    s, ring, sma, out = GainLoss(n), [], Sma(d), []
    for t in ticks:
        v = None
        if s.update(float(t)):
            r = s.rsi()
            ring = (ring + [r])[-k:]
            if len(ring) == k:
                hi, lo = max(ring), min(ring)
                if hi == lo or r == lo:
                    fk = (0.0, 0.0)
                elif r == hi:
                    fk = (100.0, 0.0)
                else:
                    fk = div(mul_d(sub(dd(r), dd(lo)), 100.0), sub(dd(hi), dd(lo)))
                m = sma.update(fk)
                if m is not None:
                    v = (fk[0] + fk[1], m[0] + m[1])
        out.append(v)
    return out


def xorshift(z):
    z ^= (z << 13) & MASK
    z ^= z >> 7
    z ^= (z << 17) & MASK
    return z


def ohlc(n, seed):
    """Bars around 100000 ticks: open near the previous close, high and low around both."""
    z = (seed * 0x9E3779B97F4A7C15 + 1) & MASK
    c, out = 100000, []
    for _ in range(n):
        z = xorshift(z)
        o = c + z % 41 - 20
        z = xorshift(z)
        c = o + z % 201 - 100
        z = xorshift(z)
        h = max(o, c) + z % 30
        z = xorshift(z)
        lo = min(o, c) - z % 30
        out.append((o, h, lo, c))
    return out


def dd_int(v):
    m = abs(v)
    top = float(m >> 86) * 2.0 ** 86
    mid = float((m >> 43) & ((1 << 43) - 1)) * 2.0 ** 43
    low = float(m & ((1 << 43) - 1))
    s1 = two_sum(top, mid)
    s2 = two_sum(s1[0], low)
    r = fast_two_sum(s2[0], s1[1] + s2[1])
    return (-r[0], -r[1]) if v < 0 else r


def swing_terms(prev, bar, limit, scale):
    """Wilder's swing index as the integers N and D of 50 (N/R) (K/T), T the limit in ticks."""
    po, pc = prev[0], prev[3]
    o, h, lo, c = bar
    a, b, r, j = abs(h - pc), abs(lo - pc), h - lo, abs(pc - po)
    if a >= max(b, r):
        rr = Fraction(j, 4) + a - Fraction(b, 2)
    elif b >= max(a, r):
        rr = Fraction(j, 4) + b - Fraction(a, 2)
    else:
        rr = Fraction(j, 4) + r
    nn = (c - pc) + Fraction(c - o, 2) + Fraction(pc - po, 4)
    t = limit * scale
    if rr == 0:
        return None
    value = 50 * nn / rr * max(a, b) / t
    # The same value as the integers the steps form: 50 den K N4 over scale num R4.
    num = 50 * limit.denominator * max(a, b) * int(4 * nn)
    den = scale * limit.numerator * int(4 * rr)
    assert Fraction(num, den) == value
    return value, num, den


def swing_series(bars, limit, scale):
    si, asi, asi_out = [None], (0.0, 0.0), [0.0]
    for i in range(1, len(bars)):
        t = swing_terms(bars[i - 1], bars[i], limit, scale)
        if t is None:
            si.append(0.0)
        else:
            si.append(float(t[0]))
            asi = add(asi, div(dd_int(t[1]), dd_int(t[2])))
        asi_out.append(asi[0] + asi[1])
    return si, asi_out


def wad_series(bars, scale):
    total, out = 0, [0.0]
    for i in range(1, len(bars)):
        pc, (o, h, lo, c) = bars[i - 1][3], bars[i]
        if c > pc:
            total += c - min(lo, pc)
        elif c < pc:
            total += c - max(h, pc)
        out.append(float(Fraction(total, scale)))
    return out


def eri_series(bars, n, scale):
    alpha, decay = div(dd(2), dd(n + 1)), div(dd(n - 1), dd(n + 1))
    inv = div(dd(1), dd(scale))
    seed, ema, out = 0.0, None, []
    for i, (o, h, lo, c) in enumerate(bars):
        if i < n:
            seed += float(c)
            if i < n - 1:
                out.append(None)
                continue
            ema = div(dd(seed), dd(n))
        else:
            ema = add(mul_d(alpha, float(c)), mul(decay, ema))
        bull, bear = sub(dd(h), ema), sub(dd(lo), ema)
        if scale != 1:
            bull, bear = mul(bull, inv), mul(bear, inv)
        out.append((bull[0] + bull[1], bear[0] + bear[1]))
    return out


def emit(name, values, every=1):
    cells = []
    for i, v in enumerate(values):
        if v is None or i % every:
            continue
        vs = v if isinstance(v, tuple) else (v,)
        cells.append("{%d, %s}" % (i, ", ".join(float.hex(float(c)) for c in vs)))
    print("// %s" % name)
    print("const Expected k%s[] = {" % name)
    for j in range(0, len(cells), 3):
        print("    " + ", ".join(cells[j:j + 3]) + ",")
    print("};")


if __name__ == "__main__":
    ticks = walk(240, 5, 100000, 120)
    emit("Rsi14", rsi_series(ticks, 14, "rsi"), 7)
    emit("Rsi2", rsi_series(ticks, 2, "rsi"), 7)
    emit("Cmo14", rsi_series(ticks, 14, "cmo"), 7)
    emit("Dosc", dosc_series(ticks, 14, 5, 3, 9), 5)
    emit("Crsi", crsi_series(ticks, 3, 2, 100), 5)
    emit("StochRsi", stochrsi_series(ticks, 14, 5, 3), 7)
    around_zero = walk(200, 7, 0, 3)
    emit("CrsiZero", crsi_series(around_zero, 3, 2, 10), 4)
    bars = ohlc(160, 3)
    si, asi = swing_series(bars, Fraction(3), 1)
    emit("Si3", si, 3)
    emit("Asi3", asi, 3)
    si, asi = swing_series(bars, Fraction(7, 4), 100)
    emit("Si175", si, 3)
    emit("Asi175", asi, 3)
    emit("Wad", wad_series(bars, 100), 3)
    emit("Eri", eri_series(bars, 13, 100), 3)
