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
