#!/usr/bin/env python3
"""Generates the set 2 and set 3 closed-form Greek kernels (35 Taylor coefficients of the
Black-Scholes value in S, sigma, r, T up to total degree 3) as straight-line code.

Each building block of the value is a truncated series over the 35 monomials; only the
coefficients in a series' support (those not zero by construction) are formed. Products take
their terms U_a * W_(m-a) for a <= m in plane order of a, the first as a plain product and each
further one by fma; a composition g(X) takes c1 h_m, c2 (h^2)_m, c3 (h^3)_m in that order. Set 3
runs the same terms with the mixed-precision rules (double-double where the coefficient is one).

The series both sets form in double (w = 1/v, A, d1 = A w and E = exp(-r T)) are written once,
as inline functions of bs_series.h, and each kernel calls them.

Run: python3 tools/greeks_bs_gen.py engine/greeks
writes bs_series.h, bs_set2.cpp and bs_set3.cpp into that folder.
"""
import os
import sys


# ---- monomials -------------------------------------------------------------------------------

def plane_order():
    """The 35 exponent tuples (e_S, e_sigma, e_r, e_T) of degree 0..3 in plane order."""
    out = []
    for d in range(4):
        for k in range(d + 1):
            s = d - k
            out.append((s, k, 0, 0))
            if k >= 1:
                out += [(s, k - 1, 1, 0), (s, k - 1, 0, 1)]
            if k >= 2:
                out += [(s, k - 2, 2, 0), (s, k - 2, 1, 1), (s, k - 2, 0, 2)]
            if k == 3:
                out += [(0, 0, 3, 0), (0, 0, 2, 1), (0, 0, 1, 2), (0, 0, 0, 3)]
    assert out == sorted(out, key=lambda m: (sum(m), [-e for e in m]))
    return out


MONOS = plane_order()
IDX = {m: i for i, m in enumerate(MONOS)}
ONE = (0, 0, 0, 0)


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def le(a, b):
    return all(x <= y for x, y in zip(a, b))


def deg(m):
    return sum(m)


def mname(m):
    if m == ONE:
        return '1'
    parts = []
    for e, v in zip(m, ('S', 'sig', 'r', 'T')):
        if e:
            parts.append(v + (str(e) if e > 1 else ''))
    return '*'.join(parts)


def M(*names):
    e = [0, 0, 0, 0]
    for nm in names:
        e['S s r T'.split().index(nm)] += 1
    return tuple(e)


# Supports of the series written down coefficient by coefficient.
SUPP_V = [ONE, M('s'), M('T'), M('s', 'T'), M('T', 'T'), M('s', 'T', 'T'), M('T', 'T', 'T')]
SUPP_A = [ONE, M('S'), M('S', 'S'), M('S', 'S', 'S'), M('s'), M('r'), M('T'), M('s', 's'), M('s', 'T'),
          M('r', 'T'), M('s', 's', 'T')]
SUPP_U = [M('r'), M('T'), M('r', 'T')]


def product_terms(U, W):
    """{m: [a, ...]} for the product U*W: a in supp U, m - a in supp W, a in plane order."""
    res = {}
    for m in MONOS:
        t = [a for a in MONOS if le(a, m) and a in U and sub(m, a) in W]
        if t:
            res[m] = t
    return res


# ---- code emission ---------------------------------------------------------------------------

class Emitter:
    """Collects the kernel's statements. While `stage` is set, the statements of a series
    coefficient go to the bucket (monomial, stage) and flush() writes the buckets monomial by
    monomial, so each coefficient is formed right before its first use and short-lived values
    stay in registers."""

    def __init__(self):
        self.lines = []
        self.memo = {}   # identical operations on identical operands give identical bits: reuse
        self.fma = 0     # fused multiply-adds per lane, for the header comment
        self.stage = None
        self.buckets = {}

    def line(self, s='', m=None):
        s = '  ' + s if s else ''
        if self.stage is not None and m is not None:
            self.buckets.setdefault((IDX[m], self.stage), []).append(s)
        else:
            self.lines.append(s)

    def flush(self):
        for key in sorted(self.buckets):
            self.lines += self.buckets[key]
        self.buckets = {}
        self.stage = None

    def comment(self, s):
        self.line('// ' + s)


