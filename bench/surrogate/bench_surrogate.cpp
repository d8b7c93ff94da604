// Surrogate networks: run_net rows per second on an 8-64-64-64-1 network with 6 planes (value,
// four tangents, the second-order plane) per build, on one thread and on all pool threads
// (arguments: build 0 scalar / 1 avx2x4 / 2 avx512x8, threads 0 = all); kr_surrogate_price at
// n = 10^6 with and without Greeks; and the same network's dense forward pass written with
// OpenBLAS (dgemm per layer over all planes of all rows) for comparison.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "surrogate/image.h"
#include "surrogate/surrogate.h"
#ifdef KR_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

// Layer l maps kDims[l] inputs to kDims[l + 1] outputs, so five sizes make four layers. The dims
// line in model() has to list the same sizes.
const int kDims[5] = {8, 64, 64, 64, 1};
constexpr int64_t kRows = 1 << 16;

// All weights come first, layer by layer, then all biases: 512 + 4096 + 4096 + 64 = 8768 weights
// and 193 biases. The fixed seed gives the same network in each run.
std::vector<double> payload() {
  std::mt19937_64 g(5);
  std::vector<double> v;
  for (int l = 0; l < 4; ++l) {
    // The bound shrinks with the number of inputs, about 0.354 for 8 and 0.125 for 64, so that
    // wide layers do not blow up the sums.
    std::uniform_real_distribution<double> d(-1.0 / std::sqrt(kDims[l]), 1.0 / std::sqrt(kDims[l]));
    for (int i = 0; i < kDims[l] * kDims[l + 1]; ++i) v.push_back(d(g));
  }
  for (int l = 0; l < 4; ++l)
    for (int i = 0; i < kDims[l + 1]; ++i) v.push_back(0.01 * i);
  return v;
}

kr_surrogate* model() {
  // Loaded on first use and kept until the process ends; the benchmarks share it and none may free
  // it. A failed load aborts, as there is no benchmark state here to report to.
  static kr_surrogate* m = [] {
    std::string h =
        "kind 2\ndims 8 64 64 64 1\nfc 0 1 0.4 0.04 0.025 1 2.5 0.5\nfhw 0.5 0.8 0.4 0.06 0.025 1 2.5 0.5\n"
        "ys 0.01\nlo 0.5 0.05 0.05 -0.02 0 0\nhi 1.5 3 0.8 0.1 0.05 2\n";
    const std::vector<uint8_t> img = krsur::make_image(h, payload());
    kr_surrogate* p = nullptr;
    if (kr_surrogate_load_mem(img.data(), img.size(), &p) != 0) std::abort();
    return p;
  }();
  return m;
}

// One cached input per plane count, filled on first use. P is the index into v, so it must lie in
// 0 to 6. Six planes take 65536 * 6 * 8 doubles, about 25 MB.
const std::vector<double>& net_input(int P) {
  static std::vector<double> v[7];
  if (v[P].empty()) {
    std::mt19937_64 g(9);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    v[P].resize(kRows * P * 8);
    for (double& x : v[P]) x = d(g);
  }
  return v[P];
}

