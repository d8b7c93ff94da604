// Correctly rounded integer ratios on the wide path (operands beyond 2^53) beside a plain double
// division of the same operands converted beforehand (the yardstick, same run). Counter: ratios/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "numerics/double_double.h"

namespace {

using kr::i128;

struct Operands {
  std::vector<i128> n, d;
  std::vector<double> nd, dd;
};

// Numerators of nbits and denominators of dbits, random signs.
Operands make(int nbits, int dbits) {
  Operands o;
  uint64_t x = 0x9e3779b97f4a7c15u;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  auto draw = [&](int bits) {
    const i128 v = ((static_cast<i128>(next() >> 1) << 64) | next()) >> (127 - bits);
    return (next() & 1) ? -v : v | 1;
  };
  for (int k = 0; k < 4096; ++k) {
    o.n.push_back(draw(nbits));
    o.d.push_back(draw(dbits) | 1);
    o.nd.push_back(static_cast<double>(o.n.back()));
    o.dd.push_back(static_cast<double>(o.d.back()));
  }
  return o;
}

void BM_ExactRatio(benchmark::State& st) {
  const Operands o = make(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  for (auto _ : st)
    for (size_t k = 0; k < o.n.size(); ++k) benchmark::DoNotOptimize(kr::exact_ratio_to_double(o.n[k], o.d[k]));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(o.n.size()));
}

void BM_PlainDivision(benchmark::State& st) {
  const Operands o = make(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  for (auto _ : st)
    for (size_t k = 0; k < o.nd.size(); ++k) benchmark::DoNotOptimize(o.nd[k] / o.dd[k]);
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(o.nd.size()));
}

}  // namespace

BENCHMARK(BM_ExactRatio)->Args({100, 60})->Args({126, 126})->Args({80, 20});
BENCHMARK(BM_PlainDivision)->Args({100, 60})->Args({126, 126})->Args({80, 20});
BENCHMARK_MAIN();
