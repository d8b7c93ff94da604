// Heston pricing (10 maturities x 50 quotes x 128 nodes, with the jacobian), a Heston fit of
// 2 rounds x 100 steps on the same quotes, and a SABR fit of 50 maturities x 20 quotes; per
// build and thread count (1 or all). Builds the machine lacks are skipped.
// The cost of a call against its size: one quote against 200 quotes of one maturity and of ten
// maturities (per quote), at 128 and 1024 nodes, and a batch of 10,000 quotes over 50 maturities on 1 and all threads
// (the AVX2 build). SABR volatilities with and without the jacobian, one thread, per build.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <time.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/select_build.h"

namespace {

// nmat maturities T = 0.1 + dT j with `per` strikes 60 .. 140 each, priced at 128 nodes.
struct HestonQuotes {
  std::vector<double> T, F, D, atm, K, price, jac;
  std::vector<int32_t> mat, call;
  explicit HestonQuotes(int nmat = 10, int per = 50, double dT = 0.3) {
    for (int j = 0; j < nmat; ++j) {
      T.push_back(0.1 + dT * j);
      F.push_back(100.0);
      D.push_back(1.0 - 0.005 * j);
      atm.push_back(0.2);
      for (int i = 0; i < per; ++i) {
        mat.push_back(j);
        K.push_back(60.0 + 80.0 * i / (per - 1.0));
        call.push_back(K.back() >= 100.0);
      }
    }
    price.resize(K.size());
    jac.resize(5 * K.size());
    const double p[5] = {0.04, 1.5, 0.04, 0.3, -0.7};
    kr_calib_heston_price(nmat, T.data(), F.data(), D.data(), atm.data(), nq(), mat.data(), K.data(), call.data(), p,
                          128, price.data(), nullptr);
  }
  int32_t nq() const { return static_cast<int32_t>(K.size()); }
};

HestonQuotes& heston() {
  static HestonQuotes q;
  return q;
}

bool setup(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(0)))) return false;
  kr_set_threads(static_cast<int32_t>(st.range(1)));
  return true;
}
void teardown(benchmark::State& st) {
  st.SetLabel(krbench::build_label(static_cast<int>(st.range(0)), st.range(1)));
  kr_set_threads(0);
  kr_set_cpu_path("auto");
}

