#!/usr/bin/env python3
"""Generates engine/numerics/black_coeffs.h: the coefficients of the special functions behind the
normalised Black function and the Let's Be Rational initial guess.

Published coefficients (checked here against mpmath, the script stops when one is off):
- W. J. Cody (1969), rational Chebyshev approximations of erf on |z| <= 0.46875, of erfcx on
  0.46875 < z <= 4 and of erfcx on z > 4 (in w = 1/z^2);
- P. J. Acklam, rational approximation of the inverse normal distribution (central and
  lower-tail forms).

The engine's own fits (weighted linearised least squares with Lawson reweighting towards
minimax, at 80 digits; every coefficient then rounded to the nearest double and the rounded
rational checked in double arithmetic on a dense grid):
- one_minus_erfcx_small: 1 - erfcx(v) = v (2/sqrt(pi) - v P4(v)/Q5(v)) on [0, 1/3];
- small_t_alpha: alpha(h) = 1 + h Phi(h)/phi(h): psi (1 + psi P5(psi)/Q6(psi)), psi = 1/h^2, for
  h < -4; P7(-h)/Q7(-h) for -4 <= h <= -0.46875;
- the boundary prices of the initial guess as functions of the central point s_c = sqrt(-2x):
  b(x, s_l)/b_max and b(x, s_h)/b_max, each on s_c below and above its split (2 sqrt 2 for the
  lower point, sqrt 6 for the upper point), in the forms of black.h.

Also the integer coefficients 2 binom(2k+1, 2j+1) of the asymptotic expansion and 1/k! for
k <= 14.

Run: python3 tools/black_fit.py > engine/numerics/black_coeffs.h   (about a minute)
"""
import sys
from fractions import Fraction
from math import comb

import mpmath as mp

mp.mp.dps = 80
SQ = mp.sqrt
PI = mp.pi


def log(msg):
    sys.stderr.write(msg + '\n')


# ---------------------------------------------------------------- published coefficients
CODY_A = [3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
          3.20937758913846947e03, 1.85777706184603153e-1]
CODY_B = [2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
          2.84423683343917062e03]
CODY_C = [5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
          2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
          2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8]
CODY_D = [1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
          1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
          3.43936767414372164e03, 1.23033935480374942e03]
CODY_P = [3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
          1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2]
CODY_Q = [2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
          6.05183413124413191e-2, 2.33520497626869185e-3]
ACK_A = [-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
         1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00]
ACK_B = [-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
         6.680131188771972e+01, -1.328068155288572e+01]
ACK_C = [-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
         -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00]
ACK_D = [7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
         3.754408661907416e+00]


def erfcx(z):
    z = mp.mpf(z)
    return mp.exp(z * z) * mp.erfc(z)


def horner(c, x):
    """c[0] + c[1] x + ... evaluated in mpmath."""
    r = mp.mpf(0)
    for a in reversed(c):
        r = r * x + a
    return r


def check_published():
    # Cody's forms with his coefficient order: numerator A4 y^4 + A0 y^3 + A1 y^2 + A2 y + A3.
    def erf_s(z):
        y = z * z
        return z * horner([CODY_A[3], CODY_A[2], CODY_A[1], CODY_A[0], CODY_A[4]], y) / \
            horner([CODY_B[3], CODY_B[2], CODY_B[1], CODY_B[0], 1], y)

    def erfcx_m(z):
        return horner([CODY_C[7]] + CODY_C[6::-1] + [CODY_C[8]], z) / horner([CODY_D[7]] + CODY_D[6::-1] + [1], z)

    def erfcx_l(z):
        w = 1 / (z * z)
        r = w * horner([CODY_P[4]] + CODY_P[3::-1] + [CODY_P[5]], w) / horner([CODY_Q[4]] + CODY_Q[3::-1] + [1], w)
        return (1 / SQ(PI) - r) / z

    e1 = max(abs(erf_s(z) / mp.erf(z) - 1) for z in (mp.mpf(0.46875) * i / 1000 for i in range(1, 1001)))
    e2 = max(abs(erfcx_m(z) / erfcx(z) - 1) for z in (0.46875 + (4 - mp.mpf(0.46875)) * i / 1000 for i in range(1001)))
    e3 = max(abs(erfcx_l(z) / erfcx(z) - 1) for z in [4 + mp.mpf(i) / 10 for i in range(1001)] + [mp.mpf(10) ** k for k in range(3, 12)])

    def ack(p):
        if p < 0.02425:
            q = SQ(-2 * mp.log(p))
            return horner(ACK_C[::-1], q) / horner([1] + ACK_D[::-1], q)
        q = p - 0.5
        r = q * q
        return q * horner(ACK_A[::-1], r) / horner([1] + ACK_B[::-1], r)

    def inv_phi(p):
        return mp.findroot(lambda t: mp.log(mp.ncdf(t)) - mp.log(p), ack(p))

    ps = [mp.mpf(i) / 1000 for i in range(1, 976) if i != 500] + [mp.mpf(10) ** -k for k in range(2, 300, 7)]
    e4 = max(abs(ack(p) / inv_phi(p) - 1) for p in ps)
    log('published: erf small %.3g, erfcx mid %.3g, erfcx large %.3g, Acklam %.3g' % (e1, e2, e3, e4))
    if not (e1 < 2e-16 and e2 < 1e-16 and e3 < 1e-16 and e4 < 1.2e-9):
        raise SystemExit('a published coefficient is off')


