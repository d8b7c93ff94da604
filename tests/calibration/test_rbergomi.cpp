// Rough-Bergomi fits on a caller's network: cell placement, the network's forward derivatives
// against central differences, quote selection, a synthetic fit, refusals and thread counts.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "calibration/rbergomi.h"
#include "common/bits.h"

namespace {

// A 4 -> 6 (softplus) -> nT nk network with fixed pseudo-random weights, on a 3 x 4 grid.
struct Net {
  int32_t nT = 3, nk = 4;
  std::vector<int32_t> dims{4, 6, 12};
  std::vector<double> weights, lo{0, 0, 0, 0}, hi{1, 1, 1, 1}, mean, sd;
  std::vector<double> grid_T{0.25, 0.5, 1.0};
  std::vector<double> grid_k;
  Net() {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < (dims[l] + 1) * dims[l + 1]; ++i) weights.push_back(0.8 * u(rng));
    mean.assign(12, 0.2);
    sd.assign(12, 0.05);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) grid_k.push_back(-0.3 + 0.2 * c - 0.02 * r);
  }
  kr::rb_network build() const {
    kr::rb_network n;
    kr::rb_network_init(&n, 2, dims.data(), weights.data(), lo.data(), hi.data(), mean.data(), sd.data());
    return n;
  }
  int fit(int32_t nslices, const std::vector<int32_t>& slice, const std::vector<double>& T, const std::vector<double>& k,
          const std::vector<double>& iv, double* p, const double* plo, const double* phi, int32_t max_iter,
          std::vector<int32_t>* used, double* info) const {
    used->assign(slice.size(), -1);
    return kr_calib_rbergomi(2, dims.data(), weights.data(), lo.data(), hi.data(), mean.data(), sd.data(), nT, nk,
                             grid_T.data(), grid_k.data(), nslices, static_cast<int32_t>(slice.size()), slice.data(),
                             T.data(), k.data(), iv.data(), nullptr, p, plo, phi, max_iter, used->data(), info);
  }
};

}  // namespace

TEST(RbergomiGrid, CellPlacement) {
  const double row[4] = {0.0, 1.0, 2.0, 3.0};
  int32_t c;
  double w;
  ASSERT_TRUE(kr::grid_place(row, 4, 1.0, &c, &w));
  EXPECT_EQ(c, 1);
  EXPECT_EQ(w, 1.0);
  ASSERT_TRUE(kr::grid_place(row, 4, 3.0, &c, &w));
  EXPECT_EQ(c, 2);
  EXPECT_EQ(w, 0.0);
  // Last two log-strikes equal: k on the last one takes cell nk - 3 with weight 0.
  const double dup[4] = {0.0, 1.0, 2.0, 2.0};
  ASSERT_TRUE(kr::grid_place(dup, 4, 2.0, &c, &w));
  EXPECT_EQ(c, 1);
  EXPECT_EQ(w, 0.0);
  // A cell of width 1e-15 gives way to its lower neighbour, extrapolating just outside [0, 1].
  const double thin[4] = {0.0, 1.0, 1.0 + 1e-15, 2.0};
  ASSERT_TRUE(kr::grid_place(thin, 4, 1.0 + 5e-16, &c, &w));
  EXPECT_EQ(c, 0);
  EXPECT_LT(w, 0.0);
  // No usable cell, or a row of one value.
  const double flat[3] = {1.0, 1.0, 1.0};
  EXPECT_FALSE(kr::grid_place(flat, 3, 1.0, &c, &w));
  EXPECT_FALSE(kr::grid_place(row, 1, 0.0, &c, &w));
}

TEST(RbergomiNetwork, DerivativesMatchCentralDifferences) {
  const Net N;
  const kr::rb_network net = N.build();
  std::vector<double> buf(10 * net.width), v(12), j(48), vu(12), ju(48), vd(12), jd(48);
  const double x[4] = {0.3, 0.55, 0.7, 0.2};
  kr::rb_slice_quotes(net, x, v.data(), j.data(), buf.data());
  for (int q = 0; q < 4; ++q) {
    double u[4] = {x[0], x[1], x[2], x[3]}, d[4] = {x[0], x[1], x[2], x[3]};
    const double h = 1e-5;
    u[q] += h;
    d[q] -= h;
    kr::rb_slice_quotes(net, u, vu.data(), ju.data(), buf.data());
    kr::rb_slice_quotes(net, d, vd.data(), jd.data(), buf.data());
    for (int o = 0; o < 12; ++o) {
      const double fd = (vu[o] - vd[o]) / (2 * h);
      EXPECT_NEAR(j[4 * o + q], fd, 1e-6 * std::fabs(fd) + 1e-10) << q << " " << o;
    }
  }
}

