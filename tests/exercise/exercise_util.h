// Rows of the early-exercise exports as the suites build them.
#pragma once

#include <korvane.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace ext {

// Collects option rows as parallel columns and hands them to the value, implied-volatility and
// decision exports. The dividends of all rows lie end to end in two shared arrays, and off marks
// where each row's share starts and ends, so it stays one entry longer than the row count. Outputs
// are filled with -7 before each call, so entries an export leaves unwritten stand out.
struct Rows {
  std::vector<double> S, K, sigma, r, T, h, d_ovn, price;
  std::vector<int32_t> call;
  std::vector<int64_t> off{0};
  std::vector<double> div_t, div_amount;

  int64_t n() const { return static_cast<int64_t>(S.size()); }
  // One row with its dividends (time, amount) in the given order.
  Rows& add(int is_call, double s, double k, double vol, double rate, double t,
            std::vector<std::pair<double, double>> divs = {}, double hh = 0.0, double ovn = 0.0) {
    call.push_back(is_call);
    S.push_back(s);
    K.push_back(k);
    sigma.push_back(vol);
    r.push_back(rate);
    T.push_back(t);
    h.push_back(hh);
    d_ovn.push_back(ovn);
    // A placeholder that keeps the columns aligned; iv reads it, so the caller sets the real price
    // first.
    price.push_back(0.0);
    for (auto& d : divs) {
      div_t.push_back(d.first);
      div_amount.push_back(d.second);
    }
    // Pushed after the dividends, this is the row's end and the next row's start: a row with none,
    // then one with two, gives {0, 0, 2}.
    off.push_back(static_cast<int64_t>(div_t.size()));
    return *this;
  }

  kr_status value(int32_t steps, std::vector<double>& v, std::vector<double>* d = nullptr) const {
    v.assign(S.size(), -7.0);
    if (d) d->assign(S.size(), -7.0);
    return kr_exercise_value(n(), S.data(), K.data(), sigma.data(), r.data(), T.data(), call.data(), off.data(),
                             div_t.data(), div_amount.data(), steps, v.data(), d ? d->data() : nullptr);
  }
  kr_status iv(int32_t steps, int32_t iters, std::vector<double>& out) const {
    out.assign(S.size(), -7.0);
    return kr_exercise_iv(n(), price.data(), S.data(), K.data(), r.data(), T.data(), call.data(), off.data(),
                          div_t.data(), div_amount.data(), steps, iters, out.data());
  }
  kr_status decision(int32_t steps, std::vector<double>& out, std::vector<int32_t>& should,
                     bool with_ovn = true) const {
    // Five doubles per row, row i starting at out[5 * i]; should holds one integer per row.
    out.assign(5 * S.size(), -7.0);
    should.assign(S.size(), -7);
    return kr_exercise_decision(n(), S.data(), K.data(), sigma.data(), r.data(), T.data(), call.data(), h.data(),
                                with_ovn ? d_ovn.data() : nullptr, off.data(), div_t.data(), div_amount.data(), steps,
                                out.data(), should.data());
  }
};

// One value by the export.
inline double value1(int is_call, double S, double K, double sigma, double r, double T,
                     std::vector<std::pair<double, double>> divs, int32_t steps, double* delta = nullptr) {
  Rows b;
  b.add(is_call, S, K, sigma, r, T, std::move(divs));
  std::vector<double> v, d;
  b.value(steps, v, &d);
  if (delta) *delta = d[0];
  return v[0];
}

}  // namespace ext
