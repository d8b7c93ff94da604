#!/usr/bin/env python3
"""Independent reference of the 61 candlestick patterns, written from the pattern tables with
exact fractions (every reference is a Fraction and compared directly, no cross-multiplication).

Writes tests/ta/candles/fixtures/candles_reference.txt: random bars with small ticks (1 to 20, so
that equalities and boundaries occur all the time) and, for every pattern (and for the patterns
with a penetration also at 0, 1/4 and 1), the nonzero outputs bar by bar as the pattern slot
writes them before the registry's warm-up blanking (0 on bars that are not tested).

    python3 tools/candles_reference.py [--bars N] [--seed S] [--counts]
"""
import argparse
import os
import random
from fractions import Fraction as F

# name: (lookback, default penetration or None, always_test)
ROWS = [
    ("CDL2CROWS", 12, None, 0), ("CDL3BLACKCROWS", 13, None, 0), ("CDL3INSIDE", 12, None, 0),
    ("CDL3LINESTRIKE", 8, None, 0), ("CDL3OUTSIDE", 3, None, 0), ("CDL3STARSINSOUTH", 12, None, 0),
    ("CDL3WHITESOLDIERS", 12, None, 0), ("CDLABANDONEDBABY", 12, F(3, 10), 0), ("CDLADVANCEBLOCK", 12, None, 0),
    ("CDLBELTHOLD", 10, None, 0), ("CDLBREAKAWAY", 14, None, 0), ("CDLCLOSINGMARUBOZU", 10, None, 0),
    ("CDLCONCEALBABYSWALL", 13, None, 0), ("CDLCOUNTERATTACK", 11, None, 0), ("CDLDARKCLOUDCOVER", 11, F(1, 2), 0),
    ("CDLDOJI", 10, None, 0), ("CDLDOJISTAR", 11, None, 0), ("CDLDRAGONFLYDOJI", 10, None, 0),
    ("CDLENGULFING", 2, None, 0), ("CDLEVENINGDOJISTAR", 12, F(3, 10), 0), ("CDLEVENINGSTAR", 12, F(3, 10), 0),
    ("CDLGAPSIDESIDEWHITE", 7, None, 0), ("CDLGRAVESTONEDOJI", 10, None, 0), ("CDLHAMMER", 11, None, 0),
    ("CDLHANGINGMAN", 11, None, 0), ("CDLHARAMI", 11, None, 0), ("CDLHARAMICROSS", 11, None, 0),
    ("CDLHIGHWAVE", 10, None, 0), ("CDLHIKKAKE", 5, None, 1), ("CDLHIKKAKEMOD", 10, None, 1),
    ("CDLHOMINGPIGEON", 11, None, 0), ("CDLIDENTICAL3CROWS", 12, None, 0), ("CDLINNECK", 11, None, 0),
    ("CDLINVERTEDHAMMER", 11, None, 0), ("CDLKICKING", 11, None, 0), ("CDLKICKINGBYLENGTH", 11, None, 0),
    ("CDLLADDERBOTTOM", 14, None, 0), ("CDLLONGLEGGEDDOJI", 10, None, 0), ("CDLLONGLINE", 10, None, 0),
    ("CDLMARUBOZU", 10, None, 0), ("CDLMATCHINGLOW", 6, None, 0), ("CDLMATHOLD", 14, F(1, 2), 0),
    ("CDLMORNINGDOJISTAR", 12, F(3, 10), 0), ("CDLMORNINGSTAR", 12, F(3, 10), 0), ("CDLONNECK", 11, None, 0),
    ("CDLPIERCING", 11, None, 0), ("CDLRICKSHAWMAN", 10, None, 0), ("CDLRISEFALL3METHODS", 14, None, 0),
    ("CDLSEPARATINGLINES", 11, None, 0), ("CDLSHOOTINGSTAR", 11, None, 0), ("CDLSHORTLINE", 10, None, 0),
    ("CDLSPINNINGTOP", 10, None, 0), ("CDLSTALLEDPATTERN", 12, None, 0), ("CDLSTICKSANDWICH", 7, None, 0),
    ("CDLTAKURI", 10, None, 0), ("CDLTASUKIGAP", 7, None, 0), ("CDLTHRUSTING", 11, None, 0),
    ("CDLTRISTAR", 12, None, 0), ("CDLUNIQUE3RIVER", 12, None, 0), ("CDLUPSIDEGAP2CROWS", 12, None, 0),
    ("CDLXSIDEGAP3METHODS", 2, None, 0),
]

# setting: (period, factor, kind); kind 'body', 'range' or 'shadows' (two shadows per bar)
SETTINGS = {
    "long_body": (10, F(1), "body"), "very_long_body": (10, F(3), "body"), "short_body": (10, F(1), "body"),
    "doji_body": (10, F(1, 10), "range"), "long_shadow": (0, F(1), "body"), "very_long_shadow": (0, F(2), "body"),
    "short_shadow": (10, F(1, 2), "shadows"), "very_short_shadow": (10, F(1, 10), "range"),
    "near": (5, F(1, 5), "range"), "far": (5, F(3, 5), "range"), "equal": (5, F(1, 20), "range"),
}


