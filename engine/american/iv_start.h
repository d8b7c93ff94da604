// European start stage of the American implied-volatility solver: every quote inverted as a
// European quote (Black-Scholes with a dividend yield) for a start volatility and a class byte.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

// Start volatility of one quote: its European implied volatility when that is usable and below 5,
// else 0.25. Always in (0, 5); a pure function of its arguments.
double iv_classify_block(int32_t is_call, double price, double S, double K, double T, double r, double q);

// Fills start (n doubles) and cls (n bytes) in tasks of 256 options on the pool: cls is 0 for
// every option when method is 1, otherwise 2 in the fast ALO regime at the start volatility and
// 1 elsewhere. Both vectors are resized to n and zero-filled first.
void iv_classify(int64_t n, const double* price, const double* S, const double* K, const double* T,
                 const double* r, const double* q, const int32_t* is_call, int32_t method, int32_t max_threads,
                 std::vector<double>& start, std::vector<int8_t>& cls);

// Details of one inversion, for tests: the branch of the initial guess (0..3, -1 when the quote
// is not usable), the guess, the number of expansions made and the volatility before the range
// test (NaN when the quote is not usable).
struct IvStartTrace {
  int32_t branch;
  double s_guess;
  int32_t expansions;
  double sigma;
};
double iv_classify_block_traced(int32_t is_call, double price, double S, double K, double T, double r, double q,
                                IvStartTrace* trace);

}  // namespace kr