TEST(RbergomiFit, RecoversSyntheticParametersAndSelects) {
  const Net N;
  const kr::rb_network net = N.build();
  const double truth[5] = {0.4, 0.6, 0.35, 0.5, 0.3};  // shared 3, then slices 0 and 1
  std::vector<int32_t> slice;
  std::vector<double> T, k, iv;
  std::vector<double> buf(10 * net.width), v(12), j(48);
  for (int s = 0; s < 2; ++s) {
    const double in[4] = {truth[0], truth[1], truth[2], truth[3 + s]};
    kr::rb_slice_quotes(net, in, v.data(), j.data(), buf.data());
    // Quotes on the grid points of rows 0 and 1 (rows 1 and 2 bracket T = 0.5, w_T = 1), and
    // on the last row at T = grid_T[2] (w_T = 0).
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        const double kk = N.grid_k[4 * r + c];
        // k must lie in both bracketing rows; the rows shift by 0.02, so keep inner strikes.
        if (c == 0 || (r < 2 && c == 3)) continue;
        slice.push_back(s);
        T.push_back(N.grid_T[r]);
        k.push_back(kk);
        iv.push_back(v[4 * r + c]);
      }
  }
  // Quotes outside: T beyond the grid, and k inside row 0 but outside row 1.
  slice.push_back(0);
  T.push_back(2.0);
  k.push_back(0.0);
  iv.push_back(0.2);
  slice.push_back(1);
  T.push_back(0.3);
  k.push_back(0.29);
  iv.push_back(0.2);
  const double plo[5] = {0.01, 0.01, 0.01, 0.01, 0.01}, phi[5] = {0.99, 0.99, 0.99, 0.99, 0.99};
  double p[5] = {0.5, 0.5, 0.5, 0.5, 0.5}, info[5];
  std::vector<int32_t> used;
  ASSERT_EQ(N.fit(2, slice, T, k, iv, p, plo, phi, 200, &used, info), 0) << kr_last_error();
  for (int q = 0; q < 5; ++q) EXPECT_NEAR(p[q], truth[q], 1e-6) << q;
  EXPECT_GT(info[2], 0.0);
  EXPECT_LT(info[4], 1e-24);
  const size_t nq = slice.size();
  for (size_t i = 0; i + 2 < nq; ++i) EXPECT_EQ(used[i], 1) << i;
  EXPECT_EQ(used[nq - 2], 0);
  EXPECT_EQ(used[nq - 1], 0);

  // max_iter 0: one evaluation, status 0, equal costs, p only clamped.
  double p0[5] = {0.5, 0.5, 0.5, 0.5, 2.0};
  ASSERT_EQ(N.fit(2, slice, T, k, iv, p0, plo, phi, 0, &used, info), 0);
  EXPECT_EQ(info[0], 0.0);
  EXPECT_EQ(info[1], 1.0);
  EXPECT_EQ(info[2], 0.0);
  EXPECT_EQ(info[3], info[4]);
  EXPECT_EQ(p0[4], 0.99);

  // Results do not depend on the thread count (one pool task per slice).
  std::vector<double> ref;
  for (int threads : {1, 15}) {
    kr_set_threads(threads);
    double pp[5] = {0.45, 0.55, 0.3, 0.6, 0.2}, inf[5];
    ASSERT_EQ(N.fit(2, slice, T, k, iv, pp, plo, phi, 50, &used, inf), 0);
    std::vector<double> got(pp, pp + 5);
    got.insert(got.end(), inf, inf + 5);
    if (ref.empty()) {
      ref = got;
    } else {
      for (size_t i = 0; i < got.size(); ++i) EXPECT_BITEQ(got[i], ref[i]);
    }
  }
  kr_set_threads(0);
}

TEST(RbergomiFit, FlatGridInterpolatesExactly) {
  // A network whose outputs are all 0.25 (zero weights): every quote inside the grid, on or off
  // the grid points, has model volatility 0.25, so the cost at the start is 0.
  Net N;
  for (double& w : N.weights) w = 0.0;
  N.mean.assign(12, 0.25);
  std::vector<int32_t> slice = {0, 0, 0};
  std::vector<double> T = {0.3, 0.77, 1.0}, k = {-0.1, 0.05, 0.2}, iv = {0.25, 0.25, 0.25};
  const double plo[4] = {0, 0, 0, 0}, phi[4] = {1, 1, 1, 1};
  double p[4] = {0.5, 0.5, 0.5, 0.5}, info[5];
  std::vector<int32_t> used;
  ASSERT_EQ(N.fit(1, slice, T, k, iv, p, plo, phi, 0, &used, info), 0);
  for (int32_t u : used) EXPECT_EQ(u, 1);
  EXPECT_NEAR(info[3], 0.0, 1e-30);
}