# ---------------------------------------------------------------- target functions
def mills(a):
    return SQ(PI / 2) * erfcx(a / SQ(2))


def alpha(h):
    """1 + h Phi(h)/phi(h) for h <= 0."""
    a = -mp.mpf(h)
    return 1 - a * mills(a)


def boundary(sc):
    """(b(x, s_l)/b_max, b(x, s_h)/b_max) at the central point s_c."""
    sc = mp.mpf(sc)
    x = -sc * sc / 2
    v = sc / SQ(2)
    E = 1 - erfcx(v)
    sl = sc - SQ(PI / 2) * E
    sh = sc + SQ(PI / 2) * (2 - E)

    def fb(s):
        h = x / s
        t = s / 2
        return mp.ncdf(h + t) - mp.ncdf(h - t) * mp.exp(-x)

    return fb(sl), fb(sh)


def small_sc_taylor():
    """Taylor coefficients at s_c = 0: b_l/b_max = c0 s^2 + c1 s^3 + ..., b_h/b_max = H0 + c2 s^2 + ..."""
    with mp.workdps(250):
        ss = [mp.mpf(k) * mp.mpf(10) ** -20 for k in range(1, 13)]

        def polyfit(ys):
            A = mp.matrix([[s ** j for j in range(12)] for s in ss])
            return mp.lu_solve(A, mp.matrix(ys))

        cl = polyfit([boundary(s)[0] / s ** 2 for s in ss])
        ch = polyfit([boundary(s)[1] for s in ss])
        return [+cl[0], +cl[1]], [+ch[0], +ch[2]]


# ---------------------------------------------------------------- fitting
def cheb_nodes(lo, hi, m):
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    return [lo + (hi - lo) * (1 - mp.cos((2 * i + 1) * PI / (2 * m))) / 2 for i in range(m)]


def fit_rational(xs, gs, ws, npd, nqd, iters=30):
    """P/Q (Q[0] = 1) minimising max_i ws[i] |P/Q(xs[i]) - gs[i]|."""
    m = len(xs)
    lw = [mp.mpf(1)] * m
    qprev = [mp.mpf(1)] * m
    best = None
    for _ in range(iters):
        rows, rhs = [], []
        for i in range(m):
            sc = ws[i] * SQ(lw[i]) / qprev[i]
            rows.append([sc * xs[i] ** j for j in range(npd + 1)] + [-sc * gs[i] * xs[i] ** j for j in range(1, nqd + 1)])
            rhs.append(sc * gs[i])
        A = mp.matrix(rows)
        b = mp.matrix(rhs)
        AT = A.T
        coef = mp.lu_solve(AT * A, AT * b)
        p = [coef[j] for j in range(npd + 1)]
        q = [mp.mpf(1)] + [coef[npd + 1 + j] for j in range(nqd)]
        qv = [horner(q, x) for x in xs]
        err = [ws[i] * (horner(p, xs[i]) / qv[i] - gs[i]) for i in range(m)]
        emax = max(abs(e) for e in err)
        if best is None or emax < best[0]:
            best = (emax, p, q)
        lw = [lw[i] * abs(err[i]) + mp.mpf(10) ** -60 for i in range(m)]
        s = sum(lw)
        lw = [x / s for x in lw]
        qprev = qv
    return best


# ---------------------------------------------------------------- double evaluation
def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def horner_d(c, x, fused):
    r = c[-1]
    for a in reversed(c[:-1]):
        r = fma(r, x, a) if fused else r * x + a
    return r


def rat_d(p, q, x, fused):
    return horner_d(p, x, fused) / horner_d(q, x, fused)