# Double-precision series (set 2, and the double parts of set 3). A series is {m: variable}.

# Coefficients that are the constants +1 or -1.
UNIT = {'A_13': 1, 'u_13': -1}

def d_product(em, U, W, name):
    res = {}
    for m, terms in product_terms(U, W).items():
        key = ('dprod', tuple((U[a], W[sub(m, a)]) for a in terms))
        if key in em.memo:
            res[m] = em.memo[key]
            continue
        var = '%s_%d' % (name, IDX[m])
        a0 = terms[0]
        em.line('V %s = %s * %s;  // %s' % (var, U[a0], W[sub(m, a0)], mname(m)), m)
        for a in terms[1:]:
            x, y = U[a], W[sub(m, a)]
            # fma(+-1, y, sum) is the correctly rounded sum +- y: the same bits as one addition
            if UNIT.get(x) or UNIT.get(y):
                em.line('%s = %s %s %s;' % (var, var, '+' if UNIT.get(x, 1) * UNIT.get(y, 1) > 0 else '-',
                                            y if UNIT.get(x) else x), m)
            else:
                em.line('%s = fma(%s, %s, %s);' % (var, x, y, var), m)
                em.fma += 1
        em.memo[key] = var
        res[m] = var
    return res


def set_stage(em, stage, k):
    if stage is not None:
        em.stage = stage + k


def d_compose(em, X, name, c, stage=None):
    """g(X) with the Taylor coefficients c = [c0, c1, c2, c3] of g at X's constant."""
    H = {m: X[m] for m in X if m != ONE}
    set_stage(em, stage, 0)
    H2 = d_product(em, H, H, name + 'h2')
    set_stage(em, stage, 1)
    H3 = d_product(em, H2, H, name + 'h3')
    set_stage(em, stage, 2)
    res = {ONE: c[0]}
    for m in MONOS[1:]:
        terms = [(c[k], P[m]) for k, P in ((1, H), (2, H2), (3, H3)) if m in P]
        if not terms:
            continue
        var = '%s_%d' % (name, IDX[m])
        em.line('V %s = %s * %s;  // %s' % (var, terms[0][0], terms[0][1], mname(m)), m)
        for ck, pm in terms[1:]:
            em.line('%s = fma(%s, %s, %s);' % (var, ck, pm, var), m)
            em.fma += 1
        res[m] = var
    return res


def emit_w_A_d1(em, v):
    """The series w = 1/v, A = ln(S/K) + mu T and d1 = A w, in double."""
    em.comment('w = 1/v: the composition of 1/x with v')
    w = d_compose(em, v, 'w', ['w', 'nw2', 'w3', 'nw4'])
    em.comment('A = ln(S/K) + (r + sigma^2/2) T')
    A = {ONE: 'A'}
    coef = [(M('S'), 'invS'), (M('S', 'S'), 'invS2 * V(-0.5)'), (M('S', 'S', 'S'), '(invS2 * invS) * V(0.3333333333333333)'),
            (M('s'), '(V(0.5) * (sig + sig)) * t'), (M('r'), 't'), (M('T'), 'mu'), (M('s', 's'), 'V(0.5) * t'),
            (M('s', 'T'), 'V(0.5) * (sig + sig)'), (M('r', 'T'), 'V(1.0)'), (M('s', 's', 'T'), 'V(0.5)')]
    for m, e in coef:
        var = 'A_%d' % IDX[m]
        # the unit coefficient enters the products as an addition
        em.line('%sconst V %s = %s;  // %s' % ('[[maybe_unused]] ' if var in UNIT else '', var, e, mname(m)))
        A[m] = var
    assert sorted(A) == sorted(SUPP_A)
    em.comment('d1 = A w')
    d1 = d_product(em, A, w, 'd1')
    assert len(d1) == 26
    return d1


def emit_E(em):
    em.comment('E = exp(-r T): the composition of exp with u = -r T without its constant')
    em.line('const V u_3 = -t;  // r')
    em.line('const V u_4 = -rr;  // T')
    em.line('const V u_13 = V(-1.0);  // r*T')
    u = {M('r'): 'u_3', M('T'): 'u_4', M('r', 'T'): 'u_13'}
    em.line('const V disc = bs_exp(-(t * rr));')
    em.line('const V Ec2 = V(0.5) * disc;')
    em.line('const V Ec3 = disc * V(0.16666666666666666);')
    E = d_compose(em, {ONE: 'disc', **u}, 'E', ['disc', 'disc', 'Ec2', 'Ec3'])
    assert len(E) == 10
    return E


