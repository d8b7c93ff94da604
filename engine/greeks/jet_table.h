// Coefficient order and product tables of the truncated Taylor series (jets).
//
// A jet in nvars variables truncated at total degree order holds one coefficient per monomial,
// grouped by total degree and, within a degree, in descending lexicographic order of the
// exponent lists: index 0 is the constant, variable v sits at index v + 1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kr {

inline constexpr int kJetMaxVars = 6;
inline constexpr int kJetMaxOrder = 8;

struct jet_table {
  int32_t nvars = 0;
  int32_t order = 0;
  int32_t ncoef = 0;
  std::vector<int32_t> monomials;  // ncoef rows of nvars exponents, variable 0 first
  std::vector<int32_t> degree;     // total degree of each coefficient
  // Compressed rows of product terms: the terms of output k are mul_start[k] .. mul_start[k+1]-1,
  // sorted by left index then right index; that order fixes every product bit for bit.
  std::vector<int32_t> mul_left;
  std::vector<int32_t> mul_right;
  std::vector<int32_t> mul_start;
  std::vector<double> factorial;  // product of the exponents' factorials

  // The same product terms rearranged for speed (derived, not part of the layout): rows of equal
  // length in groups of four whose terms interleave step by step, each term packed as
  // left | right << 16, so four independent sums advance together; the other rows stand alone.
  struct row_group {
    int32_t row[4];
    int32_t length;
    int32_t offset;  // into mul_packed
  };
  std::vector<row_group> mul_groups;
  std::vector<uint32_t> mul_packed;
  std::vector<int32_t> mul_single_rows;

  const int32_t* monomial(int64_t k) const { return monomials.data() + k * nvars; }
};

// binomial(nvars + order, order) for 1 <= nvars <= 6 and 0 <= order <= 8, else -1.
int64_t jet_coef_count(int32_t nvars, int32_t order) noexcept;

// The table of (nvars, order), built on the first request and kept for the life of the process.
// The caller has checked the ranges. Throws std::bad_alloc when a build runs out of memory; the
// cache then holds no table for the key and a later request builds again.
const jet_table* jet_table_get(int32_t nvars, int32_t order);

// Builds a fresh table (what jet_table_get does once per key); throws std::bad_alloc.
std::unique_ptr<jet_table> jet_table_build(int32_t nvars, int32_t order);

// Writes the nvars exponents of coefficient k. -2 "greeks: bad nvars / order" or
// -2 "greeks: coefficient index out of range"; leaves the last-error text alone on success.
int32_t jet_monomial(int32_t nvars, int32_t order, int64_t k, int32_t* exponents);

}  // namespace kr