class Bars:
    def __init__(self, bars):
        self.b = bars

    def o(self, k): return self.b[k][0]
    def h(self, k): return self.b[k][1]
    def l(self, k): return self.b[k][2]
    def c(self, k): return self.b[k][3]
    def top(self, k): return max(self.o(k), self.c(k))
    def bot(self, k): return min(self.o(k), self.c(k))
    def body(self, k): return self.top(k) - self.bot(k)
    def up(self, k): return self.h(k) - self.top(k)
    def lo(self, k): return self.bot(k) - self.l(k)
    def white(self, k): return self.c(k) >= self.o(k)
    def black(self, k): return self.c(k) < self.o(k)

    def measure(self, k, kind):
        if kind == "body": return self.body(k)
        if kind == "range": return self.h(k) - self.l(k)
        return self.up(k) + self.lo(k)

    def ref(self, name, t):
        p, f, kind = SETTINGS[name]
        if p == 0:
            return f * self.measure(t, kind)
        assert t - p >= 0, (name, t)
        return f * F(sum(self.measure(k, kind) for k in range(t - p, t)), p)


def sign(B, k): return 100 if B.white(k) else -100


# ---- one candle ----
def belthold(B, t, pen, mem):
    if not B.body(t) > B.ref("long_body", t): return 0
    sh = B.up(t) if B.black(t) else B.lo(t)
    return sign(B, t) if sh < B.ref("very_short_shadow", t) else 0

def closingmarubozu(B, t, pen, mem):
    if not B.body(t) > B.ref("long_body", t): return 0
    sh = B.lo(t) if B.black(t) else B.up(t)
    return sign(B, t) if sh < B.ref("very_short_shadow", t) else 0

def doji(B, t, pen, mem): return 100 if B.body(t) <= B.ref("doji_body", t) else 0

def dragonflydoji(B, t, pen, mem):
    vs = B.ref("very_short_shadow", t)
    return 100 if B.body(t) <= B.ref("doji_body", t) and B.up(t) < vs and B.lo(t) > vs else 0

def gravestonedoji(B, t, pen, mem):
    vs = B.ref("very_short_shadow", t)
    return 100 if B.body(t) <= B.ref("doji_body", t) and B.lo(t) < vs and B.up(t) > vs else 0

def highwave(B, t, pen, mem):
    vl = B.ref("very_long_shadow", t)
    return sign(B, t) if B.body(t) < B.ref("short_body", t) and B.up(t) > vl and B.lo(t) > vl else 0

def longleggeddoji(B, t, pen, mem):
    ls = B.ref("long_shadow", t)
    return 100 if B.body(t) <= B.ref("doji_body", t) and (B.lo(t) > ls or B.up(t) > ls) else 0

def longline(B, t, pen, mem):
    ss = B.ref("short_shadow", t)
    return sign(B, t) if B.body(t) > B.ref("long_body", t) and B.up(t) < ss and B.lo(t) < ss else 0

def marubozu(B, t, pen, mem):
    vs = B.ref("very_short_shadow", t)
    return sign(B, t) if B.body(t) > B.ref("long_body", t) and B.up(t) < vs and B.lo(t) < vs else 0

def rickshawman(B, t, pen, mem):
    ls, nr = B.ref("long_shadow", t), B.ref("near", t)
    mid = F(B.h(t) + B.l(t), 2)
    return 100 if (B.body(t) <= B.ref("doji_body", t) and B.lo(t) > ls and B.up(t) > ls
                   and B.bot(t) <= mid + nr and B.top(t) >= mid - nr) else 0

def shortline(B, t, pen, mem):
    ss = B.ref("short_shadow", t)
    return sign(B, t) if B.body(t) < B.ref("short_body", t) and B.up(t) < ss and B.lo(t) < ss else 0

def spinningtop(B, t, pen, mem):
    return sign(B, t) if B.body(t) < B.ref("short_body", t) and B.up(t) > B.body(t) and B.lo(t) > B.body(t) else 0

def takuri(B, t, pen, mem):
    return 100 if (B.body(t) <= B.ref("doji_body", t) and B.up(t) < B.ref("very_short_shadow", t)
                   and B.lo(t) > B.ref("very_long_shadow", t)) else 0

def hammer(B, t, pen, mem):
    return 100 if (B.body(t) < B.ref("short_body", t) and B.lo(t) > B.ref("long_shadow", t)
                   and B.up(t) < B.ref("very_short_shadow", t) and B.bot(t) <= B.l(t - 1) + B.ref("near", t - 1)) else 0

def hangingman(B, t, pen, mem):
    return -100 if (B.body(t) < B.ref("short_body", t) and B.lo(t) > B.ref("long_shadow", t)
                    and B.up(t) < B.ref("very_short_shadow", t) and B.bot(t) >= B.h(t - 1) - B.ref("near", t - 1)) else 0

def invertedhammer(B, t, pen, mem):
    return 100 if (B.body(t) < B.ref("short_body", t) and B.up(t) > B.ref("long_shadow", t)
                   and B.lo(t) < B.ref("very_short_shadow", t) and B.top(t) < B.bot(t - 1)) else 0

def shootingstar(B, t, pen, mem):
    return -100 if (B.body(t) < B.ref("short_body", t) and B.up(t) > B.ref("long_shadow", t)
                    and B.lo(t) < B.ref("very_short_shadow", t) and B.bot(t) > B.top(t - 1)) else 0