def emit_n_consts(em, x, pre):
    em.line('const V %sc1 = bs_norm_pdf(%s);' % (pre, x))
    em.line('const V %sc0 = bs_norm_cdf(%s, %sc1);' % (pre, x, pre))
    em.line('const V %sc2 = (%s * %sc1) * V(-0.5);' % (pre, x, pre))
    em.line('const V %sc3 = ((%s * %s + V(-1.0)) * %sc1) * V(0.16666666666666666);' % (pre, x, x, pre))


# ---- the series shared by sets 2 and 3 -----------------------------------------------------

SERIES_HEAD = '''// Generated by tools/greeks_bs_gen.py from the support lists; do not edit.
//
// The series sets 2 and 3 both form in double: w = 1/v, A = ln(S/K) + (r + sigma^2/2) T and
// d1 = A w from the coefficients v_m of v = sigma sqrt(T) on its support (set 3 passes the high
// parts of its double-double ones), and E = exp(-r T). Each kernel calls them once per block.
#pragma once

#include "greeks/bs_lanes.h"

namespace kr::KR_NS::bs {
'''

SERIES_TAIL = '''
}  // namespace kr::KR_NS::bs
'''


def wrap_list(prefix, items, suffix, indent):
    """prefix + the comma-separated items + suffix, broken before 110 columns."""
    lines, cur = [], prefix
    for k, it in enumerate(items):
        piece = it + (', ' if k + 1 < len(items) else suffix)
        if len(cur) + len(piece.rstrip()) > 110:
            lines.append(cur.rstrip())
            cur = indent + piece
        else:
            cur += piece
    lines.append(cur)
    return lines


def series_function(struct, fn, params, em, result):
    """A struct of the series' coefficients (in plane order) and the inline function that forms
    them from params with the statements collected in em."""
    members = [result[m] for m in MONOS if m in result]
    assert len(set(members)) == len(members)
    out = ['', 'struct %s {' % struct]
    out += wrap_list('  V ', members, ';', '    ')
    out.append('};')
    out += wrap_list('[[gnu::always_inline]] inline %s %s(' % (struct, fn), ['V ' + p for p in params], ') {',
                     ' ' * (len(struct) + len(fn) + 32))
    out += em.lines
    out += wrap_list('  return {', members, '};', '          ')
    out.append('}')
    return out, members


# The coefficients of v on its support as the parameters of d1_series.
V_PARAMS = ['v_%d' % IDX[m] for m in SUPP_V[1:]]
D1_PARAMS = ['s', 'k', 'sig', 'rr', 't', 'w'] + V_PARAMS


def gen_series():
    """The text of bs_series.h, the members of D1Series and ESeries, and the fused multiply-adds
    per lane of the two functions together."""
    em = Emitter()
    for s in ['const V w2 = w * w;', 'const V w3 = w2 * w;', 'const V w4 = w * w3;', 'const V nw2 = -w2;',
              'const V nw4 = -w4;', 'const V invS = (V(1.0) / k) / (s / k);', 'const V invS2 = invS * invS;',
              'const V mu = (sig * sig) * V(0.5) + rr;', 'const V A = bs_log(s / k) + mu * t;']:
        em.line(s)
    v = {ONE: 'v'}
    v.update({m: 'v_%d' % IDX[m] for m in SUPP_V[1:]})
    d1 = emit_w_A_d1(em, v)
    d1_lines, d1_members = series_function('D1Series', 'd1_series', D1_PARAMS, em, d1)
    ee = Emitter()
    E = emit_E(ee)
    e_lines, e_members = series_function('ESeries', 'e_series', ['t', 'rr'], ee, E)
    text = SERIES_HEAD + '\n'.join(d1_lines + e_lines) + '\n' + SERIES_TAIL
    return text, d1_members, e_members, em.fma + ee.fma


SERIES = gen_series()


