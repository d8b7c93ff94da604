#!/usr/bin/env python3
"""Partial derivatives of European Black-Scholes values to total order 8 in (S, sigma, T, r, q, K).

Writes tests/greeks/jet_fixture.txt: for each option one header line
    option <kind> <S> <K> <T> <r> <q> <sigma>
followed by one line per monomial of total degree <= 8 in six variables,
    <e_S> <e_sigma> <e_T> <e_r> <e_q> <e_K> <derivative>
(derivative to 25 significant digits, in no particular monomial order).

The derivatives come from multivariate Taylor arithmetic at 60 digits whose univariate
coefficients are taken numerically from mpmath (mp.taylor), and a sample of them is checked
against mpmath's numerical partial differentiation (mp.diff) of the closed form.
Run: python3 tools/greeks_jet_fixture.py > tests/greeks/jet_fixture.txt
"""
import itertools
import sys

import mpmath as mp

NV, ORDER = 6, 8
mp.mp.dps = 60

MONOS = [e for d in range(ORDER + 1) for e in itertools.product(range(d + 1), repeat=NV) if sum(e) == d]
INDEX = {e: i for i, e in enumerate(MONOS)}
DEG = [sum(e) for e in MONOS]
PAIRS = [[] for _ in MONOS]
for i, a in enumerate(MONOS):
    for j, b in enumerate(MONOS):
        if DEG[i] + DEG[j] <= ORDER:
            PAIRS[INDEX[tuple(x + y for x, y in zip(a, b))]].append((i, j))


class Series:
    """Truncated Taylor series around a point: coefficient of prod t_v^e_v."""

    def __init__(self, c=None):
        self.c = c if c is not None else [mp.mpf(0)] * len(MONOS)

    @staticmethod
    def const(x):
        s = Series()
        s.c[0] = mp.mpf(x)
        return s

    @staticmethod
    def var(x, v):
        s = Series.const(x)
        s.c[INDEX[tuple(int(i == v) for i in range(NV))]] = mp.mpf(1)
        return s

    def __add__(self, o):
        o = o if isinstance(o, Series) else Series.const(o)
        return Series([a + b for a, b in zip(self.c, o.c)])

    __radd__ = __add__

    def __neg__(self):
        return Series([-a for a in self.c])

    def __sub__(self, o):
        return self + (-o if isinstance(o, Series) else Series.const(-o))

    def __rsub__(self, o):
        return (-self) + o

    def __mul__(self, o):
        if not isinstance(o, Series):
            return Series([a * o for a in self.c])
        return Series([mp.fsum(self.c[i] * o.c[j] for i, j in row) for row in PAIRS])

    __rmul__ = __mul__

    def apply(self, f):
        """f(self) from the univariate Taylor coefficients of f at the value (mp.taylor)."""
        x0 = self.c[0]
        coef = mp.taylor(f, x0, ORDER)
        dev = Series(list(self.c))
        dev.c[0] = mp.mpf(0)
        out = Series.const(coef[0])
        p = Series.const(1)
        for j in range(1, ORDER + 1):
            p = p * dev
            out = out + p * coef[j]
        return out

    def __truediv__(self, o):
        return self * o.apply(lambda x: 1 / x)


def value_series(kind, S, K, T, r, q, sig):
    xs = [Series.var(v, i) for i, v in enumerate((S, sig, T, r, q, K))]
    S_, sig_, T_, r_, q_, K_ = xs
    sqT = T_.apply(mp.sqrt)
    vol = sig_ * sqT
    d1 = (S_.apply(mp.log) - K_.apply(mp.log) + (r_ - q_ + sig_ * sig_ * mp.mpf(0.5)) * T_) / vol
    d2 = d1 - vol
    dq = (-(q_ * T_)).apply(mp.exp)
    dr = (-(r_ * T_)).apply(mp.exp)
    N = mp.ncdf
    if kind == 0:
        return S_ * dq * d1.apply(N) - K_ * dr * d2.apply(N)
    if kind == 1:
        return K_ * dr * (-d2).apply(N) - S_ * dq * (-d1).apply(N)
    return dr * d2.apply(N)


def closed_form(kind):
    def f(S, sig, T, r, q, K):
        d1 = (mp.log(S / K) + (r - q + sig * sig / 2) * T) / (sig * mp.sqrt(T))
        d2 = d1 - sig * mp.sqrt(T)
        if kind == 0:
            return S * mp.exp(-q * T) * mp.ncdf(d1) - K * mp.exp(-r * T) * mp.ncdf(d2)
        if kind == 1:
            return K * mp.exp(-r * T) * mp.ncdf(-d2) - S * mp.exp(-q * T) * mp.ncdf(-d1)
        return mp.exp(-r * T) * mp.ncdf(d2)

    return f


def fact(e):
    p = 1
    for x in e:
        p *= mp.factorial(x)
    return p


OPTIONS = [
    # kind, S, K, T, r, q, sigma (given as decimal texts, parsed the same way by the test)
    (0, "100", "95", "0.5", "0.03", "0.01", "0.25"),
    (1, "80", "100", "1.5", "0.05", "0.02", "0.35"),
    (2, "105", "100", "0.25", "0.01", "0.03", "0.2"),
]
# Spot checks against mp.diff: few variables each, all orders.
SAMPLE = [(1, 0, 0, 0, 0, 0), (0, 0, 0, 0, 0, 1), (2, 1, 1, 0, 0, 0), (0, 3, 0, 0, 0, 0), (8, 0, 0, 0, 0, 0),
          (0, 0, 0, 0, 0, 8), (4, 4, 0, 0, 0, 0), (0, 0, 2, 2, 0, 0), (0, 0, 1, 0, 3, 0), (3, 0, 2, 0, 0, 3),
          (0, 2, 0, 0, 0, 6), (0, 0, 8, 0, 0, 0), (0, 0, 0, 4, 4, 0), (1, 1, 1, 1, 1, 1)]


def main():
    out = sys.stdout
    for kind, *texts in OPTIONS:
        S, K, T, r, q, sig = (mp.mpf(t) for t in texts)
        v = value_series(kind, S, K, T, r, q, sig)
        deriv = {e: v.c[i] * fact(e) for i, e in enumerate(MONOS)}
        f = closed_form(kind)
        with mp.workdps(40):
            for e in SAMPLE:
                d = mp.diff(f, (S, sig, T, r, q, K), e)
                err = abs(d - deriv[e]) / max(abs(d), mp.mpf(10) ** -20)
                if err > mp.mpf(10) ** -25:
                    raise SystemExit("mismatch at %s: %s vs %s" % (e, d, deriv[e]))
        out.write("option %d %s %s %s %s %s %s\n" % (kind, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]))
        for e in MONOS:
            out.write("%s %s\n" % (" ".join(map(str, e)), mp.nstr(deriv[e], 25, min_fixed=1, max_fixed=0)))
        out.flush()


if __name__ == "__main__":
    main()
