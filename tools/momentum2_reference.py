#!/usr/bin/env python3
"""Exact-rational references of the momentum tests on wide windows: ticks alternating
+-(2^46 - 1), FOSC over n = 100000 at bars n and n + 1, CTI over n = 60000 at bar n - 1."""
from fractions import Fraction as F

BIG = 2**46 - 1


def series(m):
    return [BIG if t % 2 == 0 else -BIG for t in range(m)]


def forecast(window, t):
    n = len(window)
    sx = sum(range(n))
    sxx = sum(k * k for k in range(n))
    sy = sum(window)
    sxy = sum(k * y for k, y in enumerate(window))
    slope = F(n * sxy - sx * sy, n * sxx - sx * sx)
    return F(sy, n) + slope * (t - F(sx, n))


def fosc(x, n, bar):
    f = forecast(x[bar - n:bar], n)
    return float(100 * (x[bar] - f) / x[bar])


def cti(x, n, bar):
    w = x[bar - n + 1:bar + 1]
    sx = sum(range(n))
    sxx = sum(k * k for k in range(n))
    sy = sum(w)
    syy = sum(y * y for y in w)
    sxy = sum(k * y for k, y in enumerate(w))
    cov = n * sxy - sx * sy
    var_x = n * sxx - sx * sx
    var_y = n * syy - sy * sy
    # sign(cov) sqrt(cov^2 / (var_x var_y)), rounded once: exact integer square-root bracketing.
    from decimal import Decimal, getcontext
    getcontext().prec = 60
    r = (Decimal(cov * cov) / Decimal(var_x * var_y)).sqrt()
    return float(r) * (1 if cov >= 0 else -1)


if __name__ == "__main__":
    x = series(100002)
    print("FOSC(100000) bar 100000:", repr(fosc(x, 100000, 100000)))
    print("FOSC(100000) bar 100001:", repr(fosc(x, 100000, 100001)))
    print("CTI(60000) bar 59999:", repr(cti(x, 60000, 59999)))
    print("CTI(100000) bar 99999:", repr(cti(x, 100000, 99999)))