# ---- two candles ----
def engulfing(B, t, pen, mem):
    O1, C1, O2, C2 = B.o(t - 1), B.c(t - 1), B.o(t), B.c(t)
    if B.black(t - 1) and B.white(t) and C2 >= O1 and O2 <= C1:
        if C2 > O1 and O2 < C1: return 100
        if (C2 == O1) != (O2 == C1): return 80
        return 0
    if B.white(t - 1) and B.black(t) and O2 >= C1 and C2 <= O1:
        if O2 > C1 and C2 < O1: return -100
        if (O2 == C1) != (C2 == O1): return -80
        return 0
    return 0

def _harami(B, t, small):
    if not (B.body(t - 1) > B.ref("long_body", t - 1) and B.body(t) <= small): return 0
    s = 1 if B.black(t - 1) else -1
    if B.top(t) < B.top(t - 1) and B.bot(t) > B.bot(t - 1): return 100 * s
    if B.top(t) <= B.top(t - 1) and B.bot(t) >= B.bot(t - 1): return 80 * s
    return 0

def harami(B, t, pen, mem): return _harami(B, t, B.ref("short_body", t))
def haramicross(B, t, pen, mem): return _harami(B, t, B.ref("doji_body", t))

def dojistar(B, t, pen, mem):
    if not (B.body(t - 1) > B.ref("long_body", t - 1) and B.body(t) <= B.ref("doji_body", t)): return 0
    if B.black(t - 1): return 100 if B.top(t) < B.bot(t - 1) else 0
    return -100 if B.bot(t) > B.top(t - 1) else 0

def _maru(B, i):
    vs = B.ref("very_short_shadow", i)
    return B.body(i) > B.ref("long_body", i) and B.up(i) < vs and B.lo(i) < vs

def _kick(B, t):
    if B.white(t - 1) == B.white(t): return False
    if not (_maru(B, t - 1) and _maru(B, t)): return False
    return B.l(t) > B.h(t - 1) if B.black(t - 1) else B.h(t) < B.l(t - 1)

def kicking(B, t, pen, mem): return (100 if B.white(t) else -100) if _kick(B, t) else 0

def kickingbylength(B, t, pen, mem):
    if not _kick(B, t): return 0
    k = t if B.body(t) > B.body(t - 1) else t - 1
    return 100 if B.white(k) else -100

def counterattack(B, t, pen, mem):
    if B.white(t - 1) == B.white(t): return 0
    if not (B.body(t - 1) > B.ref("long_body", t - 1) and B.body(t) > B.ref("long_body", t)): return 0
    return (100 if B.white(t) else -100) if abs(B.c(t) - B.c(t - 1)) <= B.ref("equal", t - 1) else 0

def separatinglines(B, t, pen, mem):
    if B.white(t - 1) == B.white(t): return 0
    if not abs(B.o(t) - B.o(t - 1)) <= B.ref("equal", t - 1): return 0
    if not B.body(t) > B.ref("long_body", t): return 0
    sh = B.up(t) if B.black(t) else B.lo(t)
    return (100 if B.white(t) else -100) if sh < B.ref("very_short_shadow", t) else 0

def homingpigeon(B, t, pen, mem):
    return 100 if (B.black(t - 1) and B.black(t) and B.body(t - 1) > B.ref("long_body", t - 1)
                   and B.body(t) <= B.ref("short_body", t) and B.o(t) < B.o(t - 1) and B.c(t) > B.c(t - 1)) else 0

def matchinglow(B, t, pen, mem):
    return 100 if B.black(t - 1) and B.black(t) and abs(B.c(t) - B.c(t - 1)) <= B.ref("equal", t - 1) else 0

def darkcloudcover(B, t, pen, mem):
    return -100 if (B.white(t - 1) and B.body(t - 1) > B.ref("long_body", t - 1) and B.black(t)
                    and B.o(t) > B.h(t - 1) and B.c(t) > B.o(t - 1)
                    and B.c(t) < B.c(t - 1) - B.body(t - 1) * pen) else 0

def _neck(B, t):
    return B.black(t - 1) and B.body(t - 1) > B.ref("long_body", t - 1) and B.white(t) and B.o(t) < B.l(t - 1)

def piercing(B, t, pen, mem):
    return 100 if (_neck(B, t) and B.body(t) > B.ref("long_body", t) and B.c(t) < B.o(t - 1)
                   and B.c(t) > B.c(t - 1) + F(B.body(t - 1), 2)) else 0

def thrusting(B, t, pen, mem):
    return -100 if (_neck(B, t) and B.c(t) > B.c(t - 1) + B.ref("equal", t - 1)
                    and B.c(t) <= B.c(t - 1) + F(B.body(t - 1), 2)) else 0

def inneck(B, t, pen, mem):
    return -100 if _neck(B, t) and B.c(t) <= B.c(t - 1) + B.ref("equal", t - 1) and B.c(t) >= B.c(t - 1) else 0

def onneck(B, t, pen, mem):
    return -100 if _neck(B, t) and abs(B.c(t) - B.l(t - 1)) <= B.ref("equal", t - 1) else 0


