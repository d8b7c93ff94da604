#!/usr/bin/env python3
"""Writes tests/european/black_roundtrip.txt: Black (forward, undiscounted) quotes made in mpmath
at 60 digits, with the exact implied volatility of each quote as rounded to a double and the
Greeks there, for the round-trip tests of kr_iv_european.

A case: call flag, F, K, T, sigma* (the volatility the price was made with), the price
V(sigma*) rounded to a double, the expected kind of answer (1: a volatility, 0: the price is
the intrinsic value, 2: the price is outside its bounds, 3: the time value over sqrt(F K) is
below 2^-1022, so that no volatility is attainable), sigma_d (the exact volatility of the
rounded price, by bisection), the vega there, then the six Greeks at sigma_d (delta, gamma,
vega, volga, vanna, dV/dT: derivatives of the price function by mpmath's numerical
differentiation, not closed forms) and their derivatives in sigma. Values as hexadecimal
floats, one case per line.

The grid: sigma* in {0.001, 0.01, 0.2, 1, 5}, T in {1/365, 0.25, 1, 10}, ln(F/K) in
{-3, -0.5, 0, 0.5, 3}, F = 100, calls and puts; then random quotes of other scales, far out of
the money and with tiny time values.

With --spot it writes tests/european/black_spot.txt instead: spot quotes (call flag, S, K, T, r,
q, sigma*, the price e^(-rT) Black(S e^((r-q)T)) rounded to a double), sigma_d, the vega there,
then the six spot Greeks at sigma_d (dP/dS, d2P/dS2, dP/dsigma, d2P/dsigma2, d2P/dS dsigma, dP/dT
at fixed S, r, q, sigma) and their derivatives in sigma.

Run: python3 tools/european_fixtures.py > tests/european/black_roundtrip.txt   (a few minutes)
     python3 tools/european_fixtures.py --spot > tests/european/black_spot.txt
"""
import random
import sys

import mpmath as mp

mp.mp.dps = 60


def h(x):
    return float.hex(float(x))


def price(call, F, K, T, s):
    F, K, T, s = mp.mpf(F), mp.mpf(K), mp.mpf(T), mp.mpf(s)
    if s <= 0:
        return max(F - K, 0) if call else max(K - F, 0)
    st = s * mp.sqrt(T)
    d1 = (mp.log(F / K) + st * st / 2) / st
    d2 = d1 - st
    if call:
        return F * mp.ncdf(d1) - K * mp.ncdf(d2)
    return K * mp.ncdf(-d2) - F * mp.ncdf(-d1)


def implied(call, F, K, T, p, s_hint):
    """The exact volatility of price p (bisection in ln sigma)."""
    lo, hi = mp.log(mp.mpf('1e-12')), mp.log(mp.mpf(1e4))
    target = mp.mpf(p)
    for _ in range(300):
        mid = (lo + hi) / 2
        if price(call, F, K, T, mp.exp(mid)) < target:
            lo = mid
        else:
            hi = mid
        if hi - lo < mp.mpf(10) ** -45:
            break
    return mp.exp((lo + hi) / 2)


def greeks(call, F, K, T, s):
    F, K, T, s = mp.mpf(F), mp.mpf(K), mp.mpf(T), mp.mpf(s)

    def V(f, sg, t):
        return price(call, f, K, t, sg)
    g = [mp.diff(lambda f: V(f, s, T), F),
         mp.diff(lambda f: V(f, s, T), F, 2),
         mp.diff(lambda sg: V(F, sg, T), s),
         mp.diff(lambda sg: V(F, sg, T), s, 2),
         mp.diff(lambda f, sg: V(f, sg, T), (F, s), (1, 1)),
         mp.diff(lambda t: V(F, s, t), T)]
    dg = [mp.diff(lambda sg: mp.diff(lambda f: V(f, sg, T), F), s),
          mp.diff(lambda sg: mp.diff(lambda f: V(f, sg, T), F, 2), s),
          mp.diff(lambda sg: V(F, sg, T), s, 2),
          mp.diff(lambda sg: V(F, sg, T), s, 3),
          mp.diff(lambda f, sg: V(f, sg, T), (F, s), (1, 2)),
          mp.diff(lambda sg: mp.diff(lambda t: V(F, sg, t), T), s)]
    return g, dg


def case(call, F, K, T, sstar):
    F, K, T = float(F), float(K), float(T)
    p = float(price(call, F, K, T, sstar))
    Fm, Km = mp.mpf(F), mp.mpf(K)
    iota = max(Fm - Km, 0) if call else max(Km - Fm, 0)
    upper = Fm if call else Km
    if p < iota or p >= upper:
        kind = 2
    elif p == iota:
        kind = 0
    elif (mp.mpf(p) - iota) / mp.sqrt(Fm * Km) < mp.mpf(2) ** -1022:
        kind = 3  # the normalised time value is below the smallest normal double: NaN
    else:
        kind = 1
    fields = [1 if call else 0, h(F), h(K), h(T), h(sstar), h(p), kind]
    if kind == 1:
        sd = implied(call, F, K, T, p, sstar)
        g, dg = greeks(call, F, K, T, sd)
        fields += [h(sd), h(g[2])] + [h(v) for v in g] + [h(v) for v in dg]
    return ' '.join(str(f) for f in fields)


