// Bars per second of the volume, quant and options entries' batch slots over 10^3 series of 10^4
// bars (one thread, scalar and AVX2 builds), the shape kr_ta_call hands its pool tasks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ta/include/ta.h"

namespace {

constexpr int64_t kSeries = 1000;
constexpr int64_t kBars = 10000;

// Column store for all series: bar t of series s is at s * kBars + t in each vector. The loop is
// sequential because each bar starts from the previous close.
struct Data {
  std::vector<int64_t> open, high, low, close, volume, bid, ask, bsz, asz;
  Data() {
    uint64_t x = 88172645463325252ull;
    // A xorshift generator. Its state must not be zero, which would map to itself, and the order
    // of the calls below determines the data.
    auto next = [&x]() {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      return x;
    };
    const int64_t n = kSeries * kBars;
    int64_t c = 100000;
    for (int64_t i = 0; i < n; ++i) {
      // Each series restarts at the same price, so the walk does not drift on from one series to
      // the next.
      if (i % kBars == 0) c = 100000;
      const int64_t o = c + static_cast<int64_t>(next() % 201) - 100;
      const int64_t cl = o + static_cast<int64_t>(next() % 201) - 100;
      open.push_back(o), close.push_back(cl);
      // The high starts from the larger of open and close and the low from the smaller, so both
      // lie within the bar's range.
      high.push_back((o > cl ? o : cl) + static_cast<int64_t>(next() % 50));
      low.push_back((o < cl ? o : cl) - static_cast<int64_t>(next() % 50));
      volume.push_back(static_cast<int64_t>(next() % 100000));
      // The ask is 2 or 3 above the bid, so the quotes never cross.
      bid.push_back(cl - 1), ask.push_back(cl + 1 + static_cast<int64_t>(next() % 2));
      bsz.push_back(static_cast<int64_t>(next() % 40)), asz.push_back(static_cast<int64_t>(next() % 40));
      c = cl;
    }
  }
};

const Data& data() {
  static const Data d;
  return d;
}

const kr::ta::TaDescriptor* entry(int32_t build, const char* name) {
  const kr::ta::TaRegistry* r = kr::ta::ta_registry(build);
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  return nullptr;
}

void run(benchmark::State& st, const char* name, std::vector<double> params) {
  const int32_t build = static_cast<int32_t>(st.range(0));
  // Checked before any slot runs: AVX2 instructions on a processor without them would end the
  // whole process.
  if (build == kr::ta::kTaBuildAvx2 && !__builtin_cpu_supports("avx2")) {
    st.SkipWithError("no AVX2");
    return;
  }
  const kr::ta::TaDescriptor* e = entry(build, name);
  kr::ta::TaParams p{};
  for (size_t k = 0; k < params.size(); ++k) {
    p.value[k] = params[k];
    // The cast truncates, so parameters must be whole numbers for the ratio to equal the double;
    // 20 becomes 20/1.
    p.numerator[k] = static_cast<int64_t>(params[k]);
    p.denominator[k] = 1;
  }
  const Data& d = data();
  // One block of kBars per output; output k starts at k * kBars.
  std::vector<double> out(kBars * e->noutputs);
  for (auto _ : st) {
    for (int64_t s = 0; s < kSeries; ++s) {
      const int64_t o = s * kBars;
      kr::ta::TaColumns c{};
      c.open = &d.open[o], c.high = &d.high[o], c.low = &d.low[o], c.close = &d.close[o], c.volume = &d.volume[o];
      c.x0 = c.close, c.bid = &d.bid[o], c.ask = &d.ask[o], c.bid_size = &d.bsz[o], c.ask_size = &d.asz[o];
      for (int64_t k = 0; k < e->noutputs; ++k) c.out[k] = &out[k * kBars];
      e->slots.batch(&c, &p, 1, kBars);
      // Makes the results count as used, so the compiler cannot drop the work.
      benchmark::DoNotOptimize(out.data());
    }
  }
  // An iteration covers 1000 * 10000 = 10^7 bars; kIsRate divides the total by the elapsed time.
  st.counters["bars/s"] = benchmark::Counter(static_cast<double>(kSeries * kBars) * static_cast<double>(st.iterations()),
                                             benchmark::Counter::kIsRate);
}

void BM_Vwap(benchmark::State& st) { run(st, "VWAP", {}); }
void BM_Obv(benchmark::State& st) { run(st, "OBV", {}); }
void BM_Yangzhang(benchmark::State& st) { run(st, "YANGZHANG", {20, 252}); }
void BM_Hurst100(benchmark::State& st) { run(st, "HURST", {100, 20}); }
void BM_Ofi(benchmark::State& st) { run(st, "OFI", {10}); }

}  // namespace

// The argument is the registry build that run reads through st.range(0).
BENCHMARK(BM_Vwap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Obv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Yangzhang)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Hurst100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Ofi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
