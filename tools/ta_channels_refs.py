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