# ---- stars ----
def _star(B, t, pen, doji, evening):
    if not B.body(t - 2) > B.ref("long_body", t - 2): return 0
    if not B.body(t - 1) <= B.ref("doji_body" if doji else "short_body", t - 1): return 0
    if not B.body(t) > B.ref("short_body", t): return 0
    if not evening:
        ok = B.black(t - 2) and B.white(t) and B.top(t - 1) < B.bot(t - 2) and B.c(t) > B.c(t - 2) + pen * B.body(t - 2)
        return 100 if ok else 0
    ok = B.white(t - 2) and B.black(t) and B.bot(t - 1) > B.top(t - 2) and B.c(t) < B.c(t - 2) - pen * B.body(t - 2)
    return -100 if ok else 0

def morningstar(B, t, pen, mem): return _star(B, t, pen, False, False)
def morningdojistar(B, t, pen, mem): return _star(B, t, pen, True, False)
def eveningstar(B, t, pen, mem): return _star(B, t, pen, False, True)
def eveningdojistar(B, t, pen, mem): return _star(B, t, pen, True, True)

def abandonedbaby(B, t, pen, mem):
    if not (B.body(t - 2) > B.ref("long_body", t - 2) and B.body(t - 1) <= B.ref("doji_body", t - 1)
            and B.body(t) > B.ref("short_body", t)): return 0
    if B.black(t - 2):
        return 100 if (B.white(t) and B.c(t) > B.c(t - 2) + pen * B.body(t - 2)
                       and B.l(t - 2) > B.h(t - 1) and B.h(t - 1) < B.l(t)) else 0
    return -100 if (B.black(t) and B.c(t) < B.c(t - 2) - pen * B.body(t - 2)
                    and B.h(t - 2) < B.l(t - 1) and B.l(t - 1) > B.h(t)) else 0

def tristar(B, t, pen, mem):
    R = B.ref("doji_body", t - 2)
    if any(B.body(k) > R for k in (t - 2, t - 1, t)): return 0
    if B.top(t) < B.top(t - 1) and B.top(t - 2) < B.bot(t - 1): return -100
    if B.bot(t) > B.bot(t - 1) and B.top(t - 1) < B.bot(t - 2): return 100
    return 0


# ---- crows and soldiers ----
def twocrows(B, t, pen, mem):
    return -100 if (B.white(t - 2) and B.body(t - 2) > B.ref("long_body", t - 2) and B.black(t - 1)
                    and B.c(t - 1) > B.c(t - 2) and B.black(t) and B.c(t - 1) < B.o(t) < B.o(t - 1)
                    and B.o(t - 2) < B.c(t) < B.c(t - 2)) else 0

def upsidegap2crows(B, t, pen, mem):
    return -100 if (B.white(t - 2) and B.body(t - 2) > B.ref("long_body", t - 2) and B.black(t - 1)
                    and B.body(t - 1) <= B.ref("short_body", t - 1) and B.c(t - 1) > B.c(t - 2) and B.black(t)
                    and B.o(t) > B.o(t - 1) and B.c(t) < B.c(t - 1) and B.c(t) > B.c(t - 2)) else 0

def threeblackcrows(B, t, pen, mem):
    ks = (t - 2, t - 1, t)
    return -100 if (B.white(t - 3) and all(B.black(k) for k in ks)
                    and all(B.lo(k) < B.ref("very_short_shadow", k) for k in ks)
                    and B.c(t - 2) < B.o(t - 1) < B.o(t - 2) and B.c(t - 1) < B.o(t) < B.o(t - 1)
                    and B.c(t - 2) < B.h(t - 3) and B.c(t) < B.c(t - 1) < B.c(t - 2)) else 0

def identical3crows(B, t, pen, mem):
    ks = (t - 2, t - 1, t)
    return -100 if (all(B.black(k) for k in ks) and all(B.lo(k) < B.ref("very_short_shadow", k) for k in ks)
                    and B.c(t) < B.c(t - 1) < B.c(t - 2)
                    and abs(B.o(t - 1) - B.c(t - 2)) <= B.ref("equal", t - 2)
                    and abs(B.o(t) - B.c(t - 1)) <= B.ref("equal", t - 1)) else 0

def threewhitesoldiers(B, t, pen, mem):
    ks = (t - 2, t - 1, t)
    return 100 if (all(B.white(k) for k in ks) and all(B.up(k) < B.ref("very_short_shadow", k) for k in ks)
                   and B.c(t) > B.c(t - 1) > B.c(t - 2)
                   and B.o(t - 1) > B.o(t - 2) and B.o(t - 1) <= B.c(t - 2) + B.ref("near", t - 2)
                   and B.o(t) > B.o(t - 1) and B.o(t) <= B.c(t - 1) + B.ref("near", t - 1)
                   and B.body(t - 1) > B.body(t - 2) - B.ref("far", t - 2)
                   and B.body(t) > B.body(t - 1) - B.ref("far", t - 1)
                   and B.body(t) > B.ref("short_body", t)) else 0

def advanceblock(B, t, pen, mem):
    ks = (t - 2, t - 1, t)
    if not (all(B.white(k) for k in ks) and B.c(t) > B.c(t - 1) > B.c(t - 2)
            and B.o(t - 1) > B.o(t - 2) and B.o(t - 1) <= B.c(t - 2) + B.ref("near", t - 2)
            and B.o(t) > B.o(t - 1) and B.o(t) <= B.c(t - 1) + B.ref("near", t - 1)
            and B.body(t - 2) > B.ref("long_body", t - 2) and B.up(t - 2) < B.ref("short_shadow", t - 2)):
        return 0
    b2, b1, b0 = B.body(t - 2), B.body(t - 1), B.body(t)
    alt = ((b1 < b2 - B.ref("far", t - 2) and b0 < b1 + B.ref("near", t - 1))
           or b0 < b1 - B.ref("far", t - 1)
           or (b0 < b1 and b1 < b2 and (B.up(t) > B.ref("short_shadow", t) or B.up(t - 1) > B.ref("short_shadow", t - 1)))
           or (b0 < b1 and B.up(t) > B.ref("long_shadow", t)))
    return -100 if alt else 0