def spot_price(call, S, K, T, r, q, s):
    S, T, r, q = mp.mpf(S), mp.mpf(T), mp.mpf(r), mp.mpf(q)
    return mp.exp(-r * T) * price(call, S * mp.exp((r - q) * T), K, T, s)


def spot_case(call, S, K, T, r, q, sstar):
    S, K, T, r, q = float(S), float(K), float(T), float(r), float(q)
    p = float(spot_price(call, S, K, T, r, q, sstar))
    lo, hi = mp.log(mp.mpf('1e-12')), mp.log(mp.mpf(1e4))
    for _ in range(300):
        mid = (lo + hi) / 2
        if spot_price(call, S, K, T, r, q, mp.exp(mid)) < p:
            lo = mid
        else:
            hi = mid
        if hi - lo < mp.mpf(10) ** -45:
            break
    sd = mp.exp((lo + hi) / 2)
    Sm, Tm = mp.mpf(S), mp.mpf(T)

    def P(a, sg, t):
        return spot_price(call, a, K, t, r, q, sg)
    g = [mp.diff(lambda a: P(a, sd, Tm), Sm), mp.diff(lambda a: P(a, sd, Tm), Sm, 2),
         mp.diff(lambda sg: P(Sm, sg, Tm), sd), mp.diff(lambda sg: P(Sm, sg, Tm), sd, 2),
         mp.diff(lambda a, sg: P(a, sg, Tm), (Sm, sd), (1, 1)), mp.diff(lambda t: P(Sm, sd, t), Tm)]
    dg = [mp.diff(lambda sg: mp.diff(lambda a: P(a, sg, Tm), Sm), sd),
          mp.diff(lambda sg: mp.diff(lambda a: P(a, sg, Tm), Sm, 2), sd),
          mp.diff(lambda sg: P(Sm, sg, Tm), sd, 2), mp.diff(lambda sg: P(Sm, sg, Tm), sd, 3),
          mp.diff(lambda a, sg: P(a, sg, Tm), (Sm, sd), (1, 2)),
          mp.diff(lambda sg: mp.diff(lambda t: P(Sm, sg, t), Tm), sd)]
    fields = [1 if call else 0, h(S), h(K), h(T), h(r), h(q), h(sstar), h(p), h(sd), h(g[2])]
    return ' '.join(str(f) for f in fields + [h(v) for v in g] + [h(v) for v in dg])


def main_spot():
    out = sys.stdout
    out.write('# generated by tools/european_fixtures.py --spot\n')
    rnd = random.Random(11)
    for _ in range(80):
        S = 10 ** rnd.uniform(0, 3)
        K = S * mp.exp(rnd.uniform(-1, 1))
        out.write(spot_case(rnd.random() < 0.5, S, K, 10 ** rnd.uniform(-1.3, 0.7), rnd.uniform(-0.02, 0.1),
                            rnd.uniform(0, 0.06), rnd.uniform(0.05, 1.5)) + '\n')


def main():
    if '--spot' in sys.argv:
        main_spot()
        return
    out = sys.stdout
    out.write('# generated by tools/european_fixtures.py\n')
    for sstar in [0.001, 0.01, 0.2, 1.0, 5.0]:
        for T in [1.0 / 365, 0.25, 1.0, 10.0]:
            for x in [-3.0, -0.5, 0.0, 0.5, 3.0]:
                F = 100.0
                K = float(mp.mpf(F) * mp.exp(-mp.mpf(x)))
                for call in (True, False):
                    out.write(case(call, F, K, T, sstar) + '\n')
    rnd = random.Random(7)
    for _ in range(300):
        F = 10 ** rnd.uniform(-3, 5)
        K = F * mp.exp(rnd.uniform(-4, 4))
        T = 10 ** rnd.uniform(-3, 1.5)
        s = 10 ** rnd.uniform(-3, 0.7)
        out.write(case(rnd.random() < 0.5, F, K, T, s) + '\n')
    # Far out of the money (prices down to 1e-280) and tiny time values deep in the money.
    for _ in range(60):
        F = 10 ** rnd.uniform(0, 3)
        x = rnd.uniform(2, 30)
        T = 10 ** rnd.uniform(-1, 1)
        s = rnd.uniform(0.15, 1.2) * x / mp.sqrt(T) / 6
        call = rnd.random() < 0.5
        K = F * mp.exp(x if call else -x)
        out.write(case(call, F, K, T, s) + '\n')
        out.write(case(not call, F, K, T, s) + '\n')
    out.write(case(True, 100.0, 100.0, 1.0, 20.0) + '\n')
    out.write(case(False, 100.0, 100.0, 1.0, 40.0) + '\n')


if __name__ == '__main__':
    main()
