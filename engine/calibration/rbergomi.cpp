// The rough-Bergomi fit: quote selection and placement on the grid, the grid model (network with
// forward derivatives, or a quote function), interpolation in log-strike and total variance, the
// residuals and the optimiser run. Every buffer of a fit is allocated once before the run.
#include "calibration/rbergomi.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "calibration/lm.h"
#include "numerics/checked.h"
#include "numerics/det.h"
#include "runtime/pool.h"

namespace kr {
namespace {

// Fits three shared parameters and one per slice to market volatilities by least squares, over a
// model tabulated on a maturity by log-strike grid. rbergomi_calibrate places each quote once and
// keeps its cells and weights in an rbctx; lm_run then calls rbergomi_residuals at trial points,
// which has rb_quotes refill the slices' grids and interpolate volatilities and derivatives from
// them. With a network, rb_slice_quotes does the refill as pool tasks, one per slice, and
// rb_network_init must have filled the network before. The tasks share the rbctx, but each writes
// its own slice's ranges.
constexpr double kMaxFinite = 1.7976931348623157e308;

struct rbctx {
  const rb_network* net = nullptr;
  RbQuoteFn quote_fn = nullptr;
  void* quote_user = nullptr;
  int32_t nslices = 0, nsel = 0, nT = 0, nk = 0, ngrid = 0;
  std::vector<double> grid_T;
  // These vectors and those of the next line are parallel, one entry per selected quote, and must
  // grow together.
  std::vector<int32_t> sel_slice, sel_row, k_lo, k_hi;
  // w_T, w_lo and w_hi weigh the lower neighbour; the upper one gets one minus the weight.
  std::vector<double> w_T, w_lo, w_hi, T, iv_mkt, weight;
  std::vector<double> vol, jac;     // nslices ngrid, 4 nslices ngrid
  std::vector<double> work;         // the optimiser's two pairs
  std::vector<double> quotes;       // m model volatilities then 4 m derivatives
  std::vector<double> net_buf;      // 10 width per slice
  std::vector<double> inputs;       // 4 per slice
};

void rb_quotes(rbctx& c, const double* p) {
  const int32_t ns = c.nslices, ng = c.ngrid;
  if (c.quote_fn != nullptr) {
    for (int32_t s = 0; s < ns; ++s) {
      c.inputs[4 * s] = p[0];
      c.inputs[4 * s + 1] = p[1];
      c.inputs[4 * s + 2] = p[2];
      c.inputs[4 * s + 3] = p[3 + s];
    }
    c.quote_fn(c.quote_user, ns, c.inputs.data(), c.vol.data(), c.jac.data());
  } else {
    const int64_t bw = 10 * int64_t{c.net->width};
    // Slice s writes ngrid values of vol, 4 ngrid of jac and its own part of net_buf, so the tasks
    // need no lock.
    pool().parallel_for(ns, 0, [&](int64_t s) {
      const double in[4] = {p[0], p[1], p[2], p[3 + s]};
      rb_slice_quotes(*c.net, in, c.vol.data() + s * ng, c.jac.data() + 4 * s * ng, c.net_buf.data() + s * bw);
    });
  }
  const int32_t m = c.nsel, nk = c.nk;
  double* sig = c.quotes.data();
  double* dsig = sig + m;
  for (int32_t i = 0; i < m; ++i) {
    const int64_t s = c.sel_slice[i];
    const double* V = c.vol.data() + s * ng;
    const double* J = c.jac.data() + 4 * s * ng;
    const int32_t r = c.sel_row[i];
    // Two neighbouring maturities may have different log-strikes, so each row has its own cell: a
    // is the lower point in row r, e the lower point in row r + 1.
    const int64_t a = int64_t{r} * nk + c.k_lo[i], e = int64_t{r + 1} * nk + c.k_hi[i];
    const double wl = c.w_lo[i], wh = c.w_hi[i], wT = c.w_T[i], Tr = c.grid_T[r], Tr1 = c.grid_T[r + 1];
    const double slo = wl * V[a] + (1.0 - wl) * V[a + 1];
    const double shi = wh * V[e] + (1.0 - wh) * V[e + 1];
    // Total variance, volatility squared times maturity, is linear in T between the rows. With wT
    // = 0.5, slo = 0.2 at Tr = 1, shi = 0.3 at Tr1 = 2 and T = 1.5 it is 0.02 + 0.09 = 0.11, and
    // sqrt(0.11 / 1.5) is about 0.271.
    const double sg = std::sqrt((wT * (slo * slo) * Tr + (1.0 - wT) * (shi * shi) * Tr1) / c.T[i]);
    sig[i] = sg;
    for (int q = 0; q < 4; ++q) {
      const double dlo = wl * J[4 * a + q] + (1.0 - wl) * J[4 * (a + 1) + q];
      const double dhi = wh * J[4 * e + q] + (1.0 - wh) * J[4 * (e + 1) + q];
      // Chain rule through the square root: the derivative of the total variance, divided by 2 T
      // sg.
      dsig[4 * int64_t{i} + q] = ((2.0 * wT * slo * Tr) * dlo + (2.0 * (1.0 - wT) * shi * Tr1) * dhi) / (c.T[i] * 2.0 * sg);
    }
  }
}

int rbergomi_residuals(rbctx& c, const double* p, double* r, double* J) {
  rb_quotes(c, p);
  const int32_t m = c.nsel, n = c.nslices + 3;
  const double* sig = c.quotes.data();
  const double* dsig = sig + m;
  for (int32_t i = 0; i < m; ++i) {
    const double w = c.weight[i];
    // The weight multiplies the residual itself, so it enters the sum of squares squared.
    r[i] = (sig[i] - c.iv_mkt[i]) * w;
    double* row = J + int64_t{i} * n;
    // A quote depends on the three shared parameters and on its own slice's, so the other columns
    // must be cleared. With 3 slices, a quote of slice 1 fills columns 0, 1, 2 and 4 of 6.
    for (int32_t q = 0; q < n; ++q) row[q] = 0.0;
    for (int q = 0; q < 3; ++q) row[q] = w * dsig[4 * int64_t{i} + q];
    row[3 + c.sel_slice[i]] = w * dsig[4 * int64_t{i} + 3];
    // The negated comparison catches NaN as well as infinity. The rows after a failing quote are
    // left unwritten.
    if (!(std::fabs(r[i]) <= kMaxFinite)) return -1;
  }
  return 0;
}

inline double softplus(double s) {
  // Above 30 the dropped term log(1 + exp(-s)) is below 1e-13.
  if (s > 30.0) return s;
  if (s < -745.0) return 0.0;
  const double e = det_exp(s), u = 1.0 + e;
  // The second term gives back what rounding 1 + e lost. When u rounds to 1, as for s = -40, log(1
  // + e) equals e to double precision.
  return u != 1.0 ? det_log(u) - ((u - 1.0) - e) / u : e;
}

}  // namespace

int64_t rb_weights_count(int32_t nlayers, const int32_t* dims) {
  int64_t total = 0;
  for (int32_t l = 0; l < nlayers; ++l) {
    int64_t t;
    // Each output of a layer has dims[l] weights and one bias: dims 4, 30, 88 give 5 * 30 + 31 *
    // 88 = 2878.
    if (!checked_mul(int64_t{dims[l]} + 1, dims[l + 1], &t) || !checked_add(total, t, &total)) return -1;
  }
  return bytes_fit(total, 8) ? total : -1;
}

void rb_network_init(rb_network* net, int32_t nlayers, const int32_t* dims, const double* weights,
                     const double* net_lo, const double* net_hi, const double* out_mean, const double* out_std) {
  net->nlayers = nlayers;
  net->dims.assign(dims, dims + nlayers + 1);
  const int64_t total = rb_weights_count(nlayers, dims);
  net->weights.assign(weights, weights + total);
  net->w_off.resize(static_cast<size_t>(nlayers));
  net->b_off.resize(static_cast<size_t>(nlayers));
  int64_t off = 0;
  net->width = 0;
  // The input and output layers count too, since rb_slice_quotes keeps every layer in planes of
  // this width.
  for (int32_t l = 0; l <= nlayers; ++l) net->width = dims[l] > net->width ? dims[l] : net->width;
  for (int32_t l = 0; l < nlayers; ++l) {
    // For dims 4, 30, 88 the offsets are W 0 and b 120, then W 150 and b 2790. This walk must
    // match rb_weights_count, which sized the copy.
    net->w_off[l] = off;
    off += int64_t{dims[l]} * dims[l + 1];
    net->b_off[l] = off;
    off += dims[l + 1];
  }
  for (int q = 0; q < 4; ++q) {
    net->net_lo[q] = net_lo[q];
    net->net_hi[q] = net_hi[q];
  }
  net->nout = dims[nlayers];
  net->out_mean.assign(out_mean, out_mean + net->nout);
  net->out_std.assign(out_std, out_std + net->nout);
}

void rb_slice_quotes(const rb_network& net, const double* in, double* vol, double* jac, double* buf) {
  const int64_t w = net.width;
  double* cur = buf;           // 5 planes: values, then d / d input q
  double* nxt = buf + 5 * w;
  for (int q = 0; q < 4; ++q) {
    // Maps [net_lo, net_hi] to [-1, 1] without clamping; the slope seeds the derivative plane of
    // input q.
    const double scale = 2.0 / (net.net_hi[q] - net.net_lo[q]);
    cur[q] = (in[q] - net.net_lo[q]) * scale - 1.0;
    for (int d = 0; d < 4; ++d) cur[(1 + d) * w + q] = d == q ? scale : 0.0;
  }
  for (int32_t l = 0; l < net.nlayers; ++l) {
    const int32_t nin = net.dims[l], nout = net.dims[l + 1];
    const double* W = net.weights.data() + net.w_off[l];
    const double* b = net.weights.data() + net.b_off[l];
    const bool last = l == net.nlayers - 1;
    for (int32_t o = 0; o < nout; ++o) {
      const double* Wo = W + int64_t{o} * nin;
      double s = b[o], t[4] = {0, 0, 0, 0};
      for (int32_t i = 0; i < nin; ++i) {
        s += Wo[i] * cur[i];
        for (int d = 0; d < 4; ++d) t[d] += Wo[i] * cur[(1 + d) * w + i];
      }
      if (!last) {
        // The slope of softplus is the logistic function of s, so it must be taken before s is
        // overwritten below. Above 745 exp(-s) vanishes and the slope is 1, so t stays as it is.
        if (s <= 745.0) {
          const double lg = 1.0 / (1.0 + det_exp(-s));
          for (double& x : t) x *= lg;
        }
        s = softplus(s);
      }
      nxt[o] = s;
      for (int d = 0; d < 4; ++d) nxt[(1 + d) * w + o] = t[d];
    }
    double* tmp = cur;
    // After the swap cur is the layer just computed, so the outputs end up in cur for odd and even
    // nlayers alike.
    cur = nxt;
    nxt = tmp;
  }
  for (int32_t o = 0; o < net.nout; ++o) {
    vol[o] = cur[o] * net.out_std[o] + net.out_mean[o];
    for (int d = 0; d < 4; ++d) jac[4 * int64_t{o} + d] = cur[(1 + d) * w + o] * net.out_std[o];
  }
}

bool grid_place(const double* x, int32_t n, double v, int32_t* cell, double* w) {
  if (n < 2) return false;
  int32_t i = 0;
  while (i < n - 2 && x[i + 1] <= v) ++i;
  auto usable = [&](int32_t c) { return x[c + 1] - x[c] > 1e-14; };
  int32_t c = -1;
  if (usable(i)) {
    c = i;
  } else {
    // Falls back to the nearest usable cell on the left, then on the right. In {0, 1, 1} the value
    // 1 lands in the empty cell 1 and moves to cell 0 with weight 0, which is the point 1 itself.
    for (int32_t j = i - 1; j >= 0 && c < 0; --j)
      if (usable(j)) c = j;
    for (int32_t j = i + 1; j <= n - 2 && c < 0; ++j)
      if (usable(j)) c = j;
  }
  if (c < 0) return false;
  *cell = c;
  *w = (x[c + 1] - v) / (x[c + 1] - x[c]);
  return true;
}

int rbergomi_calibrate(const rb_network* net, RbQuoteFn quote_fn, void* user, int32_t nT, int32_t nk,
                       const double* grid_T, const double* grid_k, int32_t nslices, int32_t nq, const int32_t* slice,
                       const double* T, const double* k, const double* iv_mkt, const double* weight, double* p,
                       const double* lo, const double* hi, int32_t max_iter, int32_t* used, double* info) {
  rbctx c;
  c.net = net;
  c.quote_fn = quote_fn;
  c.quote_user = user;
  c.nslices = nslices;
  c.nT = nT;
  c.nk = nk;
  c.ngrid = quote_fn ? nT * nk : net->nout;
  c.grid_T.assign(grid_T, grid_T + nT);
  for (int32_t j = 0; j < nq; ++j) {
    used[j] = 0;
    // A grid of one maturity or one log-strike has no cell to interpolate in.
    if (nT < 2 || nk < 2) continue;
    const double t = T[j];
    // Written negated so that a NaN maturity is skipped too.
    if (!(grid_T[0] <= t && t <= grid_T[nT - 1])) continue;
    // A maturity equal to an inner grid point starts the cell above it with w_T = 1; the last grid
    // maturity stays in the last cell with w_T = 0.
    int32_t r = 0;
    while (r < nT - 2 && t >= grid_T[r + 1]) ++r;
    const double* row0 = grid_k + int64_t{r} * nk;
    const double* row1 = row0 + nk;
    int32_t clo, chi;
    double wlo, whi;
    // The log-strike must lie within both rows' ranges; a quote covered at only one of the two
    // maturities is left out.
    if (!(row0[0] <= k[j] && row0[nk - 1] >= k[j]) || !grid_place(row0, nk, k[j], &clo, &wlo)) continue;
    if (!(row1[0] <= k[j] && row1[nk - 1] >= k[j]) || !grid_place(row1, nk, k[j], &chi, &whi)) continue;
    c.sel_slice.push_back(slice[j]);
    c.sel_row.push_back(r);
    c.k_lo.push_back(clo);
    c.k_hi.push_back(chi);
    c.w_lo.push_back(wlo);
    c.w_hi.push_back(whi);
    c.w_T.push_back((grid_T[r + 1] - t) / (grid_T[r + 1] - grid_T[r]));
    c.T.push_back(t);
    c.iv_mkt.push_back(iv_mkt[j]);
    c.weight.push_back(weight ? weight[j] : 1.0);
    used[j] = 1;
  }
  c.nsel = static_cast<int32_t>(c.sel_slice.size());
  if (quote_fn != nullptr && c.nsel == 0) return 2;
  const int n = nslices + 3;
  const int64_t ng = c.ngrid;
  c.vol.assign(static_cast<size_t>(nslices * ng), 0.0);
  c.jac.assign(static_cast<size_t>(4 * nslices * ng), 0.0);
  c.work.assign(static_cast<size_t>(lm_work_size(c.nsel, n) > 0 ? lm_work_size(c.nsel, n) : 1), 0.0);
  c.quotes.assign(static_cast<size_t>(5 * int64_t{c.nsel} + 1), 0.0);
  if (net != nullptr) c.net_buf.assign(static_cast<size_t>(10 * int64_t{net->width} * nslices), 0.0);
  c.inputs.assign(static_cast<size_t>(4 * nslices), 0.0);
  // Both exports write 1e-12 and 1e-10 into their certificates as literal ftol and xtol, so a
  // change here must be made there too.
  const LmOptions opt{max_iter, 1e-12, 1e-10, 0.0, 1e-3};
  LmResult res;
  lm_run<kRbMaxParams>(&res, n, c.nsel, p, lo, hi, opt, c.work.data(),
                       [&c](const double* x, double* r, double* J) { return rbergomi_residuals(c, x, r, J); });
  if (info != nullptr) lm_info(res, info);
  return 0;
}

}  // namespace kr