TEST(RbergomiExports, Refusals) {
  const Net N;
  std::vector<int32_t> slice = {0, 1}, used;
  std::vector<double> T = {0.5, 0.5}, k = {0.0, 0.0}, iv = {0.2, 0.2};
  std::vector<double> plo(41, 0.01), phi(41, 0.99), p(41, 0.5);
  double info[5];
  EXPECT_EQ(N.fit(1, slice, T, k, iv, p.data(), plo.data(), phi.data(), 10, &used, info), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_rbergomi: slice out of range");
  std::vector<int32_t> neg = {0, -1};
  EXPECT_EQ(N.fit(2, neg, T, k, iv, p.data(), plo.data(), phi.data(), 10, &used, info), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_rbergomi: slice out of range");
  EXPECT_EQ(N.fit(38, slice, T, k, iv, p.data(), plo.data(), phi.data(), 10, &used, info), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_rbergomi: bad argument");
  EXPECT_EQ(N.fit(37, slice, T, k, iv, p.data(), plo.data(), phi.data(), 0, &used, info), 0);
  EXPECT_EQ(N.fit(0, slice, T, k, iv, p.data(), plo.data(), phi.data(), 10, &used, info), -2);
  // An empty or NaN box is refused; lo = hi pins the parameter.
  for (double bad_lo : {1.5, static_cast<double>(NAN)}) {
    std::vector<double> lo2 = plo;
    lo2[2] = bad_lo;
    EXPECT_EQ(N.fit(2, slice, T, k, iv, p.data(), lo2.data(), phi.data(), 10, &used, info), -2);
    EXPECT_STREQ(kr_last_error(), "kr_calib_rbergomi: empty bounds");
  }
  {
    std::vector<double> lo2 = plo, hi2 = phi, p2 = p;
    lo2[2] = hi2[2] = 0.3;
    EXPECT_EQ(N.fit(2, slice, T, k, iv, p2.data(), lo2.data(), hi2.data(), 10, &used, info), 0) << kr_last_error();
    EXPECT_EQ(p2[2], 0.3);
  }

  auto call = [&](Net n, int32_t nT, int32_t nk, int32_t nlayers) {
    used.assign(2, 0);
    return kr_calib_rbergomi(nlayers, n.dims.data(), n.weights.data(), n.lo.data(), n.hi.data(), n.mean.data(),
                             n.sd.data(), nT, nk, n.grid_T.data(), n.grid_k.data(), 2, 2, slice.data(), T.data(),
                             k.data(), iv.data(), nullptr, p.data(), plo.data(), phi.data(), 10, used.data(), info);
  };
  Net bad = N;
  bad.dims[0] = 3;
  EXPECT_EQ(call(bad, 3, 4, 2), -2);
  bad = N;
  bad.dims[1] = 0;  // an inner width of 0
  EXPECT_EQ(call(bad, 3, 4, 2), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_rbergomi: bad argument");
  EXPECT_EQ(call(N, 2, 6, 2), 0);  // 12 outputs either way
  EXPECT_EQ(call(N, 0, 12, 2), -2);
  bad = N;
  bad.grid_T = {0.25, 0.25, 1.0};
  EXPECT_EQ(call(bad, 3, 4, 2), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_rbergomi: grid_T must be increasing");
  bad.grid_T = {0.25, NAN, 1.0};
  EXPECT_EQ(call(bad, 3, 4, 2), -2);
  // One maturity row: nothing can be interpolated, the fit has nothing to do.
  bad = N;
  bad.dims[2] = 4;
  bad.weights.resize((4 + 1) * 6 + (6 + 1) * 4);
  EXPECT_EQ(call(bad, 1, 4, 2), 0);
  EXPECT_EQ(used[0], 0);
  EXPECT_EQ(info[2], 1.0);
  EXPECT_EQ(info[1], 1.0);
  EXPECT_EQ(kr_calib_rbergomi(2, N.dims.data(), N.weights.data(), nullptr, N.hi.data(), N.mean.data(), N.sd.data(), 3, 4,
                              N.grid_T.data(), N.grid_k.data(), 2, 2, slice.data(), T.data(), k.data(), iv.data(),
                              nullptr, p.data(), plo.data(), phi.data(), 10, used.data(), info),
            -2);
}
