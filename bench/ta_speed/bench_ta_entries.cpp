// Bars per second of every registry entry with its default parameters, one thread, on the first
// 100 series of the shared bars (10^6 bars a call, scale 100), then the twenty slowest.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/ta_bars.h"

namespace {

constexpr int64_t kNsym = 100, kNbar = krbench::kTaNbar, kN = kNsym * kNbar;

// The columns no shared bar holds: bid, ask and their sizes around the close, two real columns
// and one session key per bar (390 bars a session).
struct Extra {
  std::vector<int64_t> bid, ask, bid_size, ask_size;
  std::vector<double> real0, real1;
  std::vector<int32_t> session;
};

const Extra& extra() {
  static Extra* e = [] {
    const krbench::TaBars& b = krbench::ta_bars();
    auto* p = new Extra;
    for (auto* v : {&p->bid, &p->ask, &p->bid_size, &p->ask_size}) v->resize(kN);
    p->real0.resize(kN), p->real1.resize(kN), p->session.resize(kNbar);
    for (int64_t i = 0; i < kN; ++i) {
      const size_t k = static_cast<size_t>(i);
      p->bid[k] = b.close[k] - 1 - i % 3, p->ask[k] = b.close[k] + 1 + i % 5;
      p->bid_size[k] = 100 + i % 900, p->ask_size[k] = 100 + (i * 7) % 900;
      p->real0[k] = static_cast<double>(b.close[k] - 1500000) / 1000;
      p->real1[k] = static_cast<double>(b.open[k]) / 100;
    }
    for (int64_t t = 0; t < kNbar; ++t) p->session[static_cast<size_t>(t)] = static_cast<int32_t>(t / 390);
    return p;
  }();
  return *e;
}

void entry(benchmark::State& st, int32_t id) {
  krbench::TaBars& b = krbench::ta_bars();
  const Extra& x = extra();
  TaInputs in = b.inputs();
  in.bid = x.bid.data(), in.ask = x.ask.data(), in.bid_size = x.bid_size.data(), in.ask_size = x.ask_size.data();
  in.real0 = x.real0.data(), in.real1 = x.real1.data(), in.session = x.session.data();
  in.x1 = b.open.data();  // the entries with no default second column
  const IndicatorShape sh{kNsym, kNbar, 100, 1};
  double* outs[4] = {b.out[0].data(), b.out[1].data(), b.out[2].data(), b.out[3].data()};
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, nullptr, 0, outs) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kN);
}

class RateReporter : public benchmark::ConsoleReporter {
 public:
  std::vector<std::pair<double, std::string>> rates;  // bars per second, name
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        rates.emplace_back(static_cast<double>(kN) * static_cast<double>(r.iterations) / r.real_accumulated_time,
                           r.run_name.function_name);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (int32_t id = 0; id < kr_ta_count(); ++id) {
    TaInfo info{};
    kr_ta_info(id, &info);
    benchmark::RegisterBenchmark(info.name, [id](benchmark::State& st) { entry(st, id); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RateReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::sort(rep.rates.begin(), rep.rates.end());
  std::printf("\nslowest entries, M bars/s on one thread (%s):\n", kr_cpu_path());
  for (size_t i = 0; i < rep.rates.size() && i < 20; ++i)
    std::printf("  %-24s %8.2f\n", rep.rates[i].second.c_str(), rep.rates[i].first / 1e6);
  size_t below = 0;
  for (const auto& r : rep.rates) below += r.first < 20e6;
  std::printf("%zu of %zu entries below 20 M bars/s\n", below, rep.rates.size());
  benchmark::Shutdown();
  return 0;
}
