// The ALO boundary over lanes: European pieces, first guess, the fixed-point map with its
// Jacobian, the per-lane LU solve, and the two stages of the boundary solve.
#include <new>
#include <type_traits>

#include "american/alo_kernel.h"
#include "runtime/tls.h"

namespace kr::KR_NS {

// Black-Scholes value of a European put and its derivatives, lane by lane. tau and sigma must be
// positive, because v = sigma sqrt(tau) is a divisor.
put_parts european_put_parts(const alo_put& p, Vd S, Vd tau) {
  const Vd st = sqrt(tau);
  const Vd v = st * p.sigma;
  const Vd d1 = (alo_log(S / p.K) + tau * (p.r - p.q)) / v + Vd(0.5) * v;
  const Vd d2 = d1 - v;
  const Vd phi1 = alo_pdf(d1), phi2 = alo_pdf(d2);
  const Vd t1 = alo_tail(d1, phi1), t2 = alo_tail(d2, phi2);
  // The tail is used directly for positive d and as its complement otherwise, which gives the
  // put's probabilities N(-d1) and N(-d2).
  const Vd P1 = select(-d1 < Vd(0.0), t1, Vd(1.0) - t1);
  const Vd P2 = select(-d2 < Vd(0.0), t2, Vd(1.0) - t2);
  const Vd b = alo_disc(p.r * tau), a = alo_disc(p.q * tau);
  put_parts o;
  o.V = ((S * a) * P1 - (p.K * b) * P2) * Vd(-1.0);
  o.Delta = (P1 * a) * Vd(-1.0);
  // The derivative is in time to expiry, not calendar time, so the volatility term enters with a
  // plus sign.
  o.ThetaTau = (((p.r * p.K) * b) * P2 - ((p.q * S) * a) * P1) * Vd(-1.0) + (((S * a) * phi1) * p.sigma) / (st + st);
  o.G = (a * phi1) / v;
  return o;
}

// Guesses the exercise boundary at time to expiry tau: a closed-form start built from the limit at
// expiry and the perpetual boundary, then `steps` corrections. r tau must not be zero, since h = 1
// - exp(-r tau) is a divisor.
Vd alo_first_guess(const alo_put& p, Vd tau, int32_t steps) {
  const Vd r = p.r, q = p.q, s = p.sigma, K = p.K;
  const Vd ss = s * s;
  const Vd beta = ((r - q) + (r - q)) / ss;
  const Vd alpha = (r + r) / ss;
  const Vd omega = beta - Vd(1.0);
  const Vd h = Vd(1.0) - alo_disc(r * tau);
  const Vd h2 = h * h;
  const Vd w = sqrt((alpha * Vd(4.0)) / h + omega * omega);
  const Vd lam = (-w - omega) * Vd(0.5);
  const Vd lamp = alpha / (w * h2);
  const Vd lamInf = (-sqrt(omega * omega + alpha * Vd(4.0)) - omega) * Vd(0.5);
  // Boundary of the perpetual put; lamInf is lam with h = 1 and is negative for r > 0, so Sinf
  // lies between 0 and K.
  const Vd Sinf = (K * lamInf) / (lamInf - Vd(1.0));
  // The boundary's limit at expiry: K, or r K / q when q exceeds r. With r = 0.02, q = 0.04 and K
  // = 100 it is 50.
  const Vd X = select(r < q, (r * K) / q, K);
  const Vd st = sqrt(tau);
  const Vd g = (((r - q) * tau - (s + s) * st) * X) / (X - Sinf);
  Vd S = alo_exp(g) * (X - Sinf) + Sinf;
  const Vd den2 = (lam + lam) + omega;
  for (int32_t it = 0; it < steps; ++it) {
    const put_parts e = european_put_parts(p, S, tau);
    // Exercise value minus European value, the premium for early exercise at S.
    const Vd A = -(S - K) - e.V;
    const Vd c = lam - (e.ThetaTau / ((r * (Vd(1.0) - h)) * A) + Vd(1.0) / h + lamp / den2) *
                           (((Vd(1.0) - h) * alpha) / den2);
    // r - r is 0 for finite r, so this is -1 - Delta, the derivative of A in S.
    const Vd Dv = -((r - r) + Vd(1.0)) - e.Delta;
    Vd Sn = S - (A * c - Dv * S) / ((c - Vd(1.0)) * Dv + e.G * S);
    // Guards against overshooting: a step below half of S lands on 0.75 S, and one beyond X on the
    // midpoint of S and X. From S = 80 with X = 100, a step to 30 becomes 60 and a step to 110
    // becomes 90.
    Sn = select(Sn < Vd(0.5) * S, (Vd(0.5) * S + S) * Vd(0.5), Sn);
    Sn = select(Sn > X, (S + X) * Vd(0.5), Sn);
    S = Sn;
  }
  return S;
}

namespace {

inline constexpr int kAloMaxPoints = 64;  // l of the largest level

// What the plain map of one option (in lanes) computes from the record and the tables alone,
// the same in every sweep: per node and per quadrature point, each formed exactly as the map
// forms it, so the cached sweep gives the map's bits.
struct sweep_cache {
  // The record and tables it was filled for: T, sqrt(T), r', q', sigma per lane (bits), the
  // level's interpolation table and the form.
  Vd tag[5];
  const double* tag_table = nullptr;
  // No real table has n = -1, so a new cache cannot match and is filled on first use.
  int32_t tag_n = -1, tag_l = -1;
  bool tag_dist = false;
  Vd v[kAloMaxNodes + 1], iv[kAloMaxNodes + 1], hv[kAloMaxNodes + 1], dtau[kAloMaxNodes + 1];
  Vd Er[kAloMaxNodes + 1], Eq[kAloMaxNodes + 1];
  Vd nN[kAloMaxNodes + 1], nD[kAloMaxNodes + 1];  // distribution: r'tau, q'tau; density: r'(sqrt(tau)/sigma), sqrt(tau)/sigma
  Vd tau[kAloMaxNodes + 1];
  // Point k of node i at (i - 1) l + k.
  Vd dt[kAloMaxNodes * kAloMaxPoints], vk[kAloMaxNodes * kAloMaxPoints], hvk[kAloMaxNodes * kAloMaxPoints];
  Vd cA[kAloMaxNodes * kAloMaxPoints], cI[kAloMaxNodes * kAloMaxPoints], cA2[kAloMaxNodes * kAloMaxPoints];
  // The discount factors themselves and 1/v_k, for the Jacobian and the jet passes.
  Vd Erk[kAloMaxNodes * kAloMaxPoints], Eqk[kAloMaxNodes * kAloMaxPoints], ivk[kAloMaxNodes * kAloMaxPoints];
};

// The calling thread's cache (made once per thread and build), or null when it cannot be made
// (the sweeps then run uncached).
sweep_cache* thread_sweep_cache() noexcept {
  // The slot number is shared by all threads, while the block it indexes belongs to the calling
  // thread, so the cache needs no lock.
  static const int32_t slot = tls_slot_new();
  TlsSlot& s = tls_block(true)[slot];
  if (s.data == nullptr) {
    s.data = new (std::nothrow) sweep_cache;
    // The deleter is set just for a successful allocation. After a failure data stays null, and
    // the next call tries again.
    if (s.data != nullptr) s.dtor = [](void* p) { delete static_cast<sweep_cache*>(p); };
  }
  return static_cast<sweep_cache*>(s.data);
}

// Each expression must keep the operations and their order in alo_map_node. An algebraically equal
// rewrite can round differently, and cached and uncached sweeps would then disagree in their last
// bits.
void fill_sweep_cache(const alo_scheme_tables& tb, const alo_put& P, bool distribution, sweep_cache& C) {
  const int l = tb.l;
  const Vd drift = P.r - P.q;
  for (int i = 1; i <= tb.n; ++i) {
    const Vd tau = P.T * Vd(tb.tau_frac[i]);
    const Vd sq = P.sqrtT * Vd(tb.sqrt_frac[i]);
    const Vd v = P.sigma * sq;
    C.tau[i] = tau;
    C.v[i] = v;
    C.iv[i] = u_recip(v);
    C.hv[i] = v * Vd(0.5);
    C.dtau[i] = drift * tau;
    C.Er[i] = u_disc(P.r * tau);
    C.Eq[i] = u_disc(P.q * tau);
    Vd sts(0.0);
    if (!distribution) sts = u_div(sq, P.sigma);
    // The form decides what these two hold, which is why the form is part of the cache's key.
    C.nN[i] = distribution ? P.r * tau : P.r * sts;
    C.nD[i] = distribution ? P.q * tau : sts;
    const size_t o = static_cast<size_t>(i - 1) * l;
    for (int k = 0; k < l; ++k) {
      const Vd t = tau * Vd(tb.gap2[k]);
      const Vd vk = P.sigma * (sq * Vd(tb.gap[k]));
      C.dt[o + k] = drift * t;
      C.vk[o + k] = vk;
      C.hvk[o + k] = vk * Vd(0.5);
      const Vd Erk = u_disc(P.r * t);
      const Vd Eqk = u_disc(P.q * t);
      const Vd wk(tb.qweight[k]);
      // The two table values are multiplied as scalars first, as in the map; multiplying them into
      // the discount factor one at a time could round differently.
      const Vd gwk(tb.gap[k] * tb.qweight[k]);
      C.cA[o + k] = Eqk * gwk;
      C.cI[o + k] = distribution ? Erk * gwk : Erk * wk;
      C.cA2[o + k] = Eqk * wk;
      C.Erk[o + k] = Erk;
      C.Eqk[o + k] = Eqk;
      C.ivk[o + k] = Vd(1.0) / vk;
    }
  }
}

// Compares bits, not values: a NaN lane matches itself and does not force a refill on each lookup,
// while -0.0 and 0.0 count as different.
inline bool same_bits(Vd a, Vd b) { return all(as_int(a) == as_int(b)); }

// The thread's cache filled for this record, tables and form (filled here unless it already
// is), or null when the cache cannot be made or the tables are larger than it.
const sweep_cache* sweep_cache_for(const alo_scheme_tables& tb, const alo_put& P, bool distribution) noexcept {
  // The multiple of 4 is needed by cached_map_node, which takes the points in groups of four and
  // would run past the last one otherwise.
  if (tb.l > kAloMaxPoints || tb.l % 4 != 0 || tb.n > kAloMaxNodes) return nullptr;
  sweep_cache* C = thread_sweep_cache();
  if (!C) return nullptr;
  const Vd key[5] = {P.T, P.sqrtT, P.r, P.q, P.sigma};
  // The table is recognised by its address, so its contents must not change while a cache refers
  // to it.
  bool same = C->tag_table == tb.qinterp && C->tag_n == tb.n && C->tag_l == tb.l && C->tag_dist == distribution;
  for (int t = 0; t < 5 && same; ++t) same = same_bits(C->tag[t], key[t]);
  if (!same) {
    // Refills in place, so a pointer from an earlier call then describes the new record. Use the
    // result before asking for another record on the same thread.
    fill_sweep_cache(tb, P, distribution, *C);
    for (int t = 0; t < 5; ++t) C->tag[t] = key[t];
    C->tag_table = tb.qinterp;
    C->tag_n = tb.n;
    C->tag_l = tb.l;
    C->tag_dist = distribution;
  }
  return C;
}

// The map's constants from the cache: discount factors given their value, quotients and
// reciprocals given the reciprocal (the plain quotient stays a division).
inline Vd disc_given(Vd, Vd e) { return e; }
template <int... O>
inline Jet<O...> disc_given(const Jet<O...>& x, Vd e) { return jet_disc_given(x, e); }
inline Vd recip_given(Vd, Vd f0) { return f0; }
template <int... O>
inline Jet<O...> recip_given(const Jet<O...>& x, Vd f0) { return jet_recip_given(x, f0); }
// The reciprocal is ignored here because a * (1 / b) rounds twice and can differ from a / b in the
// last bit.
inline Vd div_given(Vd a, Vd b, Vd) { return a / b; }
template <int... O>
inline Jet<O...> div_given(const Jet<O...>& a, const Jet<O...>& b, Vd ib) { return a * jet_recip_given(b, ib); }
inline const alo_put& plain_put(const alo_put& p) { return p; }
template <class J>
inline alo_put plain_put(const put_t<J>& p) { return put_values(p); }

}  // namespace

// Applies the fixed-point map at node i. H[j] stores ln(B_j / X)^2; the code rebuilds the log
// distances, integrates over the l points for N and D, forms the new boundary f = K N / D and
// stores it in the same squared form in F. Jrow, if given, receives the n derivatives of F in
// H[1..n]; lanes set in jn take a Jacobi-Newton step.
template <class U>
void alo_map_node(const alo_scheme_tables& tb, const put_t<U>& P, const U* H, int i, U& F, Vd* Jrow, Md jn,
                  bool distribution) {
  const int n = tb.n, l = tb.l;
  const size_t n1 = static_cast<size_t>(n) + 1;
  // The passes with Jacobian or jets read the constants of the sweeps' cache (filled for this
  // record by stage 1): the same values, without their exponentials and divisions.
  const sweep_cache* C = nullptr;
  // A plain pass without Jacobian, or one with a Jacobi-Newton lane, leaves C null and computes
  // the constants directly.
  if (!any(jn) && (Jrow != nullptr || !std::is_same_v<U, Vd>)) C = sweep_cache_for(tb, plain_put(P), distribution);
  const size_t o = static_cast<size_t>(i - 1) * l;
  const U tau = P.T * Vd(tb.tau_frac[i]);
  const U sq = P.sqrtT * Vd(tb.sqrt_frac[i]);
  const U v = P.sigma * sq;
  const U iv = C ? recip_given(v, C->iv[i]) : u_recip(v);
  const U si = u_ell(H[i]);
  const U drift = P.r - P.q;
  // B_i = X exp(-si), so P.lnXK - si is ln(B_i / K), and dp and dm are the usual d+ and d- of the
  // boundary against the strike.
  const U dp = ((P.lnXK - si) + drift * tau) * iv + v * Vd(0.5);
  const U dm = dp - v;
  const bool want = Jrow != nullptr || any(jn);
  U A = u_const<U>(Vd(0.0)), I = u_const<U>(Vd(0.0)), A2 = u_const<U>(Vd(0.0));
  U sts = u_const<U>(Vd(0.0));
  if (!distribution) sts = u_div(sq, P.sigma);
  const Vd tauv = val(tau), stsv = val(sts);
  Vd sr(0.0), sk(0.0), sm(0.0);
  Vd Nrow[kAloMaxNodes], Drow[kAloMaxNodes];
  if (Jrow)
    for (int j = 0; j < n; ++j) Nrow[j] = Drow[j] = Vd(0.0);
  for (int k = 0; k < l; ++k) {
    // The table has n + 1 weights per point. Column 0 is left out of the sum because H[0], the
    // node at expiry, is zero.
    const double* w = tb.qinterp + (static_cast<size_t>(i - 1) * l + k) * n1;
    U Q = H[1] * Vd(w[1]);
    for (int j = 2; j <= n; ++j) Q = Q + H[j] * Vd(w[j]);
    const U a = u_ell(Q);
    const U t = tau * Vd(tb.gap2[k]);
    const U vk = P.sigma * (sq * Vd(tb.gap[k]));
    // a - si is ln(B_i / B) with B the interpolated boundary at this point, so dmk is d- between
    // two boundary values.
    const U dmk = (C ? div_given((a - si) + drift * t, vk, C->ivk[o + k]) : u_div((a - si) + drift * t, vk)) -
                  vk * Vd(0.5);
    const U dpk = vk + dmk;
    const U Erk = C ? disc_given(P.r * t, C->Erk[o + k]) : u_disc(P.r * t);
    const U Eqk = C ? disc_given(P.q * t, C->Eqk[o + k]) : u_disc(P.q * t);
    const Vd wk(tb.qweight[k]);
    const Vd gwk(tb.gap[k] * tb.qweight[k]);
    const U php = u_pdf(dpk);
    const U Php = u_cdf_with(dpk, php);
    const U phm = u_pdf(dmk);
    A = A + (Eqk * gwk) * Php;
    if (distribution) {
      const U Phm = u_cdf_with(dmk, phm);
      I = I + (Erk * gwk) * Phm;
    } else {
      I = I + (Erk * wk) * phm;
      A2 = A2 + (Eqk * wk) * php;
    }
    if (want) {
      // rho, kap and mu are the derivatives of this point's terms of I, A and A2 in that log
      // ratio. The density terms use phi'(d) = -d phi(d), which is where their minus signs come
      // from.
      const Vd ivk = C ? C->ivk[o + k] : Vd(1.0) / val(vk);
      Vd rho, kap, mu(0.0);
      if (distribution) {
        rho = ((gwk * val(Erk)) * val(phm)) * ivk;
        kap = ((gwk * val(Eqk)) * val(php)) * ivk;
      } else {
        rho = (((-val(dmk)) * val(phm)) * val(Erk) * wk) * ivk;
        kap = ((gwk * val(Eqk)) * val(php)) * ivk;
        mu = (((-val(dpk)) * val(php)) * val(Eqk) * wk) * ivk;
      }
      sr = sr + rho;
      sk = sk + kap;
      sm = sm + mu;
      if (Jrow) {
        // The derivative of a = sqrt(Q), so Q = 0.04 gives 0.5 / 0.2 = 2.5. It is set to 0 near Q
        // = 0, where it would grow without bound.
        const Vd gam = select(val(Q) > Vd(1e-24), Vd(0.5) / val(a), Vd(0.0));
        const Vd gr = rho * gam;
        // In the density form D contains A * tau + sts * A2, so both factors go in here and just q
        // remains to be applied at the end.
        const Vd gd = distribution ? kap * gam : (tauv * kap + stsv * mu) * gam;
        for (int j = 1; j <= n; ++j) {
          Nrow[j - 1] = Nrow[j - 1] + gr * Vd(w[j]);
          Drow[j - 1] = Drow[j - 1] + gd * Vd(w[j]);
        }
      }
    }
  }
  const U Er = C ? disc_given(P.r * tau, C->Er[i]) : u_disc(P.r * tau);
  const U Eq = C ? disc_given(P.q * tau, C->Eq[i]) : u_disc(P.q * tau);
  const U phdm = u_pdf(dm), phdp = u_pdf(dp);
  const U Phdp = u_cdf_with(dp, phdp);
  U N, D;
  if (distribution) {
    const U Phdm = u_cdf_with(dm, phdm);
    N = Phdm * Er + I * (P.r * tau);
    D = Phdp * Eq + A * (P.q * tau);
  } else {
    N = (phdm * Er) * iv + (P.r * sts) * I;
    D = (sts * A2 + A * tau) * P.q + (Phdp + phdp * iv) * Eq;
  }
  U f = u_div(N * P.K, D);
  const Vd rv = val(P.r), qv = val(P.q), Kv = val(P.K), ivv = val(iv);
  const Vd Erv = val(Er), Eqv = val(Eq), dmv = val(dm), dpv = val(dp), phdmv = val(phdm), phdpv = val(phdp);
  Vd dN, dD;  // derivatives of N and D in ln B_i (interpolated boundary fixed), up to the sign
  if (want) {
    if (distribution) {
      dN = (rv * tauv) * sr + (Erv * phdmv) * ivv;
      dD = (qv * tauv) * sk + (Eqv * phdpv) * ivv;
    } else {
      dN = (rv * stsv) * sr - ((Erv * dmv) * phdmv) * (ivv * ivv);
      dD = qv * (tauv * sk + stsv * sm) + (Eqv * (phdpv - (dpv * phdpv) * ivv)) * ivv;
    }
  }
  if (any(jn)) {
    // Jacobi-Newton on the node alone: f <- B - (B - f) / (1 - K'(N_B D - N D_B) / (B D^2)).
    const U B = P.X * u_disc(si);
    const Vd Bv = val(B), Nv = val(N), Dv = val(D);
    const Vd den = Vd(1.0) - (Kv * (dN * Dv - Nv * dD)) / ((Bv * Dv) * Dv);
    U fj;
    // den consists of plain values, so derivatives carried by a jet pass through B and f but not
    // through den.
    if constexpr (std::is_same_v<U, Vd>) fj = B - (B - f) / den;
    else fj = B - (B - f) * (Vd(1.0) / den);
    f = u_select(jn, fj, f);
  }
  const U Z = u_log(u_div(f, P.X));
  const Md neg = val(Z) < Vd(0.0);
  // A boundary at or above X is stored as 0, which means X itself; a NaN fails the comparison and
  // also becomes 0. For f = 90 and X = 100, Z is about -0.105 and F about 0.0111.
  F = u_select(neg, Z * Z, u_const<U>(Vd(0.0)));
  if (Jrow) {
    const Vd Zv = val(Z), fv = val(f), Dv = val(D), Nv = val(N);
    // Chain rule for F = ln(f / X)^2 with f = K N / D: 2 Z / f times K / D^2, multiplied by D N' -
    // N D' below. Lanes held at X get a zero row.
    const Vd c = select(neg, (Kv * ((Zv + Zv) / fv)) / (Dv * Dv), Vd(0.0));
    const Vd oi = select(val(H[i]) > Vd(1e-24), Vd(0.5) / val(si), Vd(0.0));
    const Vd sN = distribution ? rv * tauv : rv * stsv;
    const Vd sD = distribution ? qv * tauv : qv;
    for (int j = 1; j <= n; ++j) {
      Vd Nj = sN * Nrow[j - 1];
      Vd Dj = sD * Drow[j - 1];
      // H[i] acts twice: through the interpolation like the other nodes, and directly through si,
      // whose derivative of ln B_i is -0.5 / si.
      if (j == i) {
        Nj = Nj + (-oi) * dN;
        Dj = Dj + (-oi) * dD;
      }
      Jrow[j - 1] = c * (Dv * Nj - Nv * Dj);
    }
  }
}

template void alo_map_node<Vd>(const alo_scheme_tables&, const put_t<Vd>&, const Vd*, int, Vd&, Vd*, Md, bool);
template void alo_map_node<sens_node_jet>(const alo_scheme_tables&, const put_t<sens_node_jet>&, const sens_node_jet*,
                                          int, sens_node_jet&, Vd*, Md, bool);
template void alo_map_node<sigma_jet>(const alo_scheme_tables&, const put_t<sigma_jet>&, const sigma_jet*, int,
                                      sigma_jet&, Vd*, Md, bool);

// All nodes read the old values and write to nw, so the two arrays must not overlap; updating in
// place would change the iteration.
void alo_node_sweep(const alo_scheme_tables& tb, const alo_put& p, const Vd* old, Vd* nw, Md jn, bool distribution) {
  for (int i = 1; i <= tb.n; ++i) alo_map_node<Vd>(tb, p, old, i, nw[i], nullptr, jn, distribution);
}

namespace {

// alo_map_node<Vd> without Jacobian and Jacobi-Newton step, from the cache: the same operations
// in the same order on each value. The interpolation sums run point by point side by side and
// the per-point stages as separate loops, so independent points overlap.
void cached_map_node(const alo_scheme_tables& tb, const alo_put& P, const sweep_cache& C, const Vd* H, int i, Vd& F,
                     bool distribution) {
  const int n = tb.n, l = tb.l;
  const size_t n1 = static_cast<size_t>(n) + 1;
  const size_t o = static_cast<size_t>(i - 1) * l;
  const Vd si = u_ell(H[i]);
  const Vd dp = ((P.lnXK - si) + C.dtau[i]) * C.iv[i] + C.hv[i];
  const Vd dm = dp - C.v[i];
  const double* w0 = tb.qinterp + o * n1;
  // Interpolated boundary at each point, four points at a time in registers (every l is a
  // multiple of 4), each sum in the order j = 1..n.
  Vd Q[kAloMaxPoints];
  for (int k = 0; k < l; k += 4) {
    // Rows of the weight table are n1 apart, so w[n1 + j], w[2 * n1 + j] and w[3 * n1 + j] belong
    // to the next three points.
    const double* w = w0 + static_cast<size_t>(k) * n1;
    Vd q0 = H[1] * Vd(w[1]), q1 = H[1] * Vd(w[n1 + 1]), q2 = H[1] * Vd(w[2 * n1 + 1]), q3 = H[1] * Vd(w[3 * n1 + 1]);
    for (int j = 2; j <= n; ++j) {
      const Vd hj = H[j];
      q0 = q0 + hj * Vd(w[j]);
      q1 = q1 + hj * Vd(w[n1 + j]);
      q2 = q2 + hj * Vd(w[2 * n1 + j]);
      q3 = q3 + hj * Vd(w[3 * n1 + j]);
    }
    Q[k] = q0;
    Q[k + 1] = q1;
    Q[k + 2] = q2;
    Q[k + 3] = q3;
  }
  Vd dmk[kAloMaxPoints], dpk[kAloMaxPoints];
  for (int k = 0; k < l; ++k) {
    const Vd a = u_ell(Q[k]);
    // Divides by vk although its reciprocal is cached, since the product could differ from the
    // plain map in the last bit.
    const Vd x = ((a - si) + C.dt[o + k]) / C.vk[o + k] - C.hvk[o + k];
    dmk[k] = x;
    dpk[k] = C.vk[o + k] + x;
  }
  Vd php[kAloMaxPoints], phm[kAloMaxPoints];
  for (int k = 0; k < l; ++k) {
    php[k] = alo_pdf(dpk[k]);
    phm[k] = alo_pdf(dmk[k]);
  }
  Vd A(0.0), I(0.0), A2(0.0);
  if (distribution) {
    for (int k = 0; k < l; ++k) {
      const Vd Php = u_cdf_with(dpk[k], php[k]);
      const Vd Phm = u_cdf_with(dmk[k], phm[k]);
      A = A + C.cA[o + k] * Php;
      I = I + C.cI[o + k] * Phm;
    }
  } else {
    for (int k = 0; k < l; ++k) {
      const Vd Php = u_cdf_with(dpk[k], php[k]);
      A = A + C.cA[o + k] * Php;
      I = I + C.cI[o + k] * phm[k];
      A2 = A2 + C.cA2[o + k] * php[k];
    }
  }
  const Vd phdm = alo_pdf(dm), phdp = alo_pdf(dp);
  const Vd Phdp = u_cdf_with(dp, phdp);
  Vd N, D;
  if (distribution) {
    const Vd Phdm = u_cdf_with(dm, phdm);
    N = Phdm * C.Er[i] + I * C.nN[i];
    D = Phdp * C.Eq[i] + A * C.nD[i];
  } else {
    N = (phdm * C.Er[i]) * C.iv[i] + C.nN[i] * I;
    D = (C.nD[i] * A2 + A * C.tau[i]) * P.q + (Phdp + phdp * C.iv[i]) * C.Eq[i];
  }
  const Vd f = (N * P.K) / D;
  const Vd Z = alo_log(f / P.X);
  F = select(Z < Vd(0.0), Z * Z, Vd(0.0));
}

}  // namespace

// Factors the row-major n x n matrix in place with partial pivoting, each lane choosing its own
// rows. Multipliers go below the diagonal, whose unit entries are not stored, and piv[c] records
// the row swapped with c.
void alo_lu_factor(Vd* A, int n, Vd* piv) {
  for (int c = 0; c + 1 < n; ++c) {
    Vd best = abs(A[c * n + c]);
    Vd pr(static_cast<double>(c));
    for (int r = c + 1; r < n; ++r) {
      const Vd a = abs(A[r * n + c]);
      // The strict comparison keeps the upper row on a tie, and a NaN candidate is never chosen.
      const Md gt = a > best;
      best = select(gt, a, best);
      pr = select(gt, Vd(static_cast<double>(r)), pr);
    }
    piv[c] = pr;
    for (int r = c + 1; r < n; ++r) {
      const Md sw = pr == Vd(static_cast<double>(r));
      if (!any(sw)) continue;
      // The swap covers the full row, earlier multipliers included, which lets alo_lu_solve apply
      // all swaps before it substitutes. A lane matches at most one r, so it swaps at most once
      // per column.
      for (int t = 0; t < n; ++t) {
        const Vd x = A[c * n + t], y = A[r * n + t];
        A[c * n + t] = select(sw, y, x);
        A[r * n + t] = select(sw, x, y);
      }
    }
    // A zero pivot is not caught here; the infinities or NaNs it leads to are caught by
    // alo_stage2's finiteness test.
    const Vd inv = Vd(1.0) / A[c * n + c];
    for (int r = c + 1; r < n; ++r) {
      const Vd m = A[r * n + c] * inv;
      A[r * n + c] = m;
      for (int t = c + 1; t < n; ++t) A[r * n + t] = A[r * n + t] - m * A[c * n + t];
    }
  }
  if (n > 0) piv[n - 1] = Vd(static_cast<double>(n - 1));
}

// Overwrites b with the solution and leaves A and piv unchanged, so one factorisation serves
// several right-hand sides. The swaps must be replayed in order of c, before the forward and
// backward substitutions.
void alo_lu_solve(const Vd* A, int n, const Vd* piv, Vd* b) {
  for (int c = 0; c + 1 < n; ++c) {
    for (int r = c + 1; r < n; ++r) {
      const Md sw = piv[c] == Vd(static_cast<double>(r));
      if (!any(sw)) continue;
      const Vd x = b[c], y = b[r];
      b[c] = select(sw, y, x);
      b[r] = select(sw, x, y);
    }
  }
  for (int r = 1; r < n; ++r)
    for (int t = 0; t < r; ++t) b[r] = b[r] - A[r * n + t] * b[t];
  for (int r = n - 1; r >= 0; --r) {
    for (int t = r + 1; t < n; ++t) b[r] = b[r] - A[r * n + t] * b[t];
    b[r] = b[r] / A[r * n + r];
  }
}

// Starts the node values and runs the fixed-point sweeps. Warm lanes start from `values`, the
// others from a guess, or from 0 when solve is false. `values` is overwritten with the result; the
// return value is the number of sweeps each lane took part in.
Vd alo_stage1(const alo_scheme_tables& tb, const alo_scheme_row& row, const alo_put& p, Vd* values, Md warm,
              bool solve) {
  const int n = tb.n;
  Vd H[kAloMaxNodes + 1], nw[kAloMaxNodes + 1];
  H[0] = Vd(0.0);
  const bool guess = solve && !all(warm);
  for (int j = 1; j <= n; ++j) {
    Vd g(0.0);
    if (guess) {
      const Vd tau = p.T * Vd(tb.tau_frac[j]);
      Vd B;
      // guess_order doubles as the number of correction steps; below 1 the start is simply X
      // exp(-sigma sqrt(tau)).
      if (row.guess_order >= 1) B = alo_first_guess(p, tau, row.guess_order);
      else B = p.X * alo_disc(p.sigma * (p.sqrtT * Vd(tb.sqrt_frac[j])));
      const Vd L = alo_log(B / p.X);
      const Vd stored = row.guess_log_form ? -L : L * L;
      // A guess not below X is replaced by a tiny positive value, small enough to fall under the
      // map's 1e-24 cutoff for derivatives.
      g = select(L < Vd(0.0), stored, Vd(1e-300));
    }
    H[j] = select(warm, values[j], g);
  }
  Vd sweeps(0.0);
  if (solve && row.max_sweeps >= 1) {
    const bool has_thr = row.tol_sweep > 0.0 || row.tol > 0.0;
    // tol_sweep takes precedence over tol. If neither is positive, the lanes run the full
    // max_sweeps.
    const Vd thr(row.tol_sweep > 0.0 ? row.tol_sweep : row.tol);
    Md active = Vd(0.0) == Vd(0.0);
    const bool dist = row.distribution_form != 0;
    const sweep_cache* C = sweep_cache_for(tb, p, dist);
    for (int32_t s = 0; s < row.max_sweeps; ++s) {
      const Md jn = Vd(static_cast<double>(s)) < Vd(static_cast<double>(row.jn_sweeps));
      // cached_map_node has no Jacobi-Newton step, so sweeps that need one go through the full
      // map.
      if (C && !any(jn)) {
        for (int i = 1; i <= n; ++i) cached_map_node(tb, p, *C, H, i, nw[i], dist);
      } else {
        alo_node_sweep(tb, p, H, nw, jn, dist);
      }
      Vd w(0.0);
      for (int j = 1; j <= n; ++j) {
        const Vd d = abs(nw[j] - H[j]);
        w = select(d > w, d, w);
        // A finished lane keeps its values while its neighbours continue, so its result does not
        // depend on how long they take.
        H[j] = select(active, nw[j], H[j]);
      }
      // Counted before the mask is updated, so the sweep in which a lane converges is included.
      sweeps = select(active, sweeps + Vd(1.0), sweeps);
      if (has_thr) active = andnot(w < thr, active);
      if (none(active)) break;
    }
  }
  for (int j = 0; j <= n; ++j) values[j] = H[j];
  return sweeps;
}

// Refines H in place by Newton steps on H = F(H), or by further plain passes when the row asks for
// no full Jacobian. With jets, the derivative coefficients are iterated along with the values.
template <class U>
void alo_stage2(const alo_scheme_tables& tb, const alo_scheme_row& row, const put_t<U>& P, U* H, Vd sweeps) {
  if (row.max_newton < 1) return;
  constexpr int NC = u_ncoef<U>();
  const int n = tb.n;
  const bool full = row.full_jacobian != 0;
  const bool dist = row.distribution_form != 0;
  Vd J[kAloMaxNodes * kAloMaxNodes];
  Vd piv[kAloMaxNodes], rhs[kAloMaxNodes];
  U F[kAloMaxNodes + 1], nw[kAloMaxNodes + 1];
  Md active = Vd(0.0) == Vd(0.0);
  const Md none_mask = Vd(0.0) != Vd(0.0);
  for (int32_t pass = 0; pass < row.max_newton; ++pass) {
    // Continues the Jacobi-Newton count of stage 1 lane by lane: with jn_sweeps = 2, a lane that
    // made one sweep takes such a step in pass 0 but not in pass 1.
    const Md jn = full ? none_mask : (Vd(static_cast<double>(pass)) + sweeps < Vd(static_cast<double>(row.jn_sweeps)));
    for (int i = 1; i <= n; ++i) alo_map_node<U>(tb, P, H, i, F[i], full ? &J[(i - 1) * n] : nullptr, jn, dist);
    if (full) {
      // Turns the map's Jacobian J into I - J, the matrix of the Newton system (I - J) dH = F - H.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) J[i * n + j] = (i == j ? Vd(1.0) : Vd(0.0)) - J[i * n + j];
      alo_lu_factor(J, n, piv);
      Md finite = active | ~active;
      // Differentiating the fixed-point equation leaves the same matrix on the left, so one
      // factorisation serves the value and each derivative coefficient.
      for (int c = 0; c < NC; ++c) {
        for (int j = 1; j <= n; ++j) rhs[j - 1] = u_coef(F[j], c) - u_coef(H[j], c);
        alo_lu_solve(J, n, piv, rhs);
        for (int j = 1; j <= n; ++j) {
          Vd x = u_coef(H[j], c) + rhs[j - 1];
          // H is a square and cannot be negative; derivative coefficients may have either sign and
          // are left alone.
          if (c == 0) x = select(x < Vd(0.0), Vd(0.0), x);
          u_coef(nw[j], c) = x;
          // False for infinities and for NaN, so one bad coefficient at any node marks the lane.
          finite = finite & (abs(x) <= Vd(DBL_MAX));
        }
      }
      // Such a lane takes the plain fixed-point value at all nodes, so Newton and fixed-point
      // results are not mixed within one boundary.
      for (int j = 1; j <= n; ++j) nw[j] = u_select(finite, nw[j], F[j]);
    } else {
      for (int j = 1; j <= n; ++j) nw[j] = F[j];
    }
    Vd m(0.0);
    for (int j = 1; j <= n; ++j) {
      for (int c = 0; c < NC; ++c) {
        const Vd d = abs(u_coef(nw[j], c) - u_coef(H[j], c));
        m = select(d > m, d, m);
      }
      H[j] = u_select(active, nw[j], H[j]);
    }
    // With check_all a lane must also have its largest change below tol_all; otherwise m becomes
    // infinite and the lane continues whatever tol is.
    if (row.check_all) m = select(Vd(row.tol_all) > m, m, Vd(HUGE_VAL));
    if (!(pass + 1 < row.max_newton)) break;
    Md cont = m >= Vd(row.tol);
    // Forces the first min_newton passes and, without a positive tol, all of them. With min_newton
    // = 2, pass 0 continues regardless and pass 1 is the first that can stop a lane.
    if (row.tol <= 0.0 || pass < row.min_newton - 1) cont = active | ~active;
    // Combining with the old mask keeps a stopped lane stopped, even if its recomputed change is
    // large again.
    active = active & cont;
    if (none(active)) break;
  }
}

template void alo_stage2<Vd>(const alo_scheme_tables&, const alo_scheme_row&, const put_t<Vd>&, Vd*, Vd);
template void alo_stage2<sens_node_jet>(const alo_scheme_tables&, const alo_scheme_row&, const put_t<sens_node_jet>&,
                                        sens_node_jet*, Vd);
template void alo_stage2<sigma_jet>(const alo_scheme_tables&, const alo_scheme_row&, const put_t<sigma_jet>&,
                                    sigma_jet*, Vd);

// Stage 1 must run first: it supplies the starting values and the sweep counts stage 2 needs.
// Without solve, warm lanes keep their node values, the others get zeros, and values[0] is set to
// 0.
void alo_solve_boundary(const alo_scheme_tables& tb, const alo_scheme_row& row, const alo_put& p, Vd* values,
                        Md warm, bool solve) {
  const Vd sweeps = alo_stage1(tb, row, p, values, warm, solve);
  if (solve) alo_stage2<Vd>(tb, row, p, values, sweeps);
}

}  // namespace kr::KR_NS
