#!/usr/bin/env python3
"""Digests of the arrays used by tests/certificates, computed independently with hashlib.

Doubles are hashed as little-endian IEEE bytes with every NaN replaced by 0x7ff8000000000000;
int32 data as little-endian bytes. Prints C++ initialisers for tests/certificates/sha_fixtures.h.
"""
import hashlib
import struct

CANON = struct.pack('<Q', 0x7ff8000000000000)


def f64_bytes(values):
    out = b''
    for v in values:
        if isinstance(v, int):          # raw bit pattern
            b = struct.pack('<Q', v)
            if (v & 0x7fffffffffffffff) > 0x7ff0000000000000:
                b = CANON
        else:
            b = CANON if v != v else struct.pack('<d', v)
        out += b
    return out


def main():
    small = [1.0, -2.5, 0xfff8000000000000, 0x7ff0000000000001, float('inf'), 0.0, -0.0]
    print('// small f64:', hashlib.sha256(f64_bytes(small)).hexdigest())
    i32 = [1, -1, 2147483647, -2147483648, 0]
    print('// i32:', hashlib.sha256(b''.join(struct.pack('<i', v) for v in i32)).hexdigest())
    # 10000 doubles k * 0.5 for k = 0..9999: whole and the three blocks of 4096
    big = [k * 0.5 for k in range(10000)]
    print('// big whole:', hashlib.sha256(f64_bytes(big)).hexdigest())
    for b in range(0, 10000, 4096):
        print('// big block', b // 4096, hashlib.sha256(f64_bytes(big[b:b + 4096])).hexdigest())
    # int64 ticks 1, -2, 2^40 viewed as int32 pairs
    ticks = [1, -2, 1 << 40]
    print('// ticks:', hashlib.sha256(b''.join(struct.pack('<q', v) for v in ticks)).hexdigest())


if __name__ == '__main__':
    main()
