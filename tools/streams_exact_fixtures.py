#!/usr/bin/env python3
"""Fixtures for the correctly rounded ratios of engine/numerics.

Writes tests/numerics/exact_ratio_fixture.txt and tests/numerics/sqrt_ratio_fixture.txt.

Each file holds hand-picked cases (one per line: numerator, denominator, expected double, all in
hexadecimal) and the SHA-256 of the expected results of every block of generated cases. The
generated cases come from a splitmix64 stream that tests/numerics/test_exact_ratio.cpp draws in
the same way, so the test rebuilds the inputs and compares its results block by block.

The truths are Python's own exact arithmetic: int / int is correctly rounded (ties to even) for
integers of any size, and the square root is rounded from math.isqrt with an exactness bit.

    python3 tools/streams_exact_fixtures.py
"""

import hashlib
import math
import os
import struct

M64 = (1 << 64) - 1
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "numerics")

RATIO_CASES = 1_000_000
SQRT_CASES = 200_000
BLOCK = 1000


class SplitMix:
    def __init__(self, seed):
        self.s = seed & M64

    def next(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & M64
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        return z ^ (z >> 31)

    def bits(self, b):
        """A uniform integer of b bits (0 <= b <= 127): the top b of two draws."""
        hi = self.next()
        lo = self.next()
        if b == 0:
            return 0
        return ((hi << 64) | lo) >> (128 - b)

    def below(self, n):
        return self.next() % n


def dbits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


# ---- ratios --------------------------------------------------------------------------------

def ratio_case(g):
    """One generated (num, den); den below 2^71 in magnitude, |num| below 2^127."""
    kind = g.below(4)
    if kind == 0:  # random magnitudes
        num = g.bits(1 + g.below(126))
        den = g.bits(1 + g.below(71)) or 1
    elif kind in (1, 2):  # a rounding midpoint, exactly or one unit away
        if kind == 1:
            m = 2 * ((1 << 52) | g.bits(52)) + 1
        else:
            m = (1 << 54) - 1  # the midpoint below a power of two
        t = g.below(16)
        d0 = g.bits(1 + g.below(70 - t)) or 1
        den = d0 << t
        room = 126 - 54 - d0.bit_length()
        s = g.below(room + 1) if room >= 0 else 0
        num = (d0 * m) << s
        num += g.below(3) - 1
    else:  # a wide numerator over a narrow denominator
        num = g.bits(54 + g.below(60))
        den = g.bits(1 + g.below(53)) or 1
    if g.next() & 1:
        num = -num
    if g.next() & 1:
        den = -den
    return num, den


def ratio_truth(num, den):
    # A zero numerator gives +0 whatever the denominator's sign.
    return 0.0 if num == 0 else num / den


RATIO_SPECIAL = [
    (1, 3), (1, -3), (-1, -3), (-1, 3), (0, 5), (0, -5),
    ((1 << 53) + 1, 1), ((1 << 53) + 3, 1), (3 << 60, 3 << 8),
    ((1 << 53) - 1, (1 << 53) - 1), ((1 << 53), 3), ((1 << 126) + 1, (1 << 70) + 1),
    ((1 << 126) - 1, (1 << 71) - 1), ((1 << 126) - 1, 1), (-((1 << 126) - 1), 7),
    (1, (1 << 70) + 1), (1, (1 << 71) - 1), ((1 << 54) - 1, 2), ((1 << 54) + 2, 4),
    (((1 << 54) - 1) << 20, 1 << 21), ((((1 << 54) - 1) << 20) - 1, 1 << 21),
    ((((1 << 54) - 1) << 20) + 1, 1 << 21),
    (10**30, 3), (-(10**30), 7 * 10**20), (2**100 + 2**47, 2**47), (2**100 + 2**46, 2**47),
    (2**100 + 3 * 2**46, 2**47), (2**100 + 2**46 + 1, 2**47),
]


# ---- square roots --------------------------------------------------------------------------

def sqrt_truth(n, d):
    """sqrt(n / d) rounded to nearest, ties to even, n >= 0, d > 0."""
    if n == 0:
        return 0.0
    # Scale so that the integer root has at least 60 bits.
    s = max(0, (130 - (n.bit_length() - d.bit_length())) // 2)
    num = n << (2 * s)
    q, rem = divmod(num, d)
    r = math.isqrt(q)
    exact = rem == 0 and r * r == q
    # sqrt(n/d) = (r + frac) * 2^-s with 0 <= frac < 1, frac = 0 exactly when exact.
    bl = r.bit_length()
    drop = bl - 53
    keep = r >> drop
    rest = r - (keep << drop)
    half = 1 << (drop - 1)
    if rest > half or (rest == half and not exact):
        keep += 1
    elif rest == half and exact:
        if keep & 1:
            keep += 1
    return math.ldexp(keep, drop - s)


def sqrt_case(g):
    kind = g.below(4)
    if kind == 0:  # both below 2^53 (the fast path)
        n = g.bits(1 + g.below(53))
        d = g.bits(1 + g.below(53)) or 1
    elif kind == 1:  # wide operands
        n = g.bits(1 + g.below(126))
        d = g.bits(1 + g.below(126)) or 1
    elif kind == 2:  # a midpoint c^2 2^2t exactly or one unit away
        c = 2 * ((1 << 52) | g.bits(52)) + 1
        t = g.below(10)
        n = (c * c) << (2 * t)
        d = 1 << (2 * g.below(10))
        n += g.below(3) - 1
    else:  # perfect squares of wide roots over small squares
        r = g.bits(40 + g.below(23))
        k = g.bits(1 + g.below(30)) or 1
        n = r * r
        d = k * k
        n += g.below(3) - 1
    if n < 0:
        n = 0
    return n, d


SQRT_SPECIAL = [
    (0, 7), (4, 1), (2, 1), (1, 2), (1, 3), (9, 4), (1, (1 << 126) - 1), ((1 << 126) - 1, 1),
    (((1 << 53) + 1) ** 2, 1 << 106), (((1 << 53) + 3) ** 2, 1 << 106),
    (((1 << 53) + 1) ** 2 - 1, 1 << 106), (((1 << 53) + 1) ** 2 + 1, 1 << 106),
    (((1 << 54) - 1) ** 2, 1 << 110), (((1 << 54) - 1) ** 2 + 1, 1 << 110),
    (((1 << 54) - 1) ** 2 - 1, 1 << 110), ((1 << 53) - 1, (1 << 53) - 2),
    (12345678901234567, 1), (2, 1 << 52),
]


def write(path, title, special, gen, truth, count, seed):
    lines = ["# " + title, "# generated by tools/streams_exact_fixtures.py; do not edit",
             "seed %d" % seed, "cases %d" % count, "block %d" % BLOCK]
    for a, b in special:
        lines.append("case %s %s %016x" % (hex(a), hex(b), dbits(truth(a, b))))
    g = SplitMix(seed)
    h = hashlib.sha256()
    for i in range(count):
        a, b = gen(g)
        h.update(struct.pack("<Q", dbits(truth(a, b))))
        if (i + 1) % BLOCK == 0:
            lines.append("digest %d %s" % (i // BLOCK, h.hexdigest()))
            h = hashlib.sha256()
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    write(os.path.join(OUT, "exact_ratio_fixture.txt"), "exact_ratio_to_double: num / den, correctly rounded",
          RATIO_SPECIAL, ratio_case, ratio_truth, RATIO_CASES, 20240611)
    write(os.path.join(OUT, "sqrt_ratio_fixture.txt"), "sqrt_ratio_to_double: sqrt(num / den), correctly rounded",
          SQRT_SPECIAL, sqrt_case, sqrt_truth, SQRT_CASES, 977)


if __name__ == "__main__":
    main()
