#!/usr/bin/env python3
"""Fixtures of the surrogate-model suites, written with struct alone.

Writes into tests/surrogate/fixtures/:
  kindN.krsur      a valid model of each kind 1..7, small pseudo-random weights
  zeroN.krsur      the same model with every weight and bias 0 (the network adds nothing)
  valid.txt        file, kind, inputs, values per item, SHA-256 of the payload bytes
  hostile.txt      name <TAB> expected message ("OK": the image loads) <TAB> image as hex
  asian.txt        geometric-average call and put prices, deltas and vegas (mpmath, 40 digits)
"""
import hashlib
import os
import random
import struct
import sys

import mpmath as mp

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "surrogate", "fixtures")

DAYS = [7, 14, 30, 61, 91, 137, 182, 273, 365, 456, 547, 730]


def nums(v):
    return " ".join(repr(float(x)) for x in v)


def image(header, payload, H=None, pad=b"\0"):
    """Magic, header length, header text, padding to a multiple of 8, payload doubles."""
    text = header.encode() if isinstance(header, str) else header
    h = len(text) if H is None else H
    head = b"KRSUR001" + struct.pack("<I", h) + text
    P = (len(text) + 19) // 8 * 8
    head += pad * (P - len(head))
    return head + b"".join(struct.pack("<d", x) for x in payload)


def grid():
    T = [d / 365.0 for d in DAYS]
    k = []
    for r in range(12):
        lo, hi = -0.2 - 0.02 * r, 0.15 + 0.01 * r
        k += [lo + (hi - lo) * j / 16.0 for j in range(17)]
    return T, k


def spec(kind):
    """Header fields and network widths of the valid model of a kind."""
    if kind in (1, 2):
        d = dict(dims=[8, 12, 12, 1], fc=[0, 1, 0.4, 0.04, 0.025, 1, 2.5, 0.5],
                 fhw=[0.5, 0.8, 0.4, 0.06, 0.025, 1, 2.5, 0.5], ys=0.01,
                 lo=[0.5, 0.05, 0.05, -0.02, 0.0, 0.0], hi=[1.5, 3.0, 0.8, 0.1, 0.05, 2.0])
    elif kind in (3, 4):
        d = dict(dims=[5, 12, 1], fc=[0, 1, 0.4, 0.04, 0.025], fhw=[0.5, 0.8, 0.4, 0.06, 0.025], ys=0.01,
                 lo=[0.5, 0.05, 0.05, -0.02, 0.0], hi=[1.5, 3.0, 0.8, 0.1, 0.05])
    elif kind == 5:
        d = dict(dims=[5, 10, 204], fc=[0.3, 0.9, 0.3, -0.45, 0.55], fhw=[0.2, 1.2, 0.2, 0.45, 0.45], ys=0.05,
                 lo=[0.01, 0.5, 0.01, -0.9, 0.1], hi=[0.25, 5.0, 0.25, 0.0, 1.0])
    elif kind == 6:
        d = dict(dims=[4, 10, 204], fc=[0.25, 1.75, -0.5, 0.25], fhw=[0.2, 1.25, 0.45, 0.15], ys=0.05,
                 lo=[0.05, 0.5, -0.95, 0.01], hi=[0.45, 3.0, -0.1, 0.16])
    else:
        d = dict(dims=[6, 10, 10, 33], fc=[0.3, 0.9, 0.3, -0.45, 0.55, -1.5], fhw=[0.2, 1.2, 0.2, 0.45, 0.45, 2.5],
                 ys=0.05, lo=[0.01, 0.5, 0.01, -0.9, 0.1, 0.02], hi=[0.25, 5.0, 0.25, 0.0, 1.0, 2.0])
    d["kind"] = kind
    if kind in (5, 6):
        d["grid_T"], d["grid_k"] = grid()
    return d


def header(d, order=("kind", "dims", "fc", "fhw", "ys", "lo", "hi", "grid_T", "grid_k"), err=True):
    lines = []
    for key in order:
        if key not in d:
            continue
        v = d[key]
        if key == "kind":
            lines.append("kind %d" % v)
        elif key == "dims":
            lines.append("dims " + " ".join(str(x) for x in v))
        elif key == "ys":
            lines.append("ys " + repr(float(v)))
        else:
            lines.append(key + " " + nums(v))
    if err:
        lines += ["err rmse 0.00025", "err max_abs 0.0021"]
    return "\n".join(lines) + "\n"


def counts(dims):
    wn = sum(dims[i] * dims[i + 1] for i in range(len(dims) - 1))
    return wn, sum(dims[1:])


def weights(dims, seed):
    rnd = random.Random(seed)
    out = []
    for i in range(len(dims) - 1):
        s = 1.0 / dims[i] ** 0.5
        out += [rnd.uniform(-s, s) for _ in range(dims[i] * dims[i + 1])]
    for i in range(len(dims) - 1):
        out += [rnd.uniform(-0.1, 0.1) for _ in range(dims[i + 1])]
    return out