def call_d1(em, vargs):
    em.comment('w = 1/v, A = ln(S/K) + (r + sigma^2/2) T and d1 = A w (bs_series.h)')
    for s in wrap_list('const auto [', SERIES[1], '] =', ' ' * 12):
        em.line(s)
    for s in wrap_list('    d1_series(', ['s', 'k', 'sig', 'rr', 't', 'w'] + vargs, ');', '              '):
        em.line(s)
    return {m: 'd1_%d' % IDX[m] for m in MONOS if 'd1_%d' % IDX[m] in SERIES[1]}


def call_E(em):
    em.comment('E = exp(-r T) (bs_series.h)')
    for s in wrap_list('const auto [', SERIES[2], '] = e_series(t, rr);', ' ' * 12):
        em.line(s)
    E = {ONE: 'disc'}
    E.update({m: 'E_%d' % IDX[m] for m in MONOS if 'E_%d' % IDX[m] in SERIES[2]})
    assert len(E) == len(SERIES[2])
    return E


HEAD = '''// Generated by tools/greeks_bs_gen.py from the support lists; do not edit.
//
%s
#include "greeks/bs_kernels.h"
#include "greeks/%s"
#include "greeks/bs_series.h"

namespace kr::KR_NS {

using namespace bs;

void %s(KR_BS_KERNEL_ARGS) {
  const Block b(n, first);
  const V s = b.load(S), sig = b.load(sigma), rr = b.load(r), t = b.load(T), k = b.load(K);
  const V om = b.omega(is_call);
'''

TAIL = '''}

}  // namespace kr::KR_NS
'''


def gen_set2():
    em = Emitter()
    em.comment('scalars')
    for s in ['const V sqrtT = sqrt(t);', 'const V invT = V(1.0) / t;', 'const V sT = sqrtT * invT;',
              'const V v = sqrtT * sig;', 'const V w = V(1.0) / v;']:
        em.line(s)
    em.fma += SERIES[3]
    em.comment('v = sigma sqrt(T)')
    vdef = [(ONE, 'v'), (M('s'), 'sqrtT'), (M('T'), '(V(0.5) * sT) * sig'), (M('s', 'T'), 'V(0.5) * sT'),
            (M('T', 'T'), '(V(-0.125) * (sT * invT)) * sig'), (M('s', 'T', 'T'), 'V(-0.125) * (sT * invT)'),
            (M('T', 'T', 'T'), '((invT * (sT * invT)) * V(0.0625)) * sig')]
    v = {}
    for m, e in vdef:
        if m == ONE:
            v[m] = 'v'
            continue
        var = 'v_%d' % IDX[m]
        em.line('const V %s = %s;  // %s' % (var, e, mname(m)))
        v[m] = var
    assert sorted(v) == sorted(SUPP_V)
    d1 = call_d1(em, [v[m] for m in SUPP_V[1:]])
    em.comment('signed arguments: x2 = omega (d1 - v) differs from x1 = omega d1 only on the support of v')
    x1, x2 = {}, {}
    for m in MONOS:
        if m not in d1:
            continue
        var = 'x1_%d' % IDX[m]
        em.line('const V %s = %s * om;' % (var, d1[m]))
        x1[m] = var
        if m in v:
            var2 = 'x2_%d' % IDX[m]
            em.line('const V %s = (%s - %s) * om;' % (var2, d1[m], v[m]))
            x2[m] = var2
        else:
            x2[m] = var
    em.comment('composition constants of N at x1 and x2')
    emit_n_consts(em, 'x1_0', 'p')
    emit_n_consts(em, 'x2_0', 'n')
    E = call_E(em)
    em.comment('per monomial: P = N(x1), N(x2), Q = E N(x2) and the plane V = omega (S P - K Q)')
    P = d_compose(em, x1, 'P', ['pc0', 'pc1', 'pc2', 'pc3'], stage=0)
    N2 = d_compose(em, x2, 'N', ['nc0', 'nc1', 'nc2', 'nc3'], stage=3)
    assert len(P) == 35 and len(N2) == 35
    em.stage = 6
    Q = d_product(em, E, N2, 'Q')
    assert len(Q) == 35
    em.stage = 7
    for m in MONOS:
        sside = '%s * s' % P[m]
        if m[0] >= 1:
            sside = '(%s + %s)' % (sside, P[sub(m, M('S'))])
        em.line('b.store(out, %d, (%s - %s * k) * om);  // %s' % (IDX[m], sside, Q[m], mname(m)), m)
    em.flush()
    doc = ('// Set 2: all 35 Taylor coefficients of degree 0 to 3 of the Black-Scholes value in (S, sigma, r, T)\n'
           '// by truncated series arithmetic over the supports; %d fused multiply-adds per lane.' % em.fma)
    return HEAD % (doc, 'bs_lanes.h', 'bs_greeks_set2') + '\n'.join(em.lines) + '\n' + TAIL, em.fma