def stalledpattern(B, t, pen, mem):
    ks = (t - 2, t - 1, t)
    return -100 if (all(B.white(k) for k in ks) and B.c(t) > B.c(t - 1) > B.c(t - 2)
                    and B.body(t - 2) > B.ref("long_body", t - 2) and B.body(t - 1) > B.ref("long_body", t - 1)
                    and B.up(t - 1) < B.ref("very_short_shadow", t - 1)
                    and B.o(t - 1) > B.o(t - 2) and B.o(t - 1) <= B.c(t - 2) + B.ref("near", t - 2)
                    and B.body(t) < B.ref("short_body", t)
                    and B.o(t) >= B.c(t - 1) - B.body(t) - B.ref("near", t - 1)) else 0


# ---- three-candle reversals and gaps ----
def threeinside(B, t, pen, mem):
    if not (B.body(t - 2) > B.ref("long_body", t - 2) and B.body(t - 1) <= B.ref("short_body", t - 1)
            and B.top(t - 1) < B.top(t - 2) and B.bot(t - 1) > B.bot(t - 2)): return 0
    if B.white(t - 2) and B.black(t) and B.c(t) < B.o(t - 2): return -100
    if B.black(t - 2) and B.white(t) and B.c(t) > B.o(t - 2): return 100
    return 0

def threeoutside(B, t, pen, mem):
    if (B.white(t - 1) and B.black(t - 2) and B.c(t - 1) > B.o(t - 2) and B.o(t - 1) < B.c(t - 2)
            and B.c(t) > B.c(t - 1)): return 100
    if (B.black(t - 1) and B.white(t - 2) and B.o(t - 1) > B.c(t - 2) and B.c(t - 1) < B.o(t - 2)
            and B.c(t) < B.c(t - 1)): return -100
    return 0

def threestarsinsouth(B, t, pen, mem):
    return 100 if (B.black(t - 2) and B.black(t - 1) and B.black(t)
                   and B.body(t - 2) > B.ref("long_body", t - 2) and B.lo(t - 2) > B.ref("long_shadow", t - 2)
                   and B.body(t - 1) < B.body(t - 2) and B.c(t - 2) < B.o(t - 1) <= B.h(t - 2)
                   and B.l(t - 2) <= B.l(t - 1) < B.c(t - 2) and B.lo(t - 1) > B.ref("very_short_shadow", t - 1)
                   and B.body(t) < B.ref("short_body", t) and B.lo(t) < B.ref("very_short_shadow", t)
                   and B.up(t) < B.ref("very_short_shadow", t) and B.l(t) > B.l(t - 1) and B.h(t) < B.h(t - 1)) else 0

def unique3river(B, t, pen, mem):
    return 100 if (B.black(t - 2) and B.body(t - 2) > B.ref("long_body", t - 2) and B.black(t - 1)
                   and B.c(t - 1) > B.c(t - 2) and B.o(t - 1) <= B.o(t - 2) and B.l(t - 1) < B.l(t - 2)
                   and B.white(t) and B.body(t) < B.ref("short_body", t) and B.o(t) > B.l(t - 1)) else 0

def sticksandwich(B, t, pen, mem):
    return 100 if (B.black(t - 2) and B.white(t - 1) and B.black(t) and B.l(t - 1) > B.c(t - 2)
                   and abs(B.c(t) - B.c(t - 2)) <= B.ref("equal", t - 2)) else 0

def tasukigap(B, t, pen, mem):
    R = B.ref("near", t - 1)
    near = abs(B.body(t - 1) - B.body(t)) < R
    if (B.bot(t - 1) > B.top(t - 2) and B.white(t - 1) and B.black(t) and B.o(t - 1) < B.o(t) < B.c(t - 1)
            and B.c(t) < B.o(t - 1) and B.c(t) > B.top(t - 2) and near): return 100
    if (B.top(t - 1) < B.bot(t - 2) and B.black(t - 1) and B.white(t) and B.c(t - 1) < B.o(t) < B.o(t - 1)
            and B.c(t) > B.o(t - 1) and B.c(t) < B.bot(t - 2) and near): return -100
    return 0

def gapsidesidewhite(B, t, pen, mem):
    if not (B.white(t - 1) and B.white(t)): return 0
    if not (abs(B.body(t) - B.body(t - 1)) <= B.ref("near", t - 1)
            and abs(B.o(t) - B.o(t - 1)) <= B.ref("equal", t - 1)): return 0
    if min(B.o(t - 1), B.o(t)) > B.top(t - 2): return 100
    if max(B.c(t - 1), B.c(t)) < B.bot(t - 2): return -100
    return 0

