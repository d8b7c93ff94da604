// Helpers of the American tests: option batches and the exports over them.
#pragma once

#include <korvane.h>

#include <cstdint>
#include <vector>

namespace amt {

struct Batch {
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

inline kr_status price(const Batch& b, double* out, double* greeks, const kr_american_options* o) {
  return kr_price_american(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                           b.call.data(), out, greeks, o);
}
inline kr_status greeks(const Batch& b, int32_t accuracy, double* out) {
  return kr_greeks_american_alo(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                b.call.data(), accuracy, out);
}
inline kr_american_options opts(int32_t method, int32_t accuracy, int32_t steps = 0, int32_t richardson = 0,
                                int32_t max_threads = 0) {
  return kr_american_options{steps, richardson, 1, 2, 0, max_threads, method, accuracy, 0};
}

}  // namespace amt