# ---- set 3: mixed precision ------------------------------------------------------------------
# A coefficient is (variable, kind) with kind 'd' (a double) or 'dd' (a double-double).

FMA_COST = {'two_prod': 1, 'mul_dd_d': 2, 'mul_dd_dd': 3}


def term(em, x, y):
    """The product term of two coefficients: TwoProd, a double-double times a double, or the
    double-double product with the first factor first."""
    (a, ka), (b, kb) = x, y
    if ka == 'd' and kb == 'd':
        em.fma += FMA_COST['two_prod']
        return 'two_prod(%s, %s)' % (a, b)
    if ka == 'dd' and kb == 'dd':
        em.fma += FMA_COST['mul_dd_dd']
        return 'mul(%s, %s)' % (a, b)
    em.fma += FMA_COST['mul_dd_d']
    return 'mul(%s, %s)' % ((a, b) if ka == 'dd' else (b, a))


def dd_sum(terms):
    if len(terms) == 1:
        return 'renorm(%s)' % terms[0]
    return 'DDSum(%s)%s.done()' % (terms[0], ''.join('.add(%s)' % t for t in terms[1:]))


def dd_product(em, U, W, name):
    """A series product with every coefficient a double-double sum of its terms."""
    res = {}
    for m, ts in product_terms(U, W).items():
        key = ('ddprod', tuple((U[a], W[sub(m, a)]) for a in ts))
        if key in em.memo:
            res[m] = em.memo[key]
            continue
        var = '%s_%d' % (name, IDX[m])
        terms = [term(em, U[a], W[sub(m, a)]) for a in ts]
        em.line('const DD %s = %s;  // %s' % (var, dd_sum(terms), mname(m)), m)
        em.memo[key] = (var, 'dd')
        res[m] = (var, 'dd')
    return res


def hi(x):
    var, kind = x
    return var + '.hi' if kind == 'dd' else var


def dd_compose_n(em, X, name, pre, stage):
    """N(X) in mixed precision: constant c0 (double), degree 1 c1.hi h_m.hi (double), degrees 2
    and 3 the double-double sums of c1 h_m, c2 (h^2)_m, c3 (h^3)_m."""
    H = {m: X[m] for m in X if m != ONE}
    set_stage(em, stage, 0)
    H2 = dd_product(em, H, H, name + 'h2')
    set_stage(em, stage, 1)
    H3 = dd_product(em, H2, H, name + 'h3')
    set_stage(em, stage, 2)
    res = {ONE: (pre + 'c0', 'd')}
    c = [None, (pre + 'c1', 'dd'), (pre + 'c2', 'dd'), (pre + 'c3', 'dd')]
    for m in MONOS[1:]:
        var = '%s_%d' % (name, IDX[m])
        if deg(m) == 1:
            em.line('const V %s = %sc1.hi * %s;  // %s' % (var, pre, hi(H[m]), mname(m)), m)
            res[m] = (var, 'd')
            continue
        terms = [term(em, c[k], P[m]) for k, P in ((1, H), (2, H2), (3, H3)) if m in P]
        em.line('const DD %s = %s;  // %s' % (var, dd_sum(terms), mname(m)), m)
        res[m] = (var, 'dd')
    return res


DENSITY_FMAS = 14  # norm_pdf_dd: reduction 1, polynomial 5, square of rho 2, table product 3, 1/sqrt(2 pi) 3


