// Jet tables: enumeration of the monomials, product terms and the process-wide cache.
#include "greeks/jet_table.h"

#include <map>
#include <memory>
#include <mutex>

#include "runtime/status.h"

namespace kr {
namespace {

// mu guards entries. Tables sit behind unique_ptr, so the raw pointers handed out stay valid as
// the map grows.
struct JetTableCache {
  std::mutex mu;
  std::map<int32_t, std::unique_ptr<jet_table>> entries;
};

// Never destroyed: pool workers may still read tables while static destructors run.
JetTableCache& cache() {
  static JetTableCache* c = new JetTableCache();
  return *c;
}

// Appends every exponent list whose entries from p onwards sum to remaining. Trying large
// exponents first gives the descending order: two variables at degree 2 yield (2,0), (1,1), (0,2).
void enumerate(int32_t p, int32_t remaining, std::vector<int32_t>& work, jet_table& t) {
  // The last variable must take all that is left, so each list has exactly the requested degree.
  if (p == t.nvars - 1) {
    work[static_cast<size_t>(p)] = remaining;
    t.monomials.insert(t.monomials.end(), work.begin(), work.end());
    return;
  }
  for (int32_t e = remaining; e >= 0; --e) {
    work[static_cast<size_t>(p)] = e;
    enumerate(p + 1, remaining - e, work, t);
  }
}

}  // namespace

// Everything is built in locals owned by the returned pointer, so an allocation failure part
// way frees what was built and leaves no table behind.
std::unique_ptr<jet_table> jet_table_build(int32_t nvars, int32_t order) {
  auto t = std::make_unique<jet_table>();
  t->nvars = nvars;
  t->order = order;
  std::vector<int32_t> work(static_cast<size_t>(nvars), 0);
  // Rising degree puts the constant at index 0 and variable v at v + 1, positions that seed in the
  // jet evaluation relies on.
  for (int32_t d = 0; d <= order; ++d) enumerate(0, d, work, *t);
  const int32_t ncoef = static_cast<int32_t>(t->monomials.size() / static_cast<size_t>(nvars));
  t->ncoef = ncoef;

  std::map<std::vector<int32_t>, int32_t> index;
  t->degree.reserve(static_cast<size_t>(ncoef));
  t->factorial.reserve(static_cast<size_t>(ncoef));
  for (int32_t k = 0; k < ncoef; ++k) {
    const int32_t* m = t->monomial(k);
    index.emplace(std::vector<int32_t>(m, m + nvars), k);
    int32_t deg = 0;
    double f = 1.0;
    for (int32_t v = 0; v < nvars; ++v) {
      deg += m[v];
      // Exponents (2,1,3) give 2 * 1 * 6 = 12; exponents 0 and 1 leave the factor at 1.
      for (int32_t i = 2; i <= m[v]; ++i) f *= static_cast<double>(i);
    }
    t->degree.push_back(deg);
    t->factorial.push_back(f);
  }

  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(ncoef));
  std::vector<int32_t> sum(static_cast<size_t>(nvars));
  // i outside and j inside make each row sorted by left index, then right. Swapping the loops
  // would change the summation order and so the rounding of products.
  for (int32_t i = 0; i < ncoef; ++i) {
    for (int32_t j = 0; j < ncoef; ++j) {
      // Drops products beyond the truncation degree, and thereby guarantees that the index lookup
      // below finds the summed exponents.
      if (t->degree[static_cast<size_t>(i)] + t->degree[static_cast<size_t>(j)] > order) continue;
      const int32_t* a = t->monomial(i);
      const int32_t* b = t->monomial(j);
      for (int32_t v = 0; v < nvars; ++v) sum[static_cast<size_t>(v)] = a[v] + b[v];
      std::vector<int32_t>& row = rows[static_cast<size_t>(index.find(sum)->second)];
      row.push_back(i);
      row.push_back(j);
    }
  }
  // One entry more than there are rows, so the last row has an end too. One variable at order 2
  // has rows of 1, 2 and 3 terms and starts 0, 1, 3, 6.
  t->mul_start.reserve(static_cast<size_t>(ncoef) + 1);
  t->mul_start.push_back(0);
  for (const std::vector<int32_t>& row : rows) {
    for (size_t p = 0; p < row.size(); p += 2) {
      t->mul_left.push_back(row[p]);
      t->mul_right.push_back(row[p + 1]);
    }
    t->mul_start.push_back(static_cast<int32_t>(t->mul_left.size()));
  }

  std::map<int32_t, std::vector<int32_t>> by_length;
  for (int32_t k = 0; k < ncoef; ++k) {
    by_length[t->mul_start[static_cast<size_t>(k) + 1] - t->mul_start[static_cast<size_t>(k)]].push_back(k);
  }
  for (const auto& [length, ks] : by_length) {
    size_t g = 0;
    // Rows advance together only if equally long. Five rows of one length make one group and leave
    // one single row.
    for (; g + 4 <= ks.size(); g += 4) {
      jet_table::row_group rg{{ks[g], ks[g + 1], ks[g + 2], ks[g + 3]}, length, static_cast<int32_t>(t->mul_packed.size())};
      for (int32_t i = 0; i < length; ++i) {
        for (int32_t r : rg.row) {
          const size_t p = static_cast<size_t>(t->mul_start[static_cast<size_t>(r)] + i);
          // 16 bits per index are enough: the largest table, six variables at order 8, has 3003
          // coefficients.
          t->mul_packed.push_back(static_cast<uint32_t>(t->mul_left[p]) | (static_cast<uint32_t>(t->mul_right[p]) << 16));
        }
      }
      t->mul_groups.push_back(rg);
    }
    for (; g < ks.size(); ++g) t->mul_single_rows.push_back(ks[g]);
  }
  return t;
}

int64_t jet_coef_count(int32_t nvars, int32_t order) noexcept {
  if (nvars < 1 || nvars > kJetMaxVars || order < 0 || order > kJetMaxOrder) return -1;
  int64_t r = 1;
  // After step i, r is binomial(nvars + i, i), so the division is exact as long as the
  // multiplication comes first. For nvars = 6 and order = 2: 7, then 7 * 8 / 2 = 28.
  for (int64_t i = 1; i <= order; ++i) r = r * (nvars + i) / i;
  return r;
}

const jet_table* jet_table_get(int32_t nvars, int32_t order) {
  JetTableCache& c = cache();
  // Held during the build as well, so threads racing for a new key build it once; requests for
  // other keys wait meanwhile.
  std::lock_guard<std::mutex> lock(c.mu);
  // Orders stay below 64, so no two (nvars, order) pairs share a key.
  std::unique_ptr<jet_table>& entry = c.entries[nvars * 64 + order];
  if (!entry) entry = jet_table_build(nvars, order);
  return entry.get();
}

int32_t jet_monomial(int32_t nvars, int32_t order, int64_t k, int32_t* exponents) {
  if (nvars < 1 || nvars > kJetMaxVars || order < 0 || order > kJetMaxOrder || exponents == nullptr) {
    return set_error(kErrArg, "greeks: bad nvars / order");
  }
  const jet_table* t = jet_table_get(nvars, order);
  // k can be checked only once the table is known; on either error exponents is left unwritten.
  if (k < 0 || k >= t->ncoef) return set_error(kErrArg, "greeks: coefficient index out of range");
  const int32_t* m = t->monomial(k);
  for (int32_t v = 0; v < nvars; ++v) exponents[v] = m[v];
  return 0;
}

}  // namespace kr
