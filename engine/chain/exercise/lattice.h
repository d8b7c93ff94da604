// The dividend lattice: a trinomial lattice in the log price on nodes that keep their places from
// level to level. At a dividend's level the values are read off the ex-dividend prices by cubic
// interpolation through the four nearest nodes (linear in the grid's end segments, clamped above
// it) and exercise is tested at the cum-dividend price.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kr {

struct dividend_pair {
  double t;       // years from the lattice's starting time
  double amount;  // cash per share
};

using dividend_list = std::vector<dividend_pair>;

// A dividend counts when it is paid after the start, by expiry T, and is a positive amount (a
// NaN fails every test).
inline bool dividend_paid(const dividend_pair& d, double T) { return d.t > 0.0 && d.t <= T && d.amount > 0.0; }

// Row i of CSR dividend arrays (offsets already checked: first 0, never decreasing).
dividend_list row_dividends(int64_t i, const int64_t* offsets, const double* div_t, const double* div_amount);

// Node values at the starting time: x ascending and equally spaced (log prices), v the values.
struct lattice_grid {
  std::vector<double> x;
  std::vector<double> v;
};

// Bounds that keep a row's lattice finite: the step count every export accepts and the node
// count of one lattice (a tiny volatility with dividends asks for ever more nodes below the spot).
inline constexpr int32_t kLatticeMaxSteps = 100000;
inline constexpr int64_t kLatticeMaxNodes = int64_t{1} << 20;

// The six node arrays and the dividend schedule of one lattice, kept between the runs of one row.
struct LatticeWork {
  std::vector<double> x, S, u, o, t, q;
  std::vector<std::pair<int32_t, double>> sched;  // (step, amount), ascending step, list order kept
};

// Value form: the value at S and, when delta is non-null, the delta. Returns false (the outputs
// untouched) when the row cannot be priced: a node count beyond kLatticeMaxNodes or not
// computable (NaN dividend amounts, tiny sigma), or a branch probability that is negative or NaN.
// Callers pass S, K, sigma, T > 0 and 3 <= steps <= kLatticeMaxSteps.
bool dividend_lattice(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, double S, double K,
                      double sigma, double r, double T, double* value, double* delta);

// Grid form: the whole row of values at the starting time; false as above.
bool dividend_lattice_grid(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, double S,
                           double K, double sigma, double r, double T, lattice_grid* out);

}  // namespace kr