def to_doubles(c):
    return [float(mp.mpf(a)) for a in c]


# ---------------------------------------------------------------- the fits
def fits():
    out = {}
    two_sqrt_pi = 2 / SQ(PI)
    c_l, c_h = small_sc_taylor()
    L = mp.ncdf(-SQ(PI / 2))
    C = mp.npdf(SQ(PI / 2)) * SQ(PI / 2) / 2
    cst = {
        'l_c0': float(c_l[0]), 'l_c1': float(c_l[1]), 'h_0': float(1 - 2 * L), 'h_c2': float(c_h[1]),
        'l_inf': float(L), 'h_inf': float(1 - L), 'c_inf': float(C),
    }
    log('constants: ' + ', '.join('%s=%r' % kv for kv in cst.items()))

    # 1 - erfcx(v) = v (2/sqrt(pi) - v g(v)) on [0, 1/3]
    def g1(v):
        return (two_sqrt_pi - (1 - erfcx(v)) / v) / v
    xs = cheb_nodes(0, mp.mpf(1) / 3, 160)
    gs = [g1(v) for v in xs]
    out['omerfcx'] = fit_rational(xs, gs, [1 / abs(g) for g in gs], 4, 5)

    def f1(v, p, q, fused):
        v = float(v)
        if fused:
            return v * fma(-v, rat_d(p, q, v, True), float(two_sqrt_pi))
        return v * (float(two_sqrt_pi) - v * rat_d(p, q, v, False))
    grid = [mp.mpf(i) / 6000 for i in range(1, 2001)]
    out['omerfcx_check'] = (f1, grid, lambda v: 1 - erfcx(mp.mpf(float(v))))

    # alpha for h < -4: psi (1 + psi g(psi)), psi = 1/h^2 in (0, 1/16]
    def g2(psi):
        return (alpha(-1 / SQ(psi)) / psi - 1) / psi
    xs = cheb_nodes(mp.mpf(10) ** -9, mp.mpf(1) / 16, 160)
    gs = [g2(x) for x in xs]
    out['alpha_tail'] = fit_rational(xs, gs, [x / abs(g) for x, g in zip(xs, gs)], 5, 6)

    def f2(h, p, q, fused):
        h = float(h)
        psi = 1 / (h * h)
        if fused:
            return psi * fma(psi, rat_d(p, q, psi, True), 1.0)
        return psi * (1 + psi * rat_d(p, q, psi, False))
    grid = [-4 - mp.mpf(i) / 10 for i in range(1, 2001)] + [-mp.mpf(10) ** (k / 10) for k in range(7, 80)]
    out['alpha_tail_check'] = (f2, grid, lambda h: alpha(mp.mpf(float(h))))

    # alpha for -4 <= h <= -0.46875: P7(-h)/Q7(-h)
    xs = cheb_nodes(0.46875, 4, 200)
    gs = [alpha(-a) for a in xs]
    out['alpha_mid'] = fit_rational(xs, gs, [1 / abs(g) for g in gs], 7, 7)

    def f3(h, p, q, fused):
        return rat_d(p, q, -float(h), fused)
    grid = [-0.46875 - (4 - mp.mpf(0.46875)) * i / 2000 for i in range(2001)]
    out['alpha_mid_check'] = (f3, grid, lambda h: alpha(mp.mpf(float(h))))

    # b_l/b_max: s^2 (c0 + s (c1 + s g(s))) for s < 2 sqrt 2
    two_sqrt2 = 2 * SQ(2)
    xs = cheb_nodes(0, two_sqrt2, 200)
    bl = [boundary(s)[0] for s in xs]
    gs = [((f / s ** 2 - c_l[0]) / s - c_l[1]) / s for f, s in zip(bl, xs)]
    out['bl_low'] = fit_rational(xs, gs, [s ** 3 / f for s, f in zip(xs, bl)], 7, 7)

    def f4(s, p, q, fused):
        s = float(s)
        if fused:
            return (s * s) * fma(s, fma(s, rat_d(p, q, s, True), cst['l_c1']), cst['l_c0'])
        return (s * s) * (cst['l_c0'] + s * (cst['l_c1'] + s * rat_d(p, q, s, False)))
    grid = [two_sqrt2 * i / 2000 for i in range(1, 2000)]
    out['bl_low_check'] = (f4, grid, lambda s: boundary(mp.mpf(float(s)))[0])

    # b_l/b_max for s >= 2 sqrt 2: L + (C u)(u g(u) - sqrt(pi/2)), u = 1/s
    xs = cheb_nodes(mp.mpf(10) ** -6, 1 / two_sqrt2, 200)
    bl = [boundary(1 / u)[0] for u in xs]
    gs = [((f - L) / (C * u) + SQ(PI / 2)) / u for f, u in zip(bl, xs)]
    out['bl_high'] = fit_rational(xs, gs, [C * u * u / f for f, u in zip(bl, xs)], 7, 7)

    def f5(s, p, q, fused, inf='l_inf'):
        s = float(s)
        u = 1 / s
        k = cst['c_inf'] / s
        r = rat_d(p, q, u, fused) / (s * 1.0)
        if fused:
            return fma(k, r - 1.2533141373155003, cst[inf])
        return cst[inf] + k * (r - 1.2533141373155003)
    grid = [two_sqrt2 + mp.mpf(i) / 50 for i in range(2000)] + [mp.mpf(10) ** (k / 10) for k in range(5, 80)]
    out['bl_high_check'] = (f5, grid, lambda s: boundary(mp.mpf(float(s)))[0])

    # b_h/b_max: H0 + s^2 (c2 + s g(s)) for s < sqrt 6
    sqrt6 = SQ(6)
    xs = cheb_nodes(0, sqrt6, 200)
    bh = [boundary(s)[1] for s in xs]
    gs = [((f - (1 - 2 * L)) / s ** 2 - c_h[1]) / s for f, s in zip(bh, xs)]
    out['bh_low'] = fit_rational(xs, gs, [s ** 3 / f for s, f in zip(xs, bh)], 7, 7)

    def f6(s, p, q, fused):
        s = float(s)
        if fused:
            return fma(s * s, fma(s, rat_d(p, q, s, True), cst['h_c2']), cst['h_0'])
        return cst['h_0'] + (s * s) * (cst['h_c2'] + s * rat_d(p, q, s, False))
    grid = [sqrt6 * i / 2000 for i in range(1, 2000)]
    out['bh_low_check'] = (f6, grid, lambda s: boundary(mp.mpf(float(s)))[1])

    # b_h/b_max for s >= sqrt 6: (1 - L) + (C u)(u g(u) - sqrt(pi/2))
    xs = cheb_nodes(mp.mpf(10) ** -6, 1 / sqrt6, 200)
    bh = [boundary(1 / u)[1] for u in xs]
    gs = [((f - (1 - L)) / (C * u) + SQ(PI / 2)) / u for f, u in zip(bh, xs)]
    out['bh_high'] = fit_rational(xs, gs, [C * u * u / f for f, u in zip(bh, xs)], 7, 7)
    grid = [sqrt6 + mp.mpf(i) / 50 for i in range(2000)] + [mp.mpf(10) ** (k / 10) for k in range(4, 80)]
    out['bh_high_check'] = (lambda s, p, q, fused: f5(s, p, q, fused, 'h_inf'), grid,
                            lambda s: boundary(mp.mpf(float(s)))[1])
    return out, cst


