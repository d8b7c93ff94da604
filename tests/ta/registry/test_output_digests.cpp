// Every entry's outputs, digested over a table of data sets, parameters, scales, thread counts and
// streams, under every build, against the committed digests in output_digests.txt. A change that
// moves one output bit of one entry (or one status or error text) shows here by name.
//
// KR_TA_DIGESTS_WRITE=<path> writes the table the current build computes instead of checking it.

#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/builds.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::Bars;

struct Fnv {
  uint64_t h = UINT64_C(0xcbf29ce484222325);
  void byte(uint8_t b) { h = (h ^ b) * UINT64_C(0x100000001b3); }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void text(const std::string& s) {
    for (char c : s) byte(static_cast<uint8_t>(c));
    byte(0);
  }
  void column(const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) u64(krtest::bits(v[i]));
  }
};

// A second parameter set per entry, inside every parameter's range: integers and reals moved
// away from their defaults, moving-average kinds set to WMA.
std::vector<double> alternate_params(int32_t id, int32_t nparams) {
  std::vector<double> p;
  for (int32_t k = 0; k < nparams; ++k) {
    TaParamInfo pi{};
    EXPECT_EQ(kr_ta_param(id, k, &pi), 0);
    double v = pi.default_value;
    if (pi.type == 2) {
      v = 2;
    } else if (pi.type == 0) {
      v = v >= 10 ? 2 * std::floor(v / 4) + 2 : v + 2;  // parity kept (FRAMA's even period)
    } else {
      v = v != 0 ? v * 1.5 : 0.25;
    }
    v = std::fmin(std::fmax(v, pi.min_value), pi.max_value);
    p.push_back(v);
  }
  return p;
}

struct DataSet {
  Bars bars;
  std::vector<int64_t> scales;
  std::vector<int32_t> threads;
  bool alternate;
};

// An x1 column of its own (the other sets leave x1 to its default column).
Bars with_x1(Bars b) {
  b.x1.resize(b.open.size());
  for (size_t i = 0; i < b.x1.size(); ++i) b.x1[i] = b.open[b.open.size() - 1 - i];
  return b;
}

const std::vector<DataSet>& data_sets() {
  static const std::vector<DataSet> sets = [] {
    std::vector<DataSet> v;
    v.push_back({tatest::random_bars(5, 300, 11), {1, 100, INT64_C(1) << 33}, {1, 4}, true});
    v.push_back({with_x1(tatest::random_bars(3, 64, 12, 100)), {100}, {0}, true});  // small ticks: ties and flats
    v.push_back({tatest::random_bars(3, 300, 13, INT64_C(1) << 44), {1, INT64_C(1) << 52}, {0}, true});
    v.push_back({with_x1(tatest::random_bars(2, 9000, 14)), {100}, {0}, false});  // several tasks per series
    v.push_back({tatest::random_bars(4, 1, 15), {100}, {0}, false});
    return v;
  }();
  return sets;
}

void digest_call(Fnv& f, int32_t id, int32_t nout, const DataSet& d, const std::vector<double>& params) {
  const Bars& b = d.bars;
  const TaInputs in = b.inputs();
  std::vector<std::vector<double>> out(static_cast<size_t>(nout), std::vector<double>(static_cast<size_t>(b.nsym * b.nbar)));
  std::vector<double*> outs;
  for (auto& o : out) outs.push_back(o.data());
  for (int64_t scale : d.scales)
    for (int32_t threads : d.threads) {
      for (auto& o : out) std::fill(o.begin(), o.end(), -7.0);
      const IndicatorShape shape{b.nsym, b.nbar, scale, threads};
      const kr_status st = kr_ta_call(id, &shape, &in, params.empty() ? nullptr : params.data(),
                                      static_cast<int32_t>(params.size()), outs.data());
      f.u64(static_cast<uint64_t>(st));
      if (st != 0) {
        f.text(kr_last_error());
        continue;
      }
      for (auto& o : out) f.column(o.data(), o.size());
    }
}

// A stream over the first series of data set 0 (3 series, then 1), with a peek every 7th bar.
void digest_stream(Fnv& f, int32_t id, int64_t nseries, const std::vector<double>& params) {
  const Bars full = tatest::random_bars(nseries, 120, 21 + static_cast<uint64_t>(nseries));
  TaStream* s = nullptr;
  const kr_status st =
      kr_ta_stream_create(id, nseries, 100, params.empty() ? nullptr : params.data(), static_cast<int32_t>(params.size()), &s);
  f.u64(static_cast<uint64_t>(st));
  if (st != 0) {
    f.text(kr_last_error());
    return;
  }
  const int32_t k = kr_ta_stream_nout(s);
  std::vector<double> o(static_cast<size_t>(k * nseries));
  tatest::BarSlice sl;
  for (int64_t t = 0; t < full.nbar; ++t) {
    tatest::slice(full, t, &sl);
    if (t % 7 == 3) {
      f.u64(static_cast<uint64_t>(kr_ta_stream_peek(s, &sl.in, o.data())));
      f.column(o.data(), o.size());
    }
    f.u64(static_cast<uint64_t>(kr_ta_stream_update(s, &sl.in, o.data())));
    f.column(o.data(), o.size());
  }
  kr_ta_stream_free(s);
}

std::map<std::string, uint64_t> digest_all() {
  std::map<std::string, uint64_t> m;
  for (int32_t id = 0; id < kr_ta_count(); ++id) {
    TaInfo info{};
    EXPECT_EQ(kr_ta_info(id, &info), 0);
    Fnv f;
    const std::vector<double> alt = alternate_params(id, info.nparams);
    for (const DataSet& d : data_sets()) {
      digest_call(f, id, info.noutputs, d, {});
      if (d.alternate) digest_call(f, id, info.noutputs, d, alt);
    }
    if (info.flags & 1u) {
      digest_stream(f, id, 3, {});
      digest_stream(f, id, 3, alt);
      digest_stream(f, id, 1, {});
    }
    m[info.name] = f.h;
  }
  return m;
}

const char* kTable = KR_SOURCE_DIR "/tests/ta/registry/output_digests.txt";

TEST(TaOutputDigests, EveryEntryEveryBuildMatchesTheTable) {
  if (const char* w = std::getenv("KR_TA_DIGESTS_WRITE")) {
    const auto m = digest_all();
    std::ofstream os(w);
    os << "# name  digest of every output bit over the table of cases in test_output_digests.cpp\n";
    for (const auto& [name, h] : m) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
      os << name << ' ' << hex << '\n';
    }
    GTEST_SKIP() << "wrote " << w;
  }
  std::map<std::string, uint64_t> want;
  std::ifstream is(kTable);
  ASSERT_TRUE(is) << kTable;
  for (std::string line; std::getline(is, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string name, hex;
    ls >> name >> hex;
    want[name] = std::strtoull(hex.c_str(), nullptr, 16);
  }
  ASSERT_EQ(want.size(), static_cast<size_t>(kr_ta_count()));
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    const auto got = digest_all();
    for (const auto& [name, h] : want) {
      auto it = got.find(name);
      ASSERT_NE(it, got.end()) << name;
      EXPECT_EQ(it->second, h) << name << " changed its outputs";
    }
  });
}

}  // namespace