def emit_n_consts_dd(em, pre, xhi, xlo):
    """c0..c3 of N at x = xhi (+ xlo): c0 = N(xhi) in double, c1 the double-double density,
    c2 = -x c1 / 2, c3 = (x^2 - 1) c1 / 6."""
    em.line('const V %sc0 = bs_norm_cdf(%s, bs_norm_pdf(%s));' % (pre, xhi, xhi))
    em.line('const V %sp = %s * %s;' % (pre, xhi, xhi))
    em.line('const V %se0 = fma(%s, %s, -%sp);' % (pre, xhi, xhi, pre))
    em.fma += 1
    if xlo is None:
        em.line('const DD %sc1 = norm_pdf_dd(%sp, %se0);' % (pre, pre, pre))
        em.line('const DD %sc2 = neg(scale(renorm(mul(%sc1, %s)), V(0.5)));' % (pre, pre, xhi))
        em.fma += DENSITY_FMAS + FMA_COST['mul_dd_d']
        em.line('const DD %sxs = two_sum(V(-1.0), %sp);' % (pre, pre))
        em.line('const DD %sxm1 = fast_two_sum(%sxs.hi, %sxs.lo + %se0);  // x^2 - 1' % (pre, pre, pre, pre))
        xdd = 'dd(%s)' % xhi
    else:
        em.line('const DD %sc1 = norm_pdf_dd(%sp, fma(%s + %s, %s, %se0));' % (pre, pre, xhi, xhi, xlo, pre))
        xdd = 'DD{%s, %s}' % (xhi, xlo)
        em.line('const DD %sc2 = neg(scale(renorm(mul(%s, %sc1)), V(0.5)));' % (pre, xdd, pre))
        em.fma += 1 + DENSITY_FMAS + FMA_COST['mul_dd_dd']
        em.line('const V %se1 = fma(%s, %s, fma(%s, %s, %se0));' % (pre, xhi, xlo, xhi, xlo, pre))
        em.fma += 2
        em.line('const DD %sxs = two_sum(V(-1.0), %sp);' % (pre, pre))
        em.line('const DD %sxm1 = fast_two_sum(%sxs.hi, %sxs.lo + %se1);  // x^2 - 1' % (pre, pre, pre, pre))
    em.line('const DD %sc3 = renorm(mul(DD{V(ddc::kSixthHi), V(ddc::kSixthLo)}, renorm(mul(%sxm1, %sc1))));'
            % (pre, pre, pre))
    em.fma += 2 * FMA_COST['mul_dd_dd']