def hexd(d):
    return float.hex(float(d))


def emit_array(name, vals, comment):
    s = '// %s\ninline constexpr double %s[%d] = {\n' % (comment, name, len(vals))
    for v in vals:
        s += '    %s,  // %r\n' % (hexd(v), float(v))
    return s + '};\n'


def main():
    check_published()
    res, cst = fits()
    body = ''
    names = {
        'omerfcx': ('kOmErfcxP', 'kOmErfcxQ', '1 - erfcx(v) = v (2/sqrt(pi) - v P4(v)/Q5(v)), 0 <= v <= 1/3'),
        'alpha_tail': ('kAlphaTailP', 'kAlphaTailQ', 'alpha(h) = psi (1 + psi P5(psi)/Q6(psi)), psi = 1/h^2, h < -4'),
        'alpha_mid': ('kAlphaMidP', 'kAlphaMidQ', 'alpha(h) = P7(-h)/Q7(-h), -4 <= h <= -0.46875'),
        'bl_low': ('kBlLowP', 'kBlLowQ', 'b_l/b_max = s^2 (c0 + s (c1 + s P7(s)/Q7(s))), s_c < 2 sqrt 2'),
        'bl_high': ('kBlHighP', 'kBlHighQ', 'b_l/b_max = L + (C/s)(P7(1/s)/(s Q7(1/s)) - sqrt(pi/2)), s_c >= 2 sqrt 2'),
        'bh_low': ('kBhLowP', 'kBhLowQ', 'b_h/b_max = H0 + s^2 (c2 + s P7(s)/Q7(s)), s_c < sqrt 6'),
        'bh_high': ('kBhHighP', 'kBhHighQ', 'b_h/b_max = (1 - L) + (C/s)(P7(1/s)/(s Q7(1/s)) - sqrt(pi/2)), s_c >= sqrt 6'),
    }
    for key, (pn, qn, what) in names.items():
        emax, p, q = res[key]
        pd, qd = to_doubles(p), to_doubles(q)
        f, grid, truth = res[key + '_check']
        worst = {True: 0.0, False: 0.0}
        for x in grid:
            t = truth(x)
            for fused in (True, False):
                worst[fused] = max(worst[fused], float(abs(f(x, pd, qd, fused) / t - 1)))
        log('%-10s fit %.3g; rounded, relative error fused %.3g plain %.3g' % (key, emax, worst[True], worst[False]))
        body += '\n// %s (fit error %.2g; in doubles %.2g fused, %.2g plain)\n' % (what, emax, worst[True], worst[False])
        body += emit_array(pn, pd, 'P, constant term first')
        body += emit_array(qn, qd, 'Q, constant term first (1)')

    out = sys.stdout
    out.write('// Generated by tools/black_fit.py; do not edit.\n')
    out.write('// Coefficients of the special functions of numerics/black.h, as hexadecimal literals.\n')
    out.write('#pragma once\n\nnamespace kr::blackc {\n\n')
    out.write('// W. J. Cody (1969): erf on |z| <= 0.46875, numerator A4 y^4 + A0 y^3 + A1 y^2 + A2 y + A3 over\n')
    out.write('// y^4 + B0 y^3 + B1 y^2 + B2 y + B3 (y = z^2), times z.\n')
    out.write(emit_array('kCodyA', CODY_A, 'A0..A4'))
    out.write(emit_array('kCodyB', CODY_B, 'B0..B3'))
    out.write('// erfcx on 0.46875 < z <= 4: (C8 z^8 + C0 z^7 + ... + C6 z + C7) / (z^8 + D0 z^7 + ... + D6 z + D7).\n')
    out.write(emit_array('kCodyC', CODY_C, 'C0..C8'))
    out.write(emit_array('kCodyD', CODY_D, 'D0..D7'))
    out.write('// erfcx on z > 4: (1/sqrt(pi) - w (P5 w^5 + P0 w^4 + ... + P4) / (w^5 + Q0 w^4 + ... + Q4)) / z, w = 1/z^2.\n')
    out.write(emit_array('kCodyP', CODY_P, 'P0..P5'))
    out.write(emit_array('kCodyQ', CODY_Q, 'Q0..Q4'))
    out.write('\n// P. J. Acklam: inverse normal, central form q (a0 r^5 + ... + a5) / (b0 r^5 + ... + b4 r + 1), q = p - 1/2,\n')
    out.write('// r = q^2; lower tail (c0 q^5 + ... + c5) / (d0 q^4 + ... + d3 q + 1), q = sqrt(-2 ln p), p < 0.02425.\n')
    out.write(emit_array('kAcklamA', ACK_A, 'a0..a5'))
    out.write(emit_array('kAcklamB', ACK_B, 'b0..b4'))
    out.write(emit_array('kAcklamC', ACK_C, 'c0..c5'))
    out.write(emit_array('kAcklamD', ACK_D, 'd0..d3'))
    out.write('\n// Limits and Taylor coefficients of the boundary forms.\n')
    for k, v in [('kBlC0', 'l_c0'), ('kBlC1', 'l_c1'), ('kBh0', 'h_0'), ('kBhC2', 'h_c2'), ('kBlInf', 'l_inf'),
                 ('kBhInf', 'h_inf'), ('kBInfScale', 'c_inf')]:
        out.write('inline constexpr double %s = %s;  // %r\n' % (k, hexd(cst[v]), cst[v]))
    out.write(body)
    out.write('\n// 1/k!, k = 0..14, nearest doubles.\n')
    out.write(emit_array('kInvFact', [mp.mpf(1) / mp.factorial(k) for k in range(15)], '1/k!'))
    out.write('\n// Asymptotic expansion: row k holds 2 binom(2k+1, 2j+1), j = 0..k (exact integers).\n')
    out.write('inline constexpr double kAsymBinom[17][17] = {\n')
    for k in range(17):
        out.write('    {%s},\n' % ', '.join('%d.0' % (2 * comb(2 * k + 1, 2 * j + 1)) for j in range(k + 1)))
    out.write('};\n\n}  // namespace kr::blackc\n')


if __name__ == '__main__':
    main()
