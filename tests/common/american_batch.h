// A batch of American options as structures of arrays, in the exports' argument order.
#pragma once

#include <cstdint>
#include <vector>

namespace krtest {

struct AmericanBatch {
  std::vector<double> S, K, T, r, q, sigma;
  std::vector<int32_t> call;
  void add(int32_t c, double s, double k, double t, double rr, double qq, double v) {
    call.push_back(c);
    S.push_back(s);
    K.push_back(k);
    T.push_back(t);
    r.push_back(rr);
    q.push_back(qq);
    sigma.push_back(v);
  }
  int64_t n() const { return static_cast<int64_t>(S.size()); }
};

}  // namespace krtest
