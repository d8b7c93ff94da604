// The layer kernel of the surrogate networks, written once over the lane type: the lanes are
// rows of the chunk, so every build forms each sum in the same order, one product and one
// addition at a time, and the builds give the same bits.
#include <cstring>

#include "runtime/simd.h"

namespace kr::KR_NS {
namespace {

// Sums of JB output units for RB row vectors starting at row r; inputs in increasing order
// from 0, the bias (when given) added after the sum.
template <int JB, int RB>
inline void dense_block(int64_t c, int32_t u, const double* W, int32_t j0, const double* bias, const double* in,
                        double* out, int64_t r) {
  Vd acc[JB][RB];
  for (int jj = 0; jj < JB; ++jj)
    for (int rr = 0; rr < RB; ++rr) acc[jj][rr] = Vd(0.0);
  for (int32_t i = 0; i < u; ++i) {
    Vd x[RB];
    for (int rr = 0; rr < RB; ++rr) x[rr] = Vd::load(in + i * c + r + rr * kLanes);
    for (int jj = 0; jj < JB; ++jj) {
      const Vd w(W[static_cast<int64_t>(j0 + jj) * u + i]);
      for (int rr = 0; rr < RB; ++rr) acc[jj][rr] = acc[jj][rr] + w * x[rr];
    }
  }
  for (int jj = 0; jj < JB; ++jj)
    for (int rr = 0; rr < RB; ++rr) {
      Vd v = acc[jj][rr];
      if (bias != nullptr) v = v + Vd(bias[j0 + jj]);
      v.store(out + (j0 + jj) * c + r + rr * kLanes);
    }
}

template <int JB>
inline void dense_units(int64_t c, int32_t u, const double* W, int32_t j0, const double* bias, const double* in,
                        double* out) {
  int64_t r = 0;
  for (; r + 2 * kLanes <= c; r += 2 * kLanes) dense_block<JB, 2>(c, u, W, j0, bias, in, out, r);
  for (; r < c; r += kLanes) dense_block<JB, 1>(c, u, W, j0, bias, in, out, r);
}

// One plane of one layer: t sums over u inputs for all c rows.
void dense_plane(int64_t c, int32_t u, int32_t t, const double* W, const double* bias, const double* in, double* out) {
  int32_t j = 0;
  for (; j + 4 <= t; j += 4) dense_units<4>(c, u, W, j, bias, in, out);
  for (; j < t; ++j) dense_units<1>(c, u, W, j, bias, in, out);
}

// Squareplus on the value plane and its first (and on request second) derivative on the others.
void activate(int64_t c, int32_t t, int32_t P, int32_t second_order, double* z) {
  const int64_t plane = static_cast<int64_t>(t) * c;
  for (int64_t q = 0; q < plane; q += kLanes) {
    const Vd y = Vd::load(z + q);
    const Vd U = sqrt(y * y + Vd(1.0));
    const Vd O = Vd(1.0) / U;
    const Md pos = y >= Vd(0.0);
    const Vd den = U - y;  // the y < 0 forms avoid the cancellation of y + U
    const Vd s = select(pos, (U + y) * Vd(0.5), Vd(0.5) / den);
    const Vd sp = select(pos, (y * O + Vd(1.0)) * Vd(0.5), (O * Vd(0.5)) / den);
    s.store(z + q);
    if (second_order) {
      const Vd spp = ((O * O) * O) * Vd(0.5);
      const Vd z1 = Vd::load(z + plane + q);
      for (int32_t k = 1; k < P - 1; ++k) (sp * Vd::load(z + k * plane + q)).store(z + k * plane + q);
      double* last = z + (P - 1) * plane + q;
      (sp * Vd::load(last) + spp * (z1 * z1)).store(last);
    } else {
      for (int32_t k = 1; k < P; ++k) (sp * Vd::load(z + k * plane + q)).store(z + k * plane + q);
    }
  }
}

}  // namespace

void net_kernel(int64_t c, int32_t P, int32_t second_order, int32_t L, const int32_t* dims, const double* W,
                const double* B, double* bufA, double* bufB) {
  double* in = bufA;
  double* out = bufB;
  for (int32_t l = 0; l < L; ++l) {
    const int32_t u = dims[l], t = dims[l + 1];
    for (int32_t k = 0; k < P; ++k)
      dense_plane(c, u, t, W, k == 0 ? B : nullptr, in + static_cast<int64_t>(k) * u * c,
                  out + static_cast<int64_t>(k) * t * c);
    if (l < L - 1) activate(c, t, P, second_order, out);
    W += static_cast<int64_t>(u) * t;
    B += t;
    double* tmp = in;
    in = out;
    out = tmp;
  }
  if (in != bufA) std::memcpy(bufA, in, sizeof(double) * static_cast<size_t>(dims[L]) * P * c);
}

}  // namespace kr::KR_NS