void BM_HestonPrice(benchmark::State& st) {
  if (!setup(st)) return;
  HestonQuotes& q = heston();
  const double p[5] = {0.05, 2.0, 0.05, 0.4, -0.6};
  for (auto _ : st) {
    kr_calib_heston_price(10, q.T.data(), q.F.data(), q.D.data(), q.atm.data(), 500, q.mat.data(), q.K.data(),
                          q.call.data(), p, 128, q.price.data(), q.jac.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * 500);
  teardown(st);
}

void BM_HestonFit(benchmark::State& st) {
  if (!setup(st)) return;
  HestonQuotes& q = heston();
  const double lo[5] = {1e-4, 0.1, 1e-4, 0.05, -0.99}, hi[5] = {0.5, 10, 0.5, 2, 0.99};
  // The market prices sit off the model (a smile the model cannot match exactly), so the fit
  // runs its whole budget rather than stopping at a perfect fit.
  std::vector<double> mkt(q.price);
  for (size_t i = 0; i < mkt.size(); ++i) mkt[i] += 0.01 * std::sin(0.7 * i);
  double info[5] = {0, 0, 0, 0, 0};
  for (auto _ : st) {
    double p[5] = {0.08, 3.0, 0.02, 0.6, -0.3};
    kr_calib_heston(10, q.T.data(), q.F.data(), q.D.data(), q.atm.data(), 500, q.mat.data(), q.K.data(), q.call.data(),
                    mkt.data(), nullptr, p, lo, hi, 128, 2, 100, info);
    benchmark::DoNotOptimize(p);
  }
  st.counters["evaluations"] = info[1];
  st.counters["iterations"] = info[0];
  teardown(st);
}

// 50 maturities x 20 strikes 70 .. 130 with their SABR parameters.
struct SabrSmiles {
  std::vector<double> T, F, K, truth;
  std::vector<int32_t> mat;
  SabrSmiles() {
    for (int j = 0; j < 50; ++j) {
      T.push_back(0.1 + 0.1 * j);
      F.push_back(100.0);
      truth.insert(truth.end(), {0.2 + 0.001 * j, -0.3, 0.6});
      for (int i = 0; i < 20; ++i) {
        mat.push_back(j);
        K.push_back(70.0 + 60.0 * i / 19.0);
      }
    }
  }
};

void BM_SabrFit(benchmark::State& st) {
  if (!setup(st)) return;
  const SabrSmiles s;
  const std::vector<double>&T = s.T, &F = s.F, &K = s.K, &truth = s.truth;
  const std::vector<int32_t>& mat = s.mat;
  std::vector<double> iv(K.size());
  kr_calib_sabr_vols(50, T.data(), F.data(), 1000, mat.data(), K.data(), 1.0, 0, truth.data(), iv.data(), nullptr);
  for (size_t i = 0; i < iv.size(); ++i) iv[i] += 1e-4 * std::sin(1.3 * i);
  const double lo[3] = {1e-4, -0.999, 1e-4}, hi[3] = {5, 0.999, 5};
  std::vector<double> info(250);
  for (auto _ : st) {
    std::vector<double> p(150);
    for (int j = 0; j < 50; ++j) {
      p[3 * j] = 0.3;
      p[3 * j + 1] = 0.0;
      p[3 * j + 2] = 0.3;
    }
    kr_calib_sabr(50, T.data(), F.data(), 1000, mat.data(), K.data(), 1.0, iv.data(), nullptr, 0, p.data(), lo, hi, 100,
                  info.data());
    benchmark::DoNotOptimize(p.data());
  }
  st.SetItemsProcessed(st.iterations() * 50);
  teardown(st);
}

// Args: quotes in one maturity, nodes; items are quotes, so the per-quote cost reads directly.
// args: quotes, nodes, maturities (the quotes split evenly over them: 10 x 20 is a small
// surface, where each maturity's characteristic function serves 20 quotes rather than 200).
void BM_HestonPriceSize(benchmark::State& st) {
  kr_set_cpu_path("avx2x4");
  kr_set_threads(1);
  const int32_t nq = static_cast<int32_t>(st.range(0)), nodes = static_cast<int32_t>(st.range(1));
  const int32_t nmat = static_cast<int32_t>(st.range(2)), per = nq / nmat;
  std::vector<double> T(nmat), F(nmat, 100.0), D(nmat), atm(nmat, 0.2);
  for (int32_t j = 0; j < nmat; ++j) {
    T[j] = nmat > 1 ? 0.1 + 0.25 * j : 0.5;
    D[j] = 0.99 - 0.005 * j;
  }
  std::vector<double> K(nq), price(nq);
  std::vector<int32_t> mat(nq), call(nq, 1);
  for (int32_t i = 0; i < nq; ++i) {
    mat[i] = i / per;
    K[i] = 60.0 + 80.0 * (i % per) / (per > 1 ? per - 1 : 1);
  }
  const double p[5] = {0.04, 1.5, 0.04, 0.3, -0.7};
  for (auto _ : st) {
    kr_calib_heston_price(nmat, T.data(), F.data(), D.data(), atm.data(), nq, mat.data(), K.data(), call.data(), p,
                          nodes, price.data(), nullptr);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * nq);
  kr_set_threads(0);
  kr_set_cpu_path("auto");
}

// 10,000 quotes over 50 maturities at 1024 nodes; arg: threads (0 all).
void BM_HestonPriceBatch(benchmark::State& st) {
  kr_set_cpu_path("avx2x4");
  kr_set_threads(static_cast<int32_t>(st.range(0)));
  static HestonQuotes q(50, 200, 0.1);
  const double p[5] = {0.04, 1.5, 0.04, 0.3, -0.7};
  for (auto _ : st) {
    kr_calib_heston_price(50, q.T.data(), q.F.data(), q.D.data(), q.atm.data(), q.nq(), q.mat.data(), q.K.data(),
                          q.call.data(), p, 1024, q.price.data(), nullptr);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * 10000);
  kr_set_threads(0);
  kr_set_cpu_path("auto");
}

// The calling thread's CPU time in nanoseconds: unlike the wall clock it excludes the time the
// thread waits on shared cores.
double thread_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// SABR volatilities of 50 maturities x 20 quotes on one thread, beta 0.7; args: formula, build.
// Each iteration times one call without the jacobian and one with it, back to back, in thread
// CPU time, so the ratio (counter "ratio", without / with) is taken under the same load and clock.
void BM_SabrVols(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  kr_set_threads(1);
  const SabrSmiles s;
  const std::vector<double>&T = s.T, &F = s.F, &K = s.K, &params = s.truth;
  const std::vector<int32_t>& mat = s.mat;
  std::vector<double> vol(1000), jac(3000);
  const int32_t formula = static_cast<int32_t>(st.range(0));
  double without = 0, with = 0;
  for (auto _ : st) {
    for (int pass = 0; pass < 2; ++pass) {
      const double t0 = thread_ns();
      kr_calib_sabr_vols(50, T.data(), F.data(), 1000, mat.data(), K.data(), 0.7, formula, params.data(), vol.data(),
                         pass ? jac.data() : nullptr);
      benchmark::ClobberMemory();
      (pass ? with : without) += thread_ns() - t0;
    }
  }
  st.counters["ns_per_vol_without_jac"] = without / (1000.0 * st.iterations());
  st.counters["ns_per_vol_with_jac"] = with / (1000.0 * st.iterations());
  st.counters["ratio"] = without / with;
  st.SetLabel(krbench::kBuilds[st.range(1)]);
  kr_set_threads(0);
  kr_set_cpu_path("auto");
}

void Args(benchmark::internal::Benchmark* b) {
  for (int build = 0; build < 3; ++build)
    for (int threads : {1, 0}) b->Args({build, threads});
}

}  // namespace

BENCHMARK(BM_HestonPrice)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HestonFit)->Apply(Args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SabrFit)->Apply(Args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HestonPriceSize)->Args({1, 128, 1})->Args({200, 128, 1})->Args({200, 128, 10})->Args({1, 1024, 1})
    ->Args({200, 1024, 1})->Args({200, 1024, 10})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HestonPriceBatch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SabrVols)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
