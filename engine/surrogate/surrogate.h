// Surrogate models: the loaded handle and the internal evaluators other subsystems call.
//
// Everything here may throw std::bad_alloc (work arrays come from the general allocator); the
// exports that call these functions convert it into status -4.
#pragma once

#include <korvane.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/kernel_set.h"

// The handle behind the public kr_surrogate pointer. Never modified after a successful load.
struct kr_surrogate {
  int32_t kind = 0;
  int32_t nlayers = 0;
  int32_t dims[8] = {};
  double fc[8] = {};
  double fhw[8] = {};
  double ys = 0.0;
  const double* W = nullptr;
  const double* B = nullptr;
  int32_t n_in = 0;
  int32_t n_out = 0;
  int32_t n_par = 0;
  std::vector<double> weights;
  std::vector<double> biases;
  std::vector<double> lo;
  std::vector<double> hi;
  std::vector<double> grid_T;
  std::vector<double> grid_k;
  std::map<std::string, double> err;
  char weights_sha256[65] = {};
};

namespace kr {

// Grid shape of the fixed-grid kinds (5 and 6).
inline constexpr int32_t kGridRows = 12;
inline constexpr int32_t kGridCols = 17;
inline constexpr int32_t kGridPoints = 204;
// Points of a kind-7 curve.
inline constexpr int32_t kCurvePoints = 33;

// Largest layer width and total parameter count a model may have.
inline constexpr int64_t kMaxLayerWidth = 4096;
inline constexpr int64_t kMaxParameters = INT64_C(1) << 24;

// Reads an image of len bytes; 0 and a new handle in *out, or -2 with the last-error text set and
// *out untouched. Never reads outside [data, data + len).
int32_t parse_surrogate(const uint8_t* data, int64_t len, kr_surrogate** out);

// The grid, domain and digest of a fixed-grid model (kinds 5 and 6), as pointers into the
// handle, valid until it is freed. A null handle or another kind returns -2, sets no error text
// and writes nothing. The eight output pointers must be valid.
int32_t surrogate_grid_geometry(const kr_surrogate* model, int32_t* kind, int32_t* n_maturities,
                                int32_t* n_strikes, const double** grid_T, const double** grid_k,
                                const double** lo, const double** hi, const char** weights_sha256);

// Volatility grids of nsets parameter vectors (n_par values each) of a kind 5 or 6 model:
// iv[s*204 + g] and, when jac is not null, jac[(s*204 + g)*n_par + p]. Sets outside the model's
// domain get NaN. The kind is not checked.
void eval_vol_grid(const kr_surrogate* model, int64_t nsets, const double* params, double* iv, double* jac);

// Curves of a kind-7 model: x holds (p0..p4, T) per item; iv[i*33 + j], jac[(i*33 + j)*5 + p].
void eval_curve(const kr_surrogate* model, int64_t n, const double* x, double* iv, double* jac);

// The 33 log-strikes of a kind-7 curve at maturity T.
void curve_nodes(double T, double nodes[33]);

// Weights of the natural cubic spline through (nodes[j], y_j) at v: value = sum weights[j] y_j.
// Nodes not above the last kept one are skipped (weight 0). Returns false, all weights 0, when
// fewer than two knots remain.
bool surrogate_interp(const double* nodes, int32_t count, double* weights, double v);

// The dense network with forward tangents: see net.cpp.
void run_net(const kr_surrogate* model, int64_t rows, int32_t P, int32_t second_order, const double* input,
             double* output);

// One chunk through all layers, in one instruction-set build.
using NetKernelFn = void (*)(int64_t c, int32_t P, int32_t second_order, int32_t L, const int32_t* dims,
                             const double* W, const double* B, double* bufA, double* bufB);

// Each build's kernel (the emulated 8-lane one weak: the shared library has none).
#define KR_DECLARE_NET_KERNEL_AS(ns, attr)                                                                  \
  namespace ns {                                                                                           \
  attr void net_kernel(int64_t c, int32_t P, int32_t second_order, int32_t L, const int32_t* dims,          \
                       const double* W, const double* B, double* bufA, double* bufB);                       \
  }
KR_DECLARE_NET_KERNEL_AS(scalar, )
KR_DECLARE_NET_KERNEL_AS(avx2, )
KR_DECLARE_NET_KERNEL_AS(avx512, )
KR_DECLARE_NET_KERNEL_AS(emu8, KR_EMU8_WEAK)

// The build the networks use ("scalar", "avx2x4" or "avx512x8"), chosen once from KR_CPU_PATH
// and the processor.
const char* net_build_name();
// A kernel set's network kernel, or the one of the set named build ("scalar", "avx2x4",
// "avx512x8", or the tests' emulated "emu8x8"); null for an unknown set or name, one this
// processor cannot run, or the emulated one in the shared library. The networks' own choice
// (net_build_name) never takes the emulated kernel.
NetKernelFn net_kernel_for(const PricingKernelSet* set);
NetKernelFn net_kernel_for(const char* build);
// run_net with a given kernel (the tests compare builds with it).
void run_net_with(NetKernelFn kernel, const kr_surrogate* model, int64_t rows, int32_t P, int32_t second_order,
                  const double* input, double* output);

// Zero-filled work array. Tests can make the n-th such allocation from now fail.
std::vector<double> work_array(int64_t count);
void surrogate_fail_allocation_after(int64_t n);  // n < 0 turns the failure off

}  // namespace kr
