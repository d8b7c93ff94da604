#!/usr/bin/env python3
"""Writes tests/numerics/det_sweep.bin: the true values (mpmath, 40 digits) of e^x, ln x, phi(x)
and Phi(x) at 10^5 arguments each, for the sweep test of the deterministic elementary
functions (exp and exp_poly share the exponential's arguments, log and log_poly the
logarithm's).

The arguments are not stored: both this script and the test make them from splitmix64 with
exact double operations (see arguments()). Per value the file holds the nearest double (8
bytes, little-endian) and the remainder truth - nearest in 1/128 units of the last place of the
nearest double (one signed byte), so the test measures errors to a fraction of an ulp.

Layout: "KRDETSW1", then four sections (exp, log, pdf, cdf), each a little-endian uint32 count
followed by its records.

Run: python3 tools/det_sweep.py tests/numerics/det_sweep.bin   (about a minute)
"""
import math
import struct
import sys

import mpmath as mp

mp.mp.dps = 40
N = 100000
MASK = (1 << 64) - 1


def splitmix64(state):
    state = (state + 0x9E3779B97F4A7C15) & MASK
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return state, z ^ (z >> 31)


def arguments(section):
    """The test's arguments, built from integers by exact or singly rounded double operations."""
    seed = {'exp': 1, 'log': 2, 'pdf': 3, 'cdf': 4}[section]
    st = seed
    out = []
    for i in range(N):
        st, z = splitmix64(st)
        u = (z >> 11) * 2.0 ** -53  # exact, in [0, 1)
        if section == 'exp':
            x = u * 1400.0 - 700.0
        elif section == 'log':
            m = 1.0 + (z & ((1 << 52) - 1)) * 2.0 ** -52  # exact, in [1, 2)
            if i % 10 < 3:
                x = m * 0.5 if (z >> 63) else m  # near 1, where ln x is small
            else:
                x = math.ldexp(m, ((z >> 52) % 2046) - 1022)
        elif section == 'pdf':
            x = u * 74.0 - 37.0
        else:
            x = u * 24.0 - 12.0
        out.append(x)
    return out


def truth(section, x):
    x = mp.mpf(x)
    if section == 'exp':
        return mp.exp(x)
    if section == 'log':
        return mp.log(x)
    if section == 'pdf':
        return mp.npdf(x)
    return mp.ncdf(x)


def ulp(d):
    if d == 0.0:
        return 2.0 ** -1074
    m, e = math.frexp(abs(d))
    return math.ldexp(1.0, max(e - 53, -1074))


def main():
    path = sys.argv[1]
    with open(path, 'wb') as f:
        f.write(b'KRDETSW1')
        for section in ('exp', 'log', 'pdf', 'cdf'):
            xs = arguments(section)
            f.write(struct.pack('<I', len(xs)))
            for x in xs:
                t = truth(section, x)
                d = float(t)
                r = int(mp.nint((t - mp.mpf(d)) / mp.mpf(ulp(d)) * 128))
                f.write(struct.pack('<db', d, max(-127, min(127, r))))


if __name__ == '__main__':
    main()