void BM_RunNet(benchmark::State& state) {
  const char* names[3] = {"scalar", "avx2x4", "avx512x8"};
  const kr::NetKernelFn k = kr::net_kernel_for(names[state.range(0)]);
  // Checked before the pool size is changed, so this return has nothing to restore.
  if (k == nullptr) {
    state.SkipWithError("build not available on this processor");
    return;
  }
  const int32_t was = kr_get_threads();
  kr_set_threads(static_cast<int32_t>(state.range(1)));
  const int P = 6;
  const auto& in = net_input(P);
  std::vector<double> out(kRows * P);
  for (auto _ : state) {
    kr::run_net_with(k, model(), kRows, P, 1, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  kr_set_threads(was);
  // A row counts once whatever its number of planes, so rates at 6 planes and at 1 plane are both
  // in rows.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RunNet)->ArgsProduct({{0, 1, 2}, {1, 0}})->ArgNames({"build", "threads"})->UseRealTime();

void BM_Price(benchmark::State& state) {
  const int64_t n = 1000000;
  static std::vector<std::vector<double>> cols;
  if (cols.empty()) {
    std::mt19937_64 g(1);
    // These ranges lie within the lo and hi lines of the header in model(), column by column; the
    // first is 0.6 to 1.4 inside 0.5 to 1.5.
    const double lo[6] = {0.6, 0.1, 0.1, 0.0, 0.0, 0.0}, hi[6] = {1.4, 2.5, 0.7, 0.08, 0.04, 1.5};
    cols.resize(6);
    for (int k = 0; k < 6; ++k) {
      std::uniform_real_distribution<double> d(lo[k], hi[k]);
      cols[k].resize(n);
      for (double& x : cols[k]) x = d(g);
    }
  }
  const double* ptr[6];
  for (int k = 0; k < 6; ++k) ptr[k] = cols[k].data();
  // Five Greeks per row when asked for. Otherwise the vector is empty and the call gets a null
  // pointer instead.
  std::vector<double> price(n), greeks(state.range(0) ? 5 * n : 0);
  for (auto _ : state) {
    if (kr_surrogate_price(model(), n, ptr, price.data(), state.range(0) ? greeks.data() : nullptr) != 0) std::abort();
    benchmark::DoNotOptimize(price.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Price)->Arg(0)->Arg(1)->ArgName("greeks")->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef KR_HAVE_OPENBLAS
// The same arithmetic as run_net with P planes, as a plain forward pass: per layer one dgemm over
// all planes of all rows (columns), then squareplus and its derivatives elementwise.
void BM_OpenBlasForward(benchmark::State& state) {
  const int P = static_cast<int>(state.range(0));
  // OpenBLAS has its own thread setting; argument 0 gives it the pool's current count.
  openblas_set_num_threads(state.range(1) == 0 ? kr_get_threads() : static_cast<int>(state.range(1)));
  const kr_surrogate* m = model();
  const auto& in = net_input(P);
  const int64_t cols = kRows * P;
  // Both buffers have room for the widest layer, 64 units, because they swap roles after each
  // layer.
  std::vector<double> a(cols * 64), z(cols * 64);
  for (auto _ : state) {
    // Column-major activations: unit i of column c at a[c * width + i]; the input is row-major per plane.
    std::memcpy(a.data(), in.data(), sizeof(double) * cols * 8);
    const double* W = m->W;
    const double* B = m->B;
    for (int l = 0; l < 4; ++l) {
      const int u = kDims[l], t = kDims[l + 1];
      // Each output unit's u weights lie side by side, so W is read as a u by t column-major
      // matrix and transposed. The factor 0.0 makes dgemm overwrite what an earlier layer left in
      // z.
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, t, static_cast<int>(cols), u, 1.0, W, u, a.data(), u, 0.0,
                  z.data(), t);
      for (int64_t r = 0; r < kRows; ++r) {
        double* z0 = z.data() + r * P * t;
        // Only the value plane gets the bias, since the derivative of a constant is zero.
        for (int j = 0; j < t; ++j) z0[j] += B[j];
        // The last layer stays linear.
        if (l < 3) {
          for (int j = 0; j < t; ++j) {
            const double y = z0[j], U = std::sqrt(y * y + 1.0), O = 1.0 / U;
            // Both forms equal (y + U) / 2, because (U + y) * (U - y) = 1. The second avoids
            // cancellation for negative y: at y = -1e9 U rounds to 1e9 and U + y gives 0, while
            // 0.5 / (U - y) gives 2.5e-10.
            const double s = y >= 0 ? (U + y) * 0.5 : 0.5 / (U - y);
            const double d1 = y >= 0 ? (y * O + 1.0) * 0.5 : (O * 0.5) / (U - y);
            const double d2 = ((O * O) * O) * 0.5;
            // Saved before the loop below overwrites plane 1, because the last plane still needs
            // the tangent from before the activation.
            const double z1 = P > 1 ? z0[t + j] : 0.0;
            z0[j] = s;
            // Tangents scale by the first derivative. The second-order plane follows the chain
            // rule and adds d2 times the squared first tangent; with P = 6 that is plane 5.
            for (int k = 1; k < P; ++k) z0[k * t + j] = (P > 2 && k == P - 1) ? d1 * z0[k * t + j] + d2 * (z1 * z1) : d1 * z0[k * t + j];
          }
        }
      }
      // The output becomes the next layer's input without a copy, and after the last layer a holds
      // the result.
      std::swap(a, z);
      W += u * t;
      B += t;
    }
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OpenBlasForward)->ArgsProduct({{1, 6}, {1, 0}})->ArgNames({"planes", "threads"})->UseRealTime();

// Value plane only, through run_net without naming a kernel; the counterpart of BM_OpenBlasForward
// at one plane.
void BM_RunNetPlanes1(benchmark::State& state) {
  const int32_t was = kr_get_threads();
  kr_set_threads(static_cast<int32_t>(state.range(0)));
  const auto& in = net_input(1);
  std::vector<double> out(kRows);
  for (auto _ : state) {
    kr::run_net(model(), kRows, 1, 0, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  kr_set_threads(was);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RunNetPlanes1)->Arg(1)->Arg(0)->ArgName("threads")->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
