// Speed of the surface fits and the scanner: kr_surface_fit_svi on nine-quote slices (exact and
// perturbed smiles), kr_surface_fit_svi_batch over 200 slices per pool size, kr_surface_fit_ssvi on 20 slices of 50 quotes, kr_scanner_slices with irls = 20 and every
// quote left out once.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cmath>
#include <vector>

#include "surfaces/scanner_cases.h"
#include "surfaces/svi_cases.h"

namespace {

// One nine-quote slice per call; the argument picks the slice of surftest::kSliceTable.
void BM_SviNine(benchmark::State& state) {
  // Quotes are built before the loop, so only the fit is timed. The weight pointer is null for an
  // unweighted slice.
  const surftest::SliceCase& c = surftest::kSliceTable[state.range(0)];
  const surftest::SliceQuotes q = surftest::slice_quotes(c);
  kr_svi_fit f;
  for (auto _ : state) {
    kr_surface_fit_svi(c.n, q.k.data(), q.iv.data(), c.weighted ? q.w.data() : nullptr, &f, c.T);
    benchmark::DoNotOptimize(&f);
  }
  // Both counters describe the last call of the loop; the quotes are the same in each call.
  state.counters["evaluations"] = f.evaluations;
  state.counters["status"] = f.status;
}
// exact (step limit), perturbed, weighted, exact (step limit), constrained wing
BENCHMARK(BM_SviNine)->ArgName("slice")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(9)->Unit(benchmark::kMicrosecond);

void BM_SviBatch(benchmark::State& state) {
  // The harness may enter this function several times, so the 200 slices are built once and kept.
  static const surftest::Batch b = surftest::make_batch(200);
  // The pool size stays set after the function ends, so the old value is saved here and put back
  // after the last read of the thread counter.
  const int32_t before = kr_get_threads();
  kr_set_threads(static_cast<int32_t>(state.range(0)));
  std::vector<kr_svi_fit> fits(200);
  for (auto _ : state) {
    kr_surface_fit_svi_batch(200, b.offsets.data(), b.k.data(), b.iv.data(), b.w.data(), b.T.data(), fits.data());
    benchmark::DoNotOptimize(fits.data());
  }
  state.SetItemsProcessed(state.iterations() * 200);
  state.counters["threads"] = kr_get_threads();
  kr_set_threads(before);
}
// The fits run on pool threads, so the rate needs wall time; the CPU time of the calling thread
// would miss their work.
BENCHMARK(BM_SviBatch)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SsviFit(benchmark::State& state) {
  static const surftest::Batch b = [] {
    surftest::Batch z;
    for (int s = 0; s < 20; ++s) {
      // T runs from 0.05 to 1.95 and theta from 0.002 to about 0.0928, rising with each slice.
      const double T = 0.05 + 0.1 * s, theta = 0.04 * T * (1 + 0.01 * s);
      for (int j = 0; j < 50; ++j) {
        const double k = -0.5 + j / 49.0, phi = 0.8 / (std::pow(theta, 0.3) * std::pow(1 + theta, 0.7)), rho = -0.6;
        // Total variance of the SSVI form. At k = 0 the root is 1, so w equals theta.
        const double w = theta / 2 * (1 + rho * phi * k + std::sqrt((phi * k + rho) * (phi * k + rho) + 1 - rho * rho));
        z.k.push_back(k);
        // Total variance becomes a volatility, with a ripple of at most 0.3 percent so that the
        // quotes do not lie exactly on the surface.
        z.iv.push_back(std::sqrt(w / T) * (1 + 0.003 * std::sin(7.0 * j + s)));
      }
      z.T.push_back(T);
      // The running quote count closes the slice: 50 more for each one.
      z.offsets.push_back(static_cast<int64_t>(z.k.size()));
    }
    return z;
  }();
  kr_ssvi_fit f;
  std::vector<double> theta(20);
  for (auto _ : state) {
    kr_surface_fit_ssvi(20, b.offsets.data(), b.k.data(), b.iv.data(), nullptr, b.T.data(), &f, theta.data());
    benchmark::DoNotOptimize(theta.data());
  }
  state.counters["evaluations"] = f.evaluations;
  // One call fits 20 * 50 = 1000 quotes, and those are the items.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SsviFit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScannerSlices(benchmark::State& state) {
  static const surftest::Chain ch = [] {
    surftest::Chain c;
    for (int s = 0; s < 8; ++s) {
      const surftest::SviParams p{0.01 + 0.003 * s, 0.06 + 0.01 * s, -0.5 + 0.1 * s, 0.01 * s, 0.1 + 0.03 * s};
      c.add_slice(p, surftest::k_range(-0.5, 0.5, 25), 100.0, 0.99, 0.1 + 0.2 * s, 0.01);
      // Raises quotes 0, 4, 8 and so on of the new slice by one percent, so the scanner meets
      // quotes off the smile. It has to follow add_slice, because it reads the slice's end offset.
      for (int64_t j = c.offsets[s]; j < c.offsets[s + 1]; j += 4) c.iv[j] *= 1.01;
    }
    return c;
  }();
  const int32_t before = kr_get_threads();
  kr_set_threads(static_cast<int32_t>(state.range(0)));
  surftest::Chain::Result r;
  for (auto _ : state) {
    ch.run(r, 20, true);
    benchmark::DoNotOptimize(r.out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ch.K.size()));
  state.counters["threads"] = kr_get_threads();
  kr_set_threads(before);
}
BENCHMARK(BM_ScannerSlices)->ArgName("threads")->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
