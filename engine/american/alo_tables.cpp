/*
 * Builds the quadrature points and interpolation weights that the American solver and premium sums
 * read. The first call of alo_node_tables runs build_tables, which fills four node levels and
 * points the seven schemes at them, so several schemes share one level. Within a level the
 * Chebyshev nodes come first, because each interpolation row is a set of barycentric weights on
 * those nodes; the Gauss-Legendre rules are then mapped and stored. Schemes hold bare pointers
 * into the level's arrays, which must stay unchanged once published.
 */
#include "american/alo_tables.h"

#include <cmath>
#include <new>

#include "american/alo_constants.h"

namespace kr {

// The n, l and p of a row must agree with the level that build_tables assigns to the same index
// through lv: row 3 is 24, 48, 96 and uses levels[3].
const alo_scheme_row alo_scheme_params[7] = {
    // n   l    p  sweeps newton jn dist glog gord  tol   chk minN tol_all fullJ tol_sweep
    {16, 32, 64, 40, 20, 0, 0, 0, 6, 1e-12, 0, 2, 0.0, 1, 0.0},
    {8, 16, 32, 30, 16, 0, 0, 0, 6, 1e-9, 0, 2, 0.0, 1, 0.0},
    {32, 64, 128, 40, 24, 0, 0, 0, 6, 1e-13, 0, 2, 0.0, 1, 0.0},
    {24, 48, 96, 100, 24, 0, 1, 0, 6, 1e-13, 0, 2, 0.0, 1, 1e-8},
    {16, 32, 64, 100, 20, 0, 1, 0, 6, 1e-12, 0, 2, 0.0, 1, 1e-8},
    {32, 64, 128, 100, 24, 0, 1, 0, 6, 1e-13, 0, 2, 0.0, 1, 1e-8},
    {16, 32, 64, 100, 20, 0, 1, 0, 6, 1e-12, 0, 2, 0.0, 1, 1e-8},
};

namespace {
// Each row is n, l, p. The 8-degree row must stay at index 1, because the coarse tables read
// levels[1] with a fixed degree of 8.
constexpr int32_t kLevelTriples[3][3] = {{16, 32, 64}, {8, 16, 32}, {32, 64, 128}};
}

// Splits a into whole quarter turns m and a remainder angle phi below pi/2, then sums the cosine
// and sine series together by Horner in phi^2. For a = 2.5, m = 2 and phi = pi/4, giving
// -cos(pi/4) = -0.7071.
double alo_cos_quarter(double a) {
  const double m = std::floor(a);
  const double phi = (a - m) * 1.5707963267948966;
  const double u = phi * phi;
  double c = 0.0, s = 0.0;
  for (int k = 13; k >= 0; --k) {
    const double sg = (k & 1) ? -1.0 : 1.0;
    c = c * u + sg * alo_inv_fact[2 * k];
    s = s * u + sg * alo_inv_fact[2 * k + 1];
  }
  s = phi * s;
  switch (static_cast<int64_t>(m) & 3) {
    case 0: return c;
    case 1: return -s;
    case 2: return -c;
    default: return s;
  }
}

// Finds the non-negative roots of the Legendre polynomial by Newton's method, largest first, and
// mirrors each one, which yields ascending nodes. For count 2 the guess 0.588 converges to 0.577,
// giving nodes -0.577 and 0.577 with weights 1. A count below 1 empties both vectors.
void gauss_legendre(int32_t count, std::vector<double>& nodes, std::vector<double>& weights) {
  if (count < 1) {
    nodes.clear();
    weights.clear();
    return;
  }
  const int32_t N = count;
  nodes.assign(static_cast<size_t>(N), 0.0);
  weights.assign(static_cast<size_t>(N), 0.0);
  // Three-term recurrence returning P_N and P_(N-1) at z; the derivative formula below needs both.
  auto legendre = [N](double z, double* pn, double* pn1) {
    double p0 = 1.0, p1 = z;
    if (N == 1) {
      *pn = p1;
      *pn1 = p0;
      return;
    }
    for (int32_t m = 2; m <= N; ++m) {
      const double pm = ((2.0 * m - 1.0) * z * p1 - (m - 1.0) * p0) / m;
      p0 = p1;
      p1 = pm;
    }
    *pn = p1;
    *pn1 = p0;
  };
  for (int32_t i = 0; i < (N + 1) / 2; ++i) {
    double z = alo_cos_quarter(((i + 0.75) / (N + 0.5)) * 0.5 * 4.0);
    for (int step = 1; step <= 100; ++step) {
      double pn, pn1;
      legendre(z, &pn, &pn1);
      const double delta = pn / (((z * pn - pn1) * N) / (z * z - 1.0));
      z = z - delta;
      if (step >= 5 && std::fabs(delta) < 1e-40) break;
    }
    // The loop's last evaluation was made before the final update of z, so the weight needs a
    // fresh one.
    double pn, pn1;
    legendre(z, &pn, &pn1);
    const double dp = ((z * pn - pn1) * N) / (z * z - 1.0);
    const double w = 2.0 / ((1.0 - z * z) * dp * dp);
    nodes[static_cast<size_t>(i)] = -z;
    nodes[static_cast<size_t>(N - 1 - i)] = z;
    weights[static_cast<size_t>(i)] = w;
    weights[static_cast<size_t>(N - 1 - i)] = w;
  }
}

// Writes n + 1 weights that sum to 1. For nodes -1, 0, 1 and z = 0.5 the raw terms are 0.333, -2
// and -1, their sum is -2.667, and the weights are -0.125, 0.75 and 0.375.
void alo_barycentric(const double* x, int32_t n, double z, double* w) {
  for (int32_t j = 0; j <= n; ++j) {
    // A z equal to a node would divide by zero below, so it gets a unit row that returns that
    // node's value exactly.
    if (z == x[j]) {
      for (int32_t t = 0; t <= n; ++t) w[t] = t == j ? 1.0 : 0.0;
      return;
    }
  }
  double S = 0.0;
  for (int32_t j = 0; j <= n; ++j) {
    double lam = (j & 1) ? -1.0 : 1.0;
    if (j == 0 || j == n) lam *= 0.5;
    w[j] = lam / (z - x[j]);
    S = S + w[j];
  }
  for (int32_t j = 0; j <= n; ++j) w[j] = w[j] / S;
}

namespace {
void chebyshev_nodes(alo_level& L) {
  const int32_t n = L.n;
  L.x.assign(static_cast<size_t>(n) + 1, 0.0);
  L.sqrt_frac.assign(static_cast<size_t>(n) + 1, 0.0);
  L.tau_frac.assign(static_cast<size_t>(n) + 1, 0.0);
  for (int32_t j = 0; j <= n; ++j) {
    double x;
    // The ends and the middle are set exactly rather than through the cosine series, so tau_frac
    // is precisely 0, 0.25 and 1 there.
    if (j == 0) x = -1.0;
    else if (j == n) x = 1.0;
    else if (n == 2 * j) x = 0.0;
    else x = -alo_cos_quarter(((static_cast<double>(j) / n) * 0.5) * 4.0);
    L.x[static_cast<size_t>(j)] = x;
    double sf = (x + 1.0) * 0.5, tf = sf * sf;
    if (j == 0) sf = tf = 0.0;
    else if (j == n) sf = tf = 1.0;
    else if (n == 2 * j) sf = 0.5, tf = 0.25;
    L.sqrt_frac[static_cast<size_t>(j)] = sf;
    L.tau_frac[static_cast<size_t>(j)] = tf;
  }
}
}  // namespace

void alo_level_build(alo_level& L, int32_t n, int32_t l, int32_t p, int32_t flags) {
  L.n = n;
  L.l = l;
  L.p = p;
  L.flags = flags;
  chebyshev_nodes(L);
  const size_t n1 = static_cast<size_t>(n) + 1;

  std::vector<double> y, w;
  gauss_legendre(l, y, w);
  for (int32_t k = 0; k < l; ++k) {
    // Substitutes y = 1 - 2e^4, which crowds the points towards gap = 1; the weight takes the
    // derivative 4e^3. A point at y = 0 has e = 0.5, so it moves to 0.875 and its weight is
    // halved.
    if (flags & 1) {
      const double e = (1.0 - y[k]) * 0.5;
      const double e3 = (e * e) * e;
      w[k] = (w[k] * 4.0) * e3;
      y[k] = 1.0 - (e3 * 2.0) * e;
    }
  }
  L.qweight = w;
  L.gap.assign(static_cast<size_t>(l), 0.0);
  L.gap2.assign(static_cast<size_t>(l), 0.0);
  for (int32_t k = 0; k < l; ++k) {
    L.gap[k] = (y[k] + 1.0) * 0.5;
    L.gap2[k] = L.gap[k] * L.gap[k];
  }
  L.qinterp.assign(static_cast<size_t>(n) * static_cast<size_t>(l) * n1, 0.0);
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t k = 0; k < l; ++k) {
      // Position of remaining time tau_i * (1 - gap^2) on the node axis. For the middle node and
      // gap 0.6, z = 0.8 - 1 = -0.2, which is sqrt_frac 0.4 and tau_frac 0.16 = 0.25 * 0.64. Node
      // 0 has no rows.
      const double z = (L.x[i] + 1.0) * std::sqrt(1.0 - L.gap2[k]) - 1.0;
      alo_barycentric(L.x.data(), n, z, &L.qinterp[(static_cast<size_t>(i - 1) * l + k) * n1]);
    }
  }

  gauss_legendre(p, y, w);
  if (flags & 2) {
    for (int32_t k = 0; k < p; ++k) {
      const double g = (y[k] + 1.0) * 0.5;
      w[k] = (w[k] * 2.0) * g;
      y[k] = (g * 2.0) * g - 1.0;
    }
  }
  double s = 1.0, R = 0.0;
  int32_t P = p;
  // The split covers pm_frac above one half with p points and the rest with p / 2 more, so p = 64
  // gives P = 96. R equals 1 - s * s in double arithmetic, so the two pieces meet.
  if (flags & 4) {
    s = 0.7071067811865476;
    R = 0x1.ffffffffffffep-2;  // 0x3FDFFFFFFFFFFFFE
    P = p + p / 2;
  }
  L.pm_frac.assign(static_cast<size_t>(P), 0.0);
  L.pm_sqrt.assign(static_cast<size_t>(P), 0.0);
  L.pm_weight.assign(static_cast<size_t>(P), 0.0);
  L.pm_interp.assign(static_cast<size_t>(P) * n1, 0.0);
  for (int32_t k = 0; k < p; ++k) {
    const double t = ((y[k] + 1.0) * 0.5) * s;
    // The variable t is the square root of the remaining-time fraction. From pm_frac = 1 - t^2
    // comes the factor 2t, whose 2 cancels the half from mapping [-1, 1].
    L.pm_frac[k] = 1.0 - t * t;
    L.pm_sqrt[k] = std::sqrt(1.0 - t * t);
    L.pm_weight[k] = (w[k] * t) * s;
    const double z = s != 1.0 ? 2.0 * t - 1.0 : y[k];
    alo_barycentric(L.x.data(), n, z, &L.pm_interp[static_cast<size_t>(k) * n1]);
  }
  if (flags & 4) {
    std::vector<double> y2, w2;
    gauss_legendre(p / 2, y2, w2);
    for (int32_t k = 0; k < p / 2; ++k) {
      const double v = (y2[k] + 1.0) * 0.5;
      // V = R * v^4 crowds points towards pm_frac = 0, the present moment; the weight carries the
      // matching 4v^3 * R, halved by the interval map.
      const double V = ((v * v) * (v * v)) * R;
      const size_t at = static_cast<size_t>(p + k);
      L.pm_frac[at] = V;
      L.pm_sqrt[at] = std::sqrt(V);
      L.pm_weight[at] = ((w2[k] * 2.0) * R) * (v * (v * v));
      alo_barycentric(L.x.data(), n, 2.0 * std::sqrt(1.0 - V) - 1.0, &L.pm_interp[at * n1]);
    }
  }
  // Taken last, since the assign calls above may move the arrays that these pointers refer to.
  L.view = alo_scheme_tables{n,
                             l,
                             P,
                             0,
                             L.tau_frac.data(),
                             L.sqrt_frac.data(),
                             L.gap2.data(),
                             L.gap.data(),
                             L.qweight.data(),
                             L.qinterp.data(),
                             L.pm_frac.data(),
                             L.pm_sqrt.data(),
                             L.pm_weight.data(),
                             L.pm_interp.data()};
}

