// Contexts of the American kernel slots and the per-option record of the ALO kernels.
#pragma once

#include <cstdint>

namespace kr {

// Context of the ALO slots 3, 4 and 5. Outputs are addressed by option index o.
struct aloctx {
  const double* S;
  const double* K;
  const double* T;
  const double* r;
  const double* q;
  const double* sigma;        // slots 4, 5 (null reads as 0)
  const double* price;        // slot 3: target price
  const double* sigma_start;  // slot 3: start volatility
  const int32_t* is_call;
  const int64_t* index;       // item k is option index[k]; null: option k
  double* out;                // slot 5: out[o]; slot 4: out[9o..9o+8]; slot 3: out[o]
  double* vol_derivs;         // slot 3: planes o, o + n, o + 2n
  double* greeks9;            // slot 3: nine values at 9o
  int64_t n;                  // plane stride of vol_derivs
  int32_t scheme;             // 0..6; anything else (as unsigned) reads as 0
  int32_t max_evals;
  int32_t alo_start;
  int32_t* low_vega;
};

// Context of the tree slots 1 and 2; items are positions 0..count-1 of compact arrays.
struct treectx {
  const double* S;
  const double* K;
  const double* T;
  const double* r;
  const double* q;
  const double* price;   // slot 1: target price
  const double* sigma;   // slot 2: volatility
  const int32_t* is_call;
  double* sigma_out;     // slot 1
  double* greeks;        // planes of stride count: slot 2 writes 2, slot 1 writes 3
  double* price_out;     // slot 2
  int64_t count;
  int32_t steps;
  int32_t richardson;
  int32_t smoothing;
  int32_t order;
  int32_t max_evals;
};

// One option as the ALO kernels of slots 3 and 4 see it.
struct alo_item {
  double S, K, T, r, q;
  double sigma;   // 0 when the context has no volatility array
  double target;  // slot 3 only
  double start;   // slot 3 only
  bool is_call;
  int64_t e;      // option index: position of every output
  int32_t count;  // 1; outputs are written only when above 0
};

// The scheme of a context, 0 when outside 0..6 (compared unsigned).
inline int32_t alo_scheme_of(int32_t scheme) { return static_cast<uint32_t>(scheme) <= 6u ? scheme : 0; }

// Fills an alo_item from the context's arrays at option e.
inline alo_item alo_item_at(const aloctx* c, int64_t e) {
  alo_item it;
  it.S = c->S[e];
  it.K = c->K[e];
  it.T = c->T[e];
  it.r = c->r[e];
  it.q = c->q[e];
  it.sigma = c->sigma ? c->sigma[e] : 0.0;
  it.target = c->price ? c->price[e] : 0.0;
  it.start = c->sigma_start ? c->sigma_start[e] : 0.0;
  it.is_call = c->is_call[e] != 0;
  it.e = e;
  it.count = 1;
  return it;
}

}  // namespace kr