def gen_set3():
    em = Emitter()
    em.comment('scalars: sqrt(T) and 1/T refined to double-doubles')
    for s in ['const V sq0 = sqrt(t);',
              'const DD sqrtT = fast_two_sum(sq0, fma(-sq0, sq0, t) / (sq0 + sq0));',
              'const V iv0 = V(1.0) / t;',
              'const DD invT = fast_two_sum(iv0, fma(t, -iv0, V(1.0)) / t);',
              'const DD sT = renorm(mul(sqrtT, invT));',
              'const DD vd = renorm(mul(sqrtT, sig));',
              'const V w = V(1.0) / (vd.hi + vd.lo);']:
        em.line(s)
    em.fma += 2 + 3 + 2 + SERIES[3]
    em.comment('v = sigma sqrt(T): the sqrt(T) coefficients in double-double, the sigma multiples in double')
    for s in ['const DD v_11 = scale(sT, V(0.5));  // sig*T',
              'const DD sTi = renorm(mul(sT, invT));',
              'const DD v_30 = scale(sTi, V(-0.125));  // sig*T2',
              'const V v_4 = v_11.hi * sig;  // T',
              'const V v_14 = v_30.hi * sig;  // T2',
              'const V v_34 = scale(renorm(mul(invT, sTi)), V(0.0625)).hi * sig;  // T3']:
        em.line(s)
    em.fma += 3 + 3
    v = {ONE: ('vd', 'dd'), M('s'): ('sqrtT', 'dd'), M('s', 'T'): ('v_11', 'dd'), M('s', 'T', 'T'): ('v_30', 'dd'),
         M('T'): ('v_4', 'd'), M('T', 'T'): ('v_14', 'd'), M('T', 'T', 'T'): ('v_34', 'd')}
    assert sorted(v) == sorted(SUPP_V)
    vhi = {m: hi(x) for m, x in v.items()}
    d1 = call_d1(em, [vhi[m] for m in SUPP_V[1:]])
    em.comment('signed arguments: x2 = omega (d1 - v) in double-double on the support of v')
    x1, x2 = {}, {}
    for m in MONOS:
        if m not in d1:
            continue
        var = 'x1_%d' % IDX[m]
        em.line('const V %s = %s * om;' % (var, d1[m]))
        x1[m] = (var, 'd')
        if m in v:
            var2 = 'x2_%d' % IDX[m]
            vv, kind = v[m]
            vdd = vv if kind == 'dd' else 'dd(%s)' % vv
            em.line('const DD %s = scale(sub(dd(%s), %s), om);' % (var2, d1[m], vdd))
            x2[m] = (var2, 'dd')
        else:
            x2[m] = x1[m]
    em.comment('composition constants of N at x1 and x2')
    emit_n_consts_dd(em, 'p', 'x1_0', None)
    emit_n_consts_dd(em, 'n', 'x2_0.hi', 'x2_0.lo')
    E = call_E(em)
    em.comment('per monomial: P = N(x1), N(x2), Q = E N(x2) (double-double from degree 2) and the plane')
    P = dd_compose_n(em, x1, 'P', 'p', 0)
    N2 = dd_compose_n(em, x2, 'N', 'n', 3)
    em.stage = 6
    Q = {}
    for m, ts in product_terms(E, N2).items():
        var = 'Q_%d' % IDX[m]
        if deg(m) <= 1:
            a0 = ts[0]
            em.line('V %s = %s * %s;  // %s' % (var, E[a0], N2[sub(m, a0)][0], mname(m)), m)
            for a in ts[1:]:
                em.line('%s = fma(%s, %s, %s);' % (var, E[a], N2[sub(m, a)][0], var), m)
                em.fma += 1
            Q[m] = (var, 'd')
        else:
            terms = [term(em, N2[sub(m, a)], (E[a], 'd')) for a in ts]
            em.line('const DD %s = %s;  // %s' % (var, dd_sum(terms), mname(m)), m)
            Q[m] = (var, 'dd')
    assert len(Q) == 35
    em.stage = 7
    for m in MONOS:
        pm, qm = P[m], Q[m]
        if deg(m) <= 1:
            sside = '%s * s' % pm[0]
            if m[0] >= 1:
                sside = '(%s + %s)' % (sside, P[ONE][0])
            em.line('b.store(out, %d, (%s - %s * k) * om);  // %s' % (IDX[m], sside, qm[0], mname(m)), m)
            continue
        terms = ['mul(%s, s)' % pm[0]]
        em.fma += FMA_COST['mul_dd_d']
        if m[0] >= 1:
            pp = P[sub(m, M('S'))]
            terms.append(pp[0] if pp[1] == 'dd' else 'dd(%s)' % pp[0])
        em.line('{  // %s' % mname(m), m)
        em.line('  const DD d = sub(%s, renorm(mul(%s, k)));' % (dd_sum(terms), qm[0]), m)
        em.fma += FMA_COST['mul_dd_d']
        em.line('  b.store(out, %d, om * d.hi + om * d.lo);' % IDX[m], m)
        em.line('}', m)
    em.flush()
    doc = ('// Set 3: the 35 coefficients of set 2 in mixed precision: the same series, supports and terms,\n'
           '// with sqrt(T), 1/T, the sqrt(T) coefficients of v, x2 on the support of v, the composition\n'
           '// constants, the powers of h and the coefficients of degree 2 and 3 in double-double;\n'
           '// %d fused multiply-adds per lane.' % em.fma)
    return HEAD % (doc, 'bs_dd.h', 'bs_greeks_set3') + '\n'.join(em.lines) + '\n' + TAIL, em.fma


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'engine', 'greeks')
    with open(os.path.join(folder, 'bs_series.h'), 'w') as f:
        f.write(SERIES[0])
    for fname, (text, nfma) in (('bs_set2.cpp', gen_set2()), ('bs_set3.cpp', gen_set3())):
        with open(os.path.join(folder, fname), 'w') as f:
            f.write(text)
        print('%s: %d fused multiply-adds per lane' % (fname, nfma))


if __name__ == '__main__':
    main()