namespace {
// Never destroyed: pool workers may still price after static destructors have run. The levels
// live in static storage without a destructor, their arrays on the heap.
alignas(alo_level) unsigned char g_level_store[4 * sizeof(alo_level)];

const alo_tables* build_tables() {
  auto* levels = reinterpret_cast<alo_level*>(g_level_store);  // L16, L8, L32, L24
  for (int i = 0; i < 4; ++i) new (&levels[i]) alo_level();
  for (int i = 0; i < 3; ++i) alo_level_build(levels[i], kLevelTriples[i][0], kLevelTriples[i][1], kLevelTriples[i][2], 7);
  alo_level_build(levels[3], 24, 48, 96, 7);
  auto coarse = [&](const alo_level& L) {
    auto* m = new double[(static_cast<size_t>(L.n) + 1) * 9];
    // Row j evaluates the 8-degree interpolant at node j of L. Node 2 of the 16-degree level
    // coincides with node 1 of the 8-degree one, so its row is a unit row.
    for (int32_t j = 0; j <= L.n; ++j) alo_barycentric(levels[1].x.data(), 8, L.x[j], &m[static_cast<size_t>(j) * 9]);
    return m;
  };
  auto* t = new alo_tables{};
  const double* c16 = coarse(levels[0]);
  const double* c32 = coarse(levels[2]);
  const int lv[7] = {0, 1, 2, 3, 0, 2, 0};
  for (int s = 0; s < 7; ++s) t->scheme[s] = levels[lv[s]].view;
  t->coarse_interp[0] = c16;
  t->coarse_interp[2] = c32;
  t->coarse_interp[6] = c16;
  return t;
}
}  // namespace

// Initialisation of a function-local static runs once, and threads arriving meanwhile wait for it
// to finish.
const alo_tables* alo_node_tables() {
  static const alo_tables* const tables = build_tables();
  return tables;
}

}  // namespace kr
