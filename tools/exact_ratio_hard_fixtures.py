#!/usr/bin/env python3
"""Hard cases of the nearest double to N/D for 128-bit N and D: writes
tests/indicators/fixtures/exact_ratio_hard.txt (N D bits), the truth from exact rationals.

Operands at the 128-bit limits, exact midpoints (ties) and their neighbours with numerators and
denominators of up to 127 bits (where a DoubleDouble of the operands is no longer exact), the
quarter-unit midpoints below powers of two, and both signs. Every N/D of such operands lies in
[2^-127, 2^127], so no result is subnormal or infinite."""
import os
import random
import struct
from fractions import Fraction

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "indicators", "fixtures", "exact_ratio_hard.txt")
LIM = 1 << 127


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def ok(n, d):
    return d != 0 and -LIM <= n < LIM and -LIM <= d < LIM


def main():
    rng = random.Random(20261228)
    cases = []
    edges = [1, 2, 3, (1 << 53) - 1, 1 << 53, (1 << 53) + 1, (1 << 106) + 1, (1 << 126) + 1, LIM - 1, LIM - 3,
             (LIM - 1) // 3, (1 << 126) | ((1 << 73) - 1)]
    signed = sorted(set(edges + [-v for v in edges] + [-LIM]))
    cases += [(n, d) for n in signed for d in signed]
    for _ in range(3000):
        k = (1 << 52) | rng.getrandbits(52)
        power = rng.random() < 0.2
        below = rng.random() < 0.5
        if power:
            k = 1 << 52
        M = (4 * k - 1 if power else 2 * k - 1) if below else 2 * k + 1  # odd: M 2^t is a midpoint
        db = rng.randint(1, 126)
        f = rng.getrandbits(db) | 1 | (1 << (db - 1))
        # n / d = M 2^t, with the factor f spread over both and as many bits as fit.
        room = 126 - M.bit_length() - f.bit_length()
        if room < 0:
            f >>= -room
            f |= 1
            room = 126 - M.bit_length() - f.bit_length()
        s = rng.randint(0, max(room, 0))
        u = rng.randint(0, 126 - f.bit_length())
        n, d = M * f << s, f << u
        n += rng.choice([-1, 0, 0, 0, 1])
        if rng.random() < 0.5:
            n = -n
        if rng.random() < 0.5:
            d = -d
        if ok(n, d):
            cases.append((n, d))
    for _ in range(1000):  # wide random operands on both sides
        n = rng.getrandbits(rng.randint(100, 127)) * rng.choice([1, -1])
        d = (rng.getrandbits(rng.randint(100, 127)) | 1) * rng.choice([1, -1])
        cases.append((n, d))
    with open(OUT, "w") as f:
        f.write("# N D bits(nearest double to N/D, ties to even); written by tools/exact_ratio_hard_fixtures.py\n")
        for n, d in cases:
            f.write("%d %d %s\n" % (n, d, bits(float(Fraction(n, d)))))


if __name__ == "__main__":
    main()
