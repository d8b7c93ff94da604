// Runs every routed entry the build has, with its defaults, with a window of 70000 and, with a
// window of 2, on bars that go flat for long enough that smoothed sums decay below 2^-1000, and
// prints one line per case: "case=<name>/<window> status=<s> digest=<fnv of the output bits>".
// test_ta_routes runs it with and without KR_TA_NO_ROUTES.
#include <korvane.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ta/registry/ta_helpers.h"

namespace {
const char* const kRouted[] = {"EMA", "SMA",  "WMA",    "RSI",      "ATR",     "ADX",     "PLUS_DI", "MINUS_DI",
                               "MACD", "VAR", "STDDEV", "OBV",      "MA",      "TWAP",    "STOCH",   "CORREL",
                               "DEMA", "TEMA", "TRIX",  "CMO",      "RMA",     "NATR",    "PLUS_DM", "MINUS_DM",
                               "DX",  "ADXR", "T3",     "APO",      "PPO",     "MACDFIX", "MACDEXT", "KC"};
}

int main() {
  const tatest::Bars b = tatest::random_bars(2, 70100, 19);
  for (const char* name : kRouted) {
    const int32_t id = kr_ta_find(name);
    for (double window : {-1.0, 70000.0}) {
      std::string key = std::string(name) + "/" + (window < 0 ? "default" : "70000");
      if (id < 0) {
        std::printf("case=%s status=absent\n", key.c_str());
        continue;
      }
      TaParamInfo p0{};
      std::vector<double> params;
      if (window > 0) {
        if (kr_ta_param(id, 0, &p0) != 0 || p0.max_value < window) continue;
        params.push_back(window);
      }
      const tatest::CallResult r = tatest::call(name, b, params, 100);
      if (r.status != 0 && std::strstr(r.error.c_str(), "not available in this build") != nullptr) {
        std::printf("case=%s status=unavailable\n", key.c_str());
        continue;
      }
      uint64_t h = UINT64_C(1469598103934665603);
      for (const auto& col : r.out)
        for (double v : col) h = (h ^ krtest::bits(v)) * UINT64_C(1099511628211);
      std::printf("case=%s status=%d digest=%016llx\n", key.c_str(), r.status, static_cast<unsigned long long>(h));
    }
  }
  const tatest::Bars flat = tatest::flat_bars(2, 1600, 29, 100);
  for (const char* name : kRouted) {
    const int32_t id = kr_ta_find(name);
    TaParamInfo p0{};
    if (id < 0 || kr_ta_param(id, 0, &p0) != 0 || p0.min_value > 2) continue;
    const tatest::CallResult r = tatest::call(name, flat, {2.0}, 100);
    if (r.status != 0 && std::strstr(r.error.c_str(), "not available in this build") != nullptr) continue;
    uint64_t h = UINT64_C(1469598103934665603);
    for (const auto& col : r.out)
      for (double v : col) h = (h ^ krtest::bits(v)) * UINT64_C(1099511628211);
    std::printf("case=%s/flat status=%d digest=%016llx\n", name, r.status, static_cast<unsigned long long>(h));
  }
  return 0;
}