def xsidegap3methods(B, t, pen, mem):
    inside = B.bot(t - 1) < B.o(t) < B.top(t - 1) and B.bot(t - 2) < B.c(t) < B.top(t - 2)
    if B.white(t - 2) and B.white(t - 1) and B.black(t) and B.bot(t - 1) > B.top(t - 2) and inside: return 100
    if B.black(t - 2) and B.black(t - 1) and B.white(t) and B.top(t - 1) < B.bot(t - 2) and inside: return -100
    return 0


# ---- four and five candles ----
def threelinestrike(B, t, pen, mem):
    ks = (t - 3, t - 2, t - 1)
    if all(B.white(k) for k in ks) and B.black(t): s = 1
    elif all(B.black(k) for k in ks) and B.white(t): s = -1
    else: return 0
    for k in (t - 3, t - 2):
        nr = B.ref("near", k)
        if not (B.bot(k) - nr <= B.o(k + 1) <= B.top(k) + nr): return 0
    if s == 1:
        return 100 if B.c(t - 3) < B.c(t - 2) < B.c(t - 1) and B.o(t) > B.c(t - 1) and B.c(t) < B.o(t - 3) else 0
    return -100 if B.c(t - 3) > B.c(t - 2) > B.c(t - 1) and B.o(t) < B.c(t - 1) and B.c(t) > B.o(t - 3) else 0

def concealbabyswall(B, t, pen, mem):
    if not all(B.black(k) for k in (t - 3, t - 2, t - 1, t)): return 0
    for k in (t - 3, t - 2):
        vs = B.ref("very_short_shadow", k)
        if not (B.up(k) < vs and B.lo(k) < vs): return 0
    return 100 if (B.o(t - 1) < B.c(t - 2) and B.up(t - 1) > B.ref("very_short_shadow", t - 1)
                   and B.h(t - 1) > B.c(t - 2) and B.h(t) > B.h(t - 1) and B.l(t) < B.l(t - 1)) else 0

def risefall3methods(B, t, pen, mem):
    s = 1 if B.white(t - 4) else -1
    small = (t - 3, t - 2, t - 1)
    if not (B.body(t - 4) > B.ref("long_body", t - 4) and all(B.body(k) < B.ref("short_body", k) for k in small)
            and B.body(t) > B.ref("long_body", t)): return 0
    if s == 1 and not (all(B.black(k) for k in small) and B.white(t)): return 0
    if s == -1 and not (all(B.white(k) for k in small) and B.black(t)): return 0
    if not all(B.bot(k) < B.h(t - 4) and B.top(k) > B.l(t - 4) for k in small): return 0
    if not (s * B.c(t - 2) < s * B.c(t - 3) and s * B.c(t - 1) < s * B.c(t - 2)): return 0
    return 100 * s if s * B.o(t) > s * B.c(t - 1) and s * B.c(t) > s * B.c(t - 4) else 0

def mathold(B, t, pen, mem):
    small = (t - 3, t - 2, t - 1)
    lim = B.c(t - 4) - pen * B.body(t - 4)
    return 100 if (B.body(t - 4) > B.ref("long_body", t - 4) and all(B.body(k) < B.ref("short_body", k) for k in small)
                   and B.white(t - 4) and B.black(t - 3) and B.white(t) and B.bot(t - 3) > B.top(t - 4)
                   and B.bot(t - 2) < B.c(t - 4) and B.bot(t - 1) < B.c(t - 4)
                   and B.bot(t - 2) > lim and B.bot(t - 1) > lim
                   and B.top(t - 2) < B.o(t - 3) and B.top(t - 1) < B.top(t - 2)
                   and B.o(t) > B.c(t - 1) and B.c(t) > max(B.h(t - 3), B.h(t - 2), B.h(t - 1))) else 0

def breakaway(B, t, pen, mem):
    if not B.body(t - 4) > B.ref("long_body", t - 4): return 0
    if B.white(t - 4):
        return -100 if (B.white(t - 3) and B.white(t - 1) and B.black(t) and B.o(t - 3) > B.top(t - 4)
                        and B.h(t - 2) > B.h(t - 3) and B.l(t - 2) > B.l(t - 3)
                        and B.h(t - 1) > B.h(t - 2) and B.l(t - 1) > B.l(t - 2)
                        and B.c(t - 4) < B.c(t) < B.o(t - 3)) else 0
    return 100 if (B.black(t - 3) and B.black(t - 1) and B.white(t) and B.o(t - 3) < B.bot(t - 4)
                   and B.h(t - 2) < B.h(t - 3) and B.l(t - 2) < B.l(t - 3)
                   and B.h(t - 1) < B.h(t - 2) and B.l(t - 1) < B.l(t - 2)
                   and B.o(t - 3) < B.c(t) < B.c(t - 4)) else 0

def ladderbottom(B, t, pen, mem):
    return 100 if (B.black(t - 4) and B.black(t - 3) and B.black(t - 2)
                   and B.o(t - 4) > B.o(t - 3) > B.o(t - 2) and B.c(t - 4) > B.c(t - 3) > B.c(t - 2)
                   and B.black(t - 1) and B.up(t - 1) > B.ref("very_short_shadow", t - 1)
                   and B.white(t) and B.o(t) > B.o(t - 1) and B.c(t) > B.h(t - 1)) else 0


