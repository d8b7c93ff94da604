// Readers of the mpmath fixtures of tools/european_fixtures.py.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace krtest {

// One forward quote of black_roundtrip.txt.
struct FwdQuote {
  int32_t call = 0;
  double F = 0, K = 0, T = 0, sstar = 0, price = 0;
  int kind = 0;      // 1 a volatility, 0 at intrinsic, 2 outside the bounds, 3 unattainable
  double sd = 0;     // exact volatility of the rounded price
  double vega = 0;   // dV/dsigma there
  double g[6] = {};  // Greeks at sd
  double dg[6] = {}; // their sigma derivatives
};

// One spot quote of black_spot.txt.
struct SpotQuote {
  int32_t call = 0;
  double S = 0, K = 0, T = 0, r = 0, q = 0, sstar = 0, price = 0, sd = 0, vega = 0;
  double g[6] = {}, dg[6] = {};
};

inline std::vector<std::vector<std::string>> fixture_lines(const char* path) {
  std::vector<std::vector<std::string>> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::vector<std::string> t;
    std::string s;
    while (is >> s) t.push_back(s);
    out.push_back(t);
  }
  return out;
}

inline double num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

inline const std::vector<FwdQuote>& forward_quotes() {
  static const std::vector<FwdQuote> v = [] {
    std::vector<FwdQuote> r;
    for (const auto& t : fixture_lines(KR_SOURCE_DIR "/tests/european/black_roundtrip.txt")) {
      FwdQuote z;
      z.call = std::atoi(t[0].c_str());
      z.F = num(t[1]);
      z.K = num(t[2]);
      z.T = num(t[3]);
      z.sstar = num(t[4]);
      z.price = num(t[5]);
      z.kind = std::atoi(t[6].c_str());
      if (z.kind == 1) {
        z.sd = num(t[7]);
        z.vega = num(t[8]);
        for (int k = 0; k < 6; ++k) {
          z.g[k] = num(t[9 + k]);
          z.dg[k] = num(t[15 + k]);
        }
      }
      r.push_back(z);
    }
    return r;
  }();
  return v;
}

inline const std::vector<SpotQuote>& spot_quotes() {
  static const std::vector<SpotQuote> v = [] {
    std::vector<SpotQuote> r;
    for (const auto& t : fixture_lines(KR_SOURCE_DIR "/tests/european/black_spot.txt")) {
      SpotQuote z;
      z.call = std::atoi(t[0].c_str());
      z.S = num(t[1]);
      z.K = num(t[2]);
      z.T = num(t[3]);
      z.r = num(t[4]);
      z.q = num(t[5]);
      z.sstar = num(t[6]);
      z.price = num(t[7]);
      z.sd = num(t[8]);
      z.vega = num(t[9]);
      for (int k = 0; k < 6; ++k) {
        z.g[k] = num(t[10 + k]);
        z.dg[k] = num(t[16 + k]);
      }
      r.push_back(z);
    }
    return r;
  }();
  return v;
}

// The volatility error that one unit in the last place of the price stands for.
inline double price_ulp_in_sigma(double price, double vega) {
  return (std::nextafter(price, HUGE_VAL) - price) / vega;
}

}  // namespace krtest