def valid(kind, seed=None, **changes):
    d = spec(kind)
    d.update(changes)
    wn, bn = counts(d["dims"])
    pay = weights(d["dims"], 1000 + kind if seed is None else seed) if seed != 0 else [0.0] * (wn + bn)
    return d, pay


def hostile():
    """(name, expected message, image bytes)."""
    cases = []
    add = lambda name, msg, img: cases.append((name, msg, img))
    d1, p1 = valid(1)
    good = image(header(d1), p1)
    add("valid kind 1", "OK", good)
    # magic and header length
    add("15 bytes", "not an .krsur model", good[:15])
    add("empty image", "not an .krsur model", b"")
    add("magic differs in its last character", "not an .krsur model", b"KRSUR002" + good[8:])
    add("exactly 16 bytes with H = 4", "bad .krsur header", b"KRSUR001" + struct.pack("<I", 4) + b"kind")
    img = b"KRSUR001" + struct.pack("<I", 8) + b"kind 1\n\n"
    add("H = len - 12", "bad .krsur header", img)
    add("H = len - 11", "truncated .krsur header", b"KRSUR001" + struct.pack("<I", 9) + b"kind 1\n\n")
    add("H = 2^32 - 1", "truncated .krsur header", b"KRSUR001" + struct.pack("<I", 0xFFFFFFFF) + good[12:])
    add("H = 0", "bad .krsur header", b"KRSUR001" + struct.pack("<I", 0) + b"\0" * 12)
    # header fields
    def hdr(name, msg, d, pay=None, **kw):
        dd = dict(d)
        wn, bn = counts(dd["dims"]) if "dims" in dd and all(isinstance(x, int) and 1 <= x <= 64 for x in dd["dims"]) and 2 <= len(dd["dims"]) <= 8 else (1, 1)
        payload = pay if pay is not None else [0.0] * (wn + bn)
        add(name, msg, image(header(dd, **kw), payload))
    base1 = dict(d1)

    def edit(name, msg, old, new, d=d1, pay=p1):
        """The valid header of d with old replaced by new."""
        add(name, msg, image(header(d).replace(old, new), pay))
    no_dims = dict(base1); del no_dims["dims"]
    hdr("no dims line", "bad .krsur header", no_dims)
    hdr("one width", "bad .krsur header", dict(base1, dims=[8]))
    hdr("nine widths", "bad .krsur header", dict(base1, dims=[8, 2, 2, 2, 2, 2, 2, 2, 1]))
    no_kind = dict(base1); del no_kind["kind"]
    hdr("no kind line", "bad .krsur header", no_kind)
    zeros = [0.0] * sum(counts(base1["dims"]))
    kind_lines = [("kind " + k, "kind %s\n" % k)
                  for k in ("0", "8", "-1", "nan", "inf", "-inf", "1e300", "-1e300", "0x1p40", "0.99")]
    kind_lines += [("kind without a number", "kind\n"),
                   ("a key after a blank is refused", " kind 1\n"),
                   ("keys are case-sensitive", "Kind 1\n")]
    for name, line in kind_lines:
        edit(name, "bad .krsur header", "kind 1\n", line, pay=zeros)
    edit("long unknown key", "OK", "kind 1\n", "kind 1\n" + "x" * 100 + " 2\n")
    for w in ("0", "-1", "4097", "nan", "inf", "1e19", "-1e19", "0.5", "2147483648", "-2147483649"):
        edit("width " + w, "bad .krsur layer width", "dims 8 12 12 1", "dims 8 %s 12 1" % w)
    edit("seven layers of 4096 with a small payload", "bad .krsur payload size", "dims 8 12 12 1", "dims 8 4096 4096 4096 4096 4096 4096 1")
    add("one byte more", "bad .krsur payload size", good + b"\0")
    add("one byte less", "bad .krsur payload size", good[:-1])
    add("payload missing", "bad .krsur payload size", good[:(len(header(d1)) + 19) // 8 * 8])
    d5, p5 = valid(5, dims=[5, 1, 204])  # narrow networks keep the table small
    add("valid kind 5", "OK", image(header(d5), p5))
    add("kind 5 with 203 log-strikes", "vol grid missing", image(header(dict(d5, grid_k=d5["grid_k"][:203])), p5))
    add("kind 5 with 11 maturities", "vol grid missing", image(header(dict(d5, grid_T=d5["grid_T"][:11])), p5))
    no_grid = dict(d5); del no_grid["grid_T"]; del no_grid["grid_k"]
    add("kind 5 without grid lines", "vol grid missing", image(header(no_grid), p5))
    d7, p7 = valid(7, dims=[6, 1, 33])
    add("kind 7 without grid lines", "OK", image(header(d7), p7))
    add("kind 1 with 5 lower bounds", "domain missing", image(header(dict(d1, lo=d1["lo"][:5])), p1))
    no_hi = dict(d1); del no_hi["hi"]
    add("kind 1 without upper bounds", "domain missing", image(header(no_hi), p1))
    add("several faults: the first is reported", "bad .krsur header",
        image(header(dict(no_hi, dims=[8])), [0.0] * 3))
    # checks of the network shape and the numbers
    d, p = valid(1, dims=[5, 12, 1])
    add("kind 1 with 5 network inputs", "network shape does not fit the model kind", image(header(d), p))
    d, p = valid(3, dims=[5, 12, 2])
    add("kind 3 with 2 outputs", "network shape does not fit the model kind", image(header(d), p))
    d, p = valid(5, dims=[5, 1, 33])
    add("kind 5 with 33 outputs", "network shape does not fit the model kind", image(header(d), p))
    d, p = valid(6, dims=[5, 1, 204])
    add("kind 6 with 5 inputs", "network shape does not fit the model kind", image(header(d), p))
    d, p = valid(7, dims=[6, 1, 204])
    add("kind 7 with 204 outputs", "network shape does not fit the model kind", image(header(d), p))
    edit("fhw 0 for a used input", "bad feature scaling", "fhw 0.5 ", "fhw 0.0 ")
    edit("fhw nan", "bad feature scaling", "fhw 0.5 ", "fhw nan ")
    edit("fc inf", "bad feature scaling", "fc 0.0 ", "fc inf ")
    edit("ys nan", "bad feature scaling", "ys 0.01", "ys nan")
    d, p = valid(3)
    edit("fhw beyond the used inputs is not read", "OK", "fhw 0.5 0.8 0.4 0.06 0.025", "fhw 0.5 0.8 0.4 0.06 0.025 0 nan", d=d, pay=p)
    edit("fhw of a used input left at 0", "bad feature scaling", "fhw 0.5 0.8 0.4 0.06 0.025", "fhw 0.5 0.8 0.4 0.06", d=d, pay=p)
    for where, val in (("weight", float("nan")), ("weight", float("inf")), ("bias", float("-inf"))):
        pp = list(p1)
        pp[3 if where == "weight" else -1] = val
        add("%s %r" % (where, val), "non-finite weight or bias", image(header(d1), pp))
    gT, gk = d5["grid_T"], d5["grid_k"]
    for name, T2, k2 in (("maturities not ascending", gT[:3] + [gT[2]] + gT[4:], gk),
                         ("first maturity 0", [0.0] + gT[1:], gk),
                         ("maturity inf", gT[:11] + [float("inf")], gk),
                         ("maturity nan", [float("nan")] + gT[1:], gk),
                         ("log-strike row not ascending", gT, gk[:20] + [gk[18]] + gk[21:]),
                         ("log-strike nan", gT, gk[:100] + [float("nan")] + gk[101:]),
                         ("log-strike rows may differ", gT, None)):
        if k2 is None:
            k3 = list(gk)
            k3[17 * 3:17 * 4] = [x * 2.0 for x in gk[17 * 3:17 * 4]]
            add(name, "OK", image(header(dict(d5, grid_T=T2, grid_k=k3)), p5))
        else:
            add(name, "bad vol grid", image(header(dict(d5, grid_T=T2, grid_k=k2)), p5))
    add("lo above hi", "bad domain", image(header(dict(d1, lo=[1.6] + d1["lo"][1:])), p1))
    add("lo nan", "bad domain", image(header(dict(d1, lo=d1["lo"][:2] + [float("nan")] + d1["lo"][3:])), p1))
    add("hi inf", "bad domain", image(header(dict(d1, hi=d1["hi"][:5] + [float("inf")])), p1))
    add("lo = hi", "OK", image(header(dict(d1, lo=d1["hi"])), p1))
    add("kind 7 lowest T 0", "bad domain", image(header(dict(d7, lo=d7["lo"][:5] + [0.0])), p7))
    # header reading
    edit("kind 1.9 is kind 1", "OK", "kind 1\n", "kind 1.9\n")
    edit("two dims lines append", "OK", "dims 8 12 12 1\n", "dims 8 12\ndims 12 1\n")
    edit("carriage returns end words", "OK", "\n", "\r\n")
    edit("hexadecimal numbers", "OK", "ys 0.01", "ys 0x1.47ae147ae147bp-7")
    edit("NUL ends the readable part of its line", "OK", "kind 1\n", "kind 1\0 garbage\n")
    edit("a number behind a NUL is not read", "bad .krsur header", "kind 1\n", "kind\0 1\n")
    edit("fc with more than 8 numbers", "OK", "fc 0.0 1.0", "fc 0.0 1.0 9 9 9 9 9 9 9 9 9 9")
    # A key must start its line: an indented key line is refused, whatever the key (read at the
    # key's length from the line's start it would give ys = 0, fc = 0, no metric, no widths).
    for key, old_text in (("ys", "ys 0.01"), ("fc", "fc 0.0 1.0"), ("fhw", "fhw 0.5 "), ("dims", "dims 8 12 12 1"),
                          ("lo", "lo 0.5 "), ("hi", "hi 1.5 "), ("err", "err rmse")):
        for lead, what in ((" ", "a blank"), ("\t", "a tab"), ("  \t ", "blanks and a tab")):
            edit("%s after %s is refused" % (key, what), "bad .krsur header", old_text, lead + old_text)
    edit("grid_T after a blank is refused", "bad .krsur header", "grid_T ", " grid_T ", d=d5, pay=p5)
    edit("grid_k after a tab is refused", "bad .krsur header", "grid_k ", "\tgrid_k ", d=d5, pay=p5)
    edit("kind after a vertical tab is refused", "bad .krsur header", "kind 1\n", "\vkind 1\n")
    edit("indented unknown key and blank lines are ignored", "OK", "kind 1\n", "kind 1\n  # note 3\n \t \n\n")
    txt = header(d1) + "err\nerr only_name\nerr x y\n"
    add("malformed err lines are ignored", "OK", image(txt, p1))
    add("padding content is not read", "OK", image(header(d1), p1, pad=b"\xff"))
    return cases


def asian_reference():
    """Call and put on the geometric average of 64 fixings at jT/64, strike 1, by the lognormal
    law of the average written from the fixings directly."""
    mp.mp.dps = 40
    rows = []
    cases = [(1.0, 1.0, 0.2, 0.03, 0.01), (0.8, 0.5, 0.35, 0.05, 0.0), (1.3, 2.5, 0.15, -0.01, 0.02),
             (1.0, 0.1, 0.6, 0.08, 0.04), (0.6, 3.0, 0.05, 0.02, 0.03)]
    for (m, T, s, r, q) in cases:
        m, T, s, r, q = map(mp.mpf, (m, T, s, r, q))

        def prices(m, s):
            t = [T * j / 64 for j in range(1, 65)]
            mean = mp.log(m) + (r - q - s * s / 2) * sum(t) / 64
            var = s * s * sum(min(a, b) for a in t for b in t) / 64 ** 2
            sd = mp.sqrt(var)
            fwd = mp.exp(mean + var / 2)
            d1 = (mp.log(fwd) + var / 2) / sd
            d2 = d1 - sd
            disc = mp.exp(-r * T)
            call = disc * (fwd * mp.ncdf(d1) - mp.ncdf(d2))
            put = disc * (mp.ncdf(-d2) - fwd * mp.ncdf(-d1))
            return call, put

        c, p = prices(m, s)
        dc = mp.diff(lambda x: prices(x, s)[0], m)
        dp = mp.diff(lambda x: prices(x, s)[1], m)
        vc = mp.diff(lambda x: prices(m, x)[0], s)
        vp = mp.diff(lambda x: prices(m, x)[1], s)
        rows.append([m, T, s, r, q, c, dc, vc, p, dp, vp])
    return rows


def main():
    os.makedirs(OUT, exist_ok=True)
    manifest = []
    for kind in range(1, 8):
        for prefix, seed in (("kind", None), ("zero", 0)):
            d, pay = valid(kind, seed=seed)
            img = image(header(d), pay)
            name = "%s%d.krsur" % (prefix, kind)
            with open(os.path.join(OUT, name), "wb") as f:
                f.write(img)
            P = (len(header(d)) + 19) // 8 * 8
            sha = hashlib.sha256(img[P:]).hexdigest()
            n_in = {1: 6, 2: 6, 3: 5, 4: 5, 5: 5, 6: 4, 7: 6}[kind]
            n_out = {1: 6, 2: 6, 3: 3, 4: 3}.get(kind, d["dims"][-1])
            manifest.append("%s %d %d %d %s" % (name, kind, n_in, n_out, sha))
    with open(os.path.join(OUT, "valid.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")
    with open(os.path.join(OUT, "hostile.txt"), "w") as f:
        for name, msg, img in hostile():
            f.write("%s\t%s\t%s\n" % (name, msg, img.hex()))
    with open(os.path.join(OUT, "asian.txt"), "w") as f:
        f.write("# m T sigma r q | call delta vega | put delta vega\n")
        for row in asian_reference():
            f.write(" ".join(mp.nstr(x, 20, min_fixed=-mp.inf, max_fixed=mp.inf) if i >= 5 else repr(float(x))
                             for i, x in enumerate(row)) + "\n")


if __name__ == "__main__":
    sys.exit(main())