# ---- hikkake ----
def _hikkake(B, t, mem, modified):
    if t <= (2 if modified else 1): return 0
    if modified:
        setup = (t >= 7 and B.h(t - 2) < B.h(t - 3) and B.l(t - 2) > B.l(t - 3)
                 and B.h(t - 1) < B.h(t - 2) and B.l(t - 1) > B.l(t - 2))
    else:
        setup = B.h(t - 1) < B.h(t - 2) and B.l(t - 1) > B.l(t - 2)
    if setup:
        sig = 0
        if B.h(t) < B.h(t - 1) and B.l(t) < B.l(t - 1):
            if not modified or B.c(t - 2) <= B.l(t - 2) + B.ref("near", t - 2): sig = 100
        elif B.h(t) > B.h(t - 1) and B.l(t) > B.l(t - 1):
            if not modified or B.c(t - 2) >= B.h(t - 2) - B.ref("near", t - 2): sig = -100
        if sig:
            mem[0], mem[1] = t, sig
            return sig
    b, s = mem
    if b >= 0 and t <= b + 3 and ((s > 0 and B.c(t) > B.h(b - 1)) or (s < 0 and B.c(t) < B.l(b - 1))):
        mem[0] = -10
        return 2 * s
    return 0

def hikkake(B, t, pen, mem): return _hikkake(B, t, mem, False)
def hikkakemod(B, t, pen, mem): return _hikkake(B, t, mem, True)


TESTS = {
    "CDL2CROWS": twocrows, "CDL3BLACKCROWS": threeblackcrows, "CDL3INSIDE": threeinside,
    "CDL3LINESTRIKE": threelinestrike, "CDL3OUTSIDE": threeoutside, "CDL3STARSINSOUTH": threestarsinsouth,
    "CDL3WHITESOLDIERS": threewhitesoldiers, "CDLABANDONEDBABY": abandonedbaby, "CDLADVANCEBLOCK": advanceblock,
    "CDLBELTHOLD": belthold, "CDLBREAKAWAY": breakaway, "CDLCLOSINGMARUBOZU": closingmarubozu,
    "CDLCONCEALBABYSWALL": concealbabyswall, "CDLCOUNTERATTACK": counterattack, "CDLDARKCLOUDCOVER": darkcloudcover,
    "CDLDOJI": doji, "CDLDOJISTAR": dojistar, "CDLDRAGONFLYDOJI": dragonflydoji, "CDLENGULFING": engulfing,
    "CDLEVENINGDOJISTAR": eveningdojistar, "CDLEVENINGSTAR": eveningstar, "CDLGAPSIDESIDEWHITE": gapsidesidewhite,
    "CDLGRAVESTONEDOJI": gravestonedoji, "CDLHAMMER": hammer, "CDLHANGINGMAN": hangingman, "CDLHARAMI": harami,
    "CDLHARAMICROSS": haramicross, "CDLHIGHWAVE": highwave, "CDLHIKKAKE": hikkake, "CDLHIKKAKEMOD": hikkakemod,
    "CDLHOMINGPIGEON": homingpigeon, "CDLIDENTICAL3CROWS": identical3crows, "CDLINNECK": inneck,
    "CDLINVERTEDHAMMER": invertedhammer, "CDLKICKING": kicking, "CDLKICKINGBYLENGTH": kickingbylength,
    "CDLLADDERBOTTOM": ladderbottom, "CDLLONGLEGGEDDOJI": longleggeddoji, "CDLLONGLINE": longline,
    "CDLMARUBOZU": marubozu, "CDLMATCHINGLOW": matchinglow, "CDLMATHOLD": mathold,
    "CDLMORNINGDOJISTAR": morningdojistar, "CDLMORNINGSTAR": morningstar, "CDLONNECK": onneck,
    "CDLPIERCING": piercing, "CDLRICKSHAWMAN": rickshawman, "CDLRISEFALL3METHODS": risefall3methods,
    "CDLSEPARATINGLINES": separatinglines, "CDLSHOOTINGSTAR": shootingstar, "CDLSHORTLINE": shortline,
    "CDLSPINNINGTOP": spinningtop, "CDLSTALLEDPATTERN": stalledpattern, "CDLSTICKSANDWICH": sticksandwich,
    "CDLTAKURI": takuri, "CDLTASUKIGAP": tasukigap, "CDLTHRUSTING": thrusting, "CDLTRISTAR": tristar,
    "CDLUNIQUE3RIVER": unique3river, "CDLUPSIDEGAP2CROWS": upsidegap2crows, "CDLXSIDEGAP3METHODS": xsidegap3methods,
}


def run(bars, name, pen):
    """Outputs of the pattern slot for every bar (0 on untested bars)."""
    lookback, _, always = next((r[1], r[2], r[3]) for r in ROWS if r[0] == name)
    B = Bars(bars)
    mem = [-10, 0]
    out = []
    for t in range(len(bars)):
        out.append(TESTS[name](B, t, pen, mem) if always or t >= lookback else 0)
    return out


