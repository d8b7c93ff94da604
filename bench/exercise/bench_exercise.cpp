// Rows per second of the early-exercise exports and chains per second of the chain indicators,
// per thread count (the exports are compiled once: no instruction-set builds of their own).
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// 64 rows: calls and puts around the money, half with two dividends.
struct Rows {
  std::vector<double> S, K, sigma, r, T, h, d_ovn, div_t, div_amount;
  std::vector<int32_t> call;
  std::vector<int64_t> off{0};
  explicit Rows(int n) {
    for (int i = 0; i < n; ++i) {
      S.push_back(100);
      K.push_back(80 + 40.0 * (i % 9) / 8);
      sigma.push_back(0.15 + 0.05 * (i % 7));
      r.push_back(0.01 + 0.01 * (i % 4));
      T.push_back(0.25 + 0.25 * (i % 6));
      h.push_back(i % 3 == 0 ? 0.0 : 0.02);
      d_ovn.push_back(0.01);
      call.push_back(i & 1);
      if (i % 2 == 0 || call.back()) {
        div_t.push_back(0.1);
        div_amount.push_back(1.0);
        div_t.push_back(0.6);
        div_amount.push_back(1.0);
      }
      off.push_back(static_cast<int64_t>(div_t.size()));
    }
  }
};

std::string threads_label(int64_t t) { return t == 0 ? "all threads" : std::to_string(t) + " thread(s)"; }

// args: steps, threads (0 = all).
void BM_exercise_value(benchmark::State& st) {
  const Rows b(64);
  std::vector<double> v(64), d(64);
  const int32_t before = kr_get_threads();
  kr_set_threads(static_cast<int32_t>(st.range(1)));
  for (auto _ : st) {
    kr_exercise_value(64, b.S.data(), b.K.data(), b.sigma.data(), b.r.data(), b.T.data(), b.call.data(), b.off.data(),
                      b.div_t.data(), b.div_amount.data(), static_cast<int32_t>(st.range(0)), v.data(), d.data());
    benchmark::DoNotOptimize(v.data());
  }
  kr_set_threads(before);
  st.SetItemsProcessed(st.iterations() * 64);
  st.SetLabel(threads_label(st.range(1)));
}

// args: steps, threads. Calls with h > 0 cost 726 hold values each, puts three.
void BM_exercise_decision(benchmark::State& st) {
  const Rows b(64);
  std::vector<double> out(5 * 64);
  std::vector<int32_t> should(64);
  const int32_t before = kr_get_threads();
  kr_set_threads(static_cast<int32_t>(st.range(1)));
  for (auto _ : st) {
    kr_exercise_decision(64, b.S.data(), b.K.data(), b.sigma.data(), b.r.data(), b.T.data(), b.call.data(),
                         b.h.data(), b.d_ovn.data(), b.off.data(), b.div_t.data(), b.div_amount.data(),
                         static_cast<int32_t>(st.range(0)), out.data(), should.data());
    benchmark::DoNotOptimize(out.data());
  }
  kr_set_threads(before);
  st.SetItemsProcessed(st.iterations() * 64);
  st.SetLabel(threads_label(st.range(1)));
}

// 100 chains of 2000 options (10 expiries x 100 strikes x call and put); args: threads.
void BM_indicators_chain(benchmark::State& st) {
  const int ng = 100, per = 2000;
  std::vector<double> K, T, mid, S, r, q, out(15 * ng);
  std::vector<int32_t> call;
  std::vector<int64_t> off{0}, oi, vol;
  for (int g = 0; g < ng; ++g) {
    S.push_back(100 + g);
    r.push_back(0.03);
    q.push_back(0.01);
    for (int i = 0; i < per; ++i) {
      const double t = (7.0 + 30.0 * (i / 200)) / 365, k = S.back() * (0.5 + 0.01 * ((i / 2) % 100));
      const int c = i & 1;
      const double s = 0.25 * std::sqrt(t), d1 = std::log(S.back() / k) / s + 0.5 * s;
      // A rough smile-free price, enough to invert: intrinsic value plus a positive time value.
      const double intrinsic = c ? std::fmax(S.back() - k, 0.0) : std::fmax(k - S.back(), 0.0);
      K.push_back(k);
      T.push_back(t);
      call.push_back(c);
      mid.push_back(intrinsic + 0.4 * S.back() * s * std::exp(-0.5 * d1 * d1) + 1e-3);
      oi.push_back(100 + i);
      vol.push_back(10 + i % 17);
    }
    off.push_back(static_cast<int64_t>(K.size()));
  }
  const int32_t before = kr_get_threads();
  kr_set_threads(static_cast<int32_t>(st.range(0)));
  for (auto _ : st) {
    kr_indicators_chain(ng, off.data(), K.data(), T.data(), call.data(), mid.data(), oi.data(), vol.data(), S.data(),
                        r.data(), q.data(), 100.0, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  kr_set_threads(before);
  st.SetItemsProcessed(st.iterations() * ng);
  st.SetLabel(threads_label(st.range(0)));
}

}  // namespace

BENCHMARK(BM_exercise_value)->ArgsProduct({{100, 500, 2000}, {1, 4, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_exercise_decision)->ArgsProduct({{100, 500}, {1, 4, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_indicators_chain)->Arg(1)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
