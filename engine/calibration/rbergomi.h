// Rough-Bergomi calibration on a grid model of the implied-volatility surface: a feed-forward
// network given by the caller, or a quote function (the vol-grid surrogate), evaluated per slice
// at (p[0], p[1], p[2], p[3 + s]) and interpolated to the quotes.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

// Up to 37 slices: n = nslices + 3 parameters never exceed the optimiser's 40 x 40 matrices.
inline constexpr int32_t kRbMaxSlices = 37;
inline constexpr int kRbMaxParams = kRbMaxSlices + 3;

struct rb_network {
  int32_t nlayers = 0;
  std::vector<int32_t> dims;
  std::vector<double> weights;           // the caller's layout: per layer its weights, then biases
  std::vector<int64_t> w_off, b_off;     // per layer, offsets of W and b in weights
  double net_lo[4] = {0, 0, 0, 0}, net_hi[4] = {0, 0, 0, 0};
  int32_t nout = 0, width = 0;
  std::vector<double> out_mean, out_std;
};

// For each of nsets input vectors of 4 doubles: ngrid volatilities into vol and 4 ngrid
// derivatives into jac, set after set.
using RbQuoteFn = void (*)(void* user, int64_t nsets, const double* inputs, double* vol, double* jac);

// Total doubles of a network's weights and biases, or -1 when it leaves int64 or the array limit.
int64_t rb_weights_count(int32_t nlayers, const int32_t* dims);

// Copies the network (sizes checked by the caller).
void rb_network_init(rb_network* net, int32_t nlayers, const int32_t* dims, const double* weights,
                     const double* net_lo, const double* net_hi, const double* out_mean, const double* out_std);

// The network's nout outputs for one input vector with 4 derivatives each; buf holds 10 width
// doubles.
void rb_slice_quotes(const rb_network& net, const double* in, double* vol, double* jac, double* buf);

// Places v in a row of n values: the cell and the weight of its lower point; false when no cell
// is wider than 1e-14.
bool grid_place(const double* row, int32_t n, double v, int32_t* cell, double* w);

// Selects the quotes inside the grid (writes used), fits p inside [lo, hi] and fills info.
// Returns 0, or 2 without fitting when a quote function is given and no quote was selected.
int rbergomi_calibrate(const rb_network* net, RbQuoteFn quote_fn, void* user, int32_t nT, int32_t nk,
                       const double* grid_T, const double* grid_k, int32_t nslices, int32_t nq, const int32_t* slice,
                       const double* T, const double* k, const double* iv_mkt, const double* weight, double* p,
                       const double* lo, const double* hi, int32_t max_iter, int32_t* used, double* info);

}  // namespace kr