# Rare shapes laid down now and then (shifted, sometimes one price moved by a tick), so that the
# formations of four and five candles occur at all among random bars.
TEMPLATES = [
    [(8, 14, 8, 13), (14, 14, 11, 11), (13, 13, 9, 9), (11, 12, 6, 6)],                  # three black crows
    [(15, 15, 12, 12), (12, 12, 9, 9), (9, 9, 6, 6)],                                    # identical three crows
    [(16, 16, 3, 10), (13, 13, 6, 9), (9, 9, 8, 8)],                                     # three stars in the south
    [(19, 19, 13, 13), (11, 11, 9, 9), (9, 10, 7, 8), (8, 9, 5, 5), (5, 12, 5, 12)],     # breakaway
    [(2, 8, 2, 8), (10, 12, 10, 12), (12, 13, 11, 11), (13, 14, 12, 13), (12, 12, 7, 9)],  # breakaway, bearish
    [(18, 18, 15, 15), (15, 15, 12, 12), (11, 14, 9, 9), (15, 15, 7, 8)],                # concealing baby swallow
    [(18, 18, 15, 15), (16, 16, 13, 13), (14, 14, 11, 11), (11, 13, 9, 9), (12, 16, 12, 15)],  # ladder bottom
    [(5, 12, 5, 12), (16, 16, 14, 14), (13, 13, 11, 11), (12, 12, 10, 10), (11, 18, 11, 18)],  # mat hold
    [(4, 14, 4, 13), (12, 13, 10, 11), (11, 12, 9, 10), (10, 11, 8, 9), (10, 18, 10, 18)],  # rising three methods
    [(17, 17, 7, 8), (9, 11, 8, 10), (10, 12, 9, 11), (11, 13, 10, 12), (11, 11, 2, 3)],  # falling three methods
    [(6, 9, 6, 8), (8, 11, 8, 10), (10, 13, 10, 12), (13, 13, 4, 5)],                    # three-line strike
    [(9, 12, 6, 10), (10, 11, 7, 9), (9, 10, 8, 9), (8, 9, 5, 6), (7, 7, 4, 5)],         # hikkake shapes
    [(5, 12, 5, 12), (15, 16, 13, 13), (14, 14, 8, 8)],                                  # two crows
    [(5, 12, 5, 12), (15, 15, 14, 14), (16, 16, 13, 13)],                                # upside gap two crows
    [(5, 8, 4, 8), (7, 11, 7, 11), (10, 14, 10, 14)],                                    # three white soldiers
    [(15, 15, 8, 8), (12, 12, 6, 10), (7, 8, 7, 8)],                                     # unique three river
    [(12, 12, 6, 6), (14, 20, 14, 20)],                                                  # kicking
    [(5, 8, 5, 8), (10, 13, 10, 13), (12, 12, 9, 9)],                                    # tasuki gap
    [(5, 8, 5, 8), (10, 13, 10, 13), (12, 12, 7, 7)],                                    # gap three methods
]


def template_bars(rng):
    t = rng.choice(TEMPLATES)
    lo = min(min(b) for b in t)
    hi = max(max(b) for b in t)
    shift = rng.randint(1 - lo, 20 - hi)
    out = [tuple(v + shift for v in b) for b in t]
    if rng.random() < 0.3:
        k, j = rng.randrange(len(out)), rng.randrange(4)
        b = list(out[k])
        b[j] = min(20, max(1, b[j] + rng.choice((-1, 1))))
        out[k] = tuple(b)
    return out


def random_bars(rng, n):
    """Bars with ticks 1..20 in a few regimes: free, trending, flat, repeated prices and laid-down
    shapes."""
    bars, level = [], 10
    regime, left = 0, 0
    while len(bars) < n:
        if left == 0:
            regime, left = rng.randrange(5), rng.randrange(5, 40)
        left -= 1
        if regime == 4:
            bars.extend(template_bars(rng))
            continue
        if regime == 0:
            o, c = rng.randint(1, 20), rng.randint(1, 20)
        elif regime == 1:
            level = min(20, max(1, level + rng.choice((-3, -2, -1, 1, 2, 3))))
            o, c = level, min(20, max(1, level + rng.choice((-4, -2, 0, 2, 4, 6))))
            level = c
        elif regime == 2:
            o = c = rng.randint(1, 20)
            if rng.random() < 0.5:
                c = min(20, max(1, o + rng.choice((-1, 1))))
        else:
            prev = bars[-1] if bars else (10, 10, 10, 10)
            o = rng.choice(prev)
            c = rng.choice((prev[0], prev[3], rng.randint(1, 20)))
        up = rng.choice((0, 0, 0, 1, 2, 3, 6))
        dn = rng.choice((0, 0, 0, 1, 2, 3, 6))
        h = min(20, max(o, c) + up)
        l = max(1, min(o, c) - dn)
        bars.append((o, h, l, c))
    return bars[:n]


def variants():
    for name, _, pen, _ in ROWS:
        if pen is None:
            yield name, F(0)
        else:
            for p in (pen, F(0), F(1, 4), F(1)):
                yield name, p


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bars", type=int, default=8000)
    ap.add_argument("--seed", type=int, default=24)
    ap.add_argument("--counts", action="store_true")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    bars = random_bars(rng, args.bars)
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "tests", "ta", "candles", "fixtures", "candles_reference.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    lines = [f"# written by tools/candles_reference.py --bars {args.bars} --seed {args.seed}", f"bars {len(bars)}"]
    lines += [f"{o} {h} {l} {c}" for o, h, l, c in bars]
    for name, pen in variants():
        out = run(bars, name, pen)
        hits = [f"{t}:{v}" for t, v in enumerate(out) if v != 0]
        if args.counts:
            print(f"{name:22s} {str(pen):5s} {len(hits)}")
        lines.append(f"{name} {pen.numerator} {pen.denominator} {len(hits)} " + " ".join(hits))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
