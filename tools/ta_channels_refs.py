#!/usr/bin/env python3
"""Exact reference values of the channel, band and SAR tests (tests/ta/channels), computed with
fractions and printed as the bits of the correctly rounded doubles."""
from fractions import Fraction as F
import struct


def bits(x):
    return "0x%016X" % struct.unpack("<Q", struct.pack("<d", float(x)))[0]


# ICHIMOKU, scale 3, tenkan 1, kijun 2 on highs 2, 1 and lows 1, 1: bar 1.
T, K, S = 1 + 1, 2 + 1, 3
print("ichimoku tenkan", bits(F(T, 6)), "kijun", bits(F(K, 6)), "span A", bits(F(T + K, 12)),
      "mean of the rounded lines", bits((float(F(T, 6)) + float(F(K, 6))) / 2))
