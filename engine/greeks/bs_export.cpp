// kr_greeks_bs_simd and its plane queries: closed-form Black-Scholes Greeks for batches, one
// plane of n values per derivative, in the instruction-set build named by the current kernel set.
#include <korvane.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "greeks/bs_kernels.h"
#include "numerics/checked.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr {
namespace {

using Exps = std::array<int32_t, 4>;  // (e_S, e_sigma, e_r, e_T)

constexpr Exps kListA[9] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                            {2, 0, 0, 0}, {1, 1, 0, 0}, {0, 2, 0, 0}, {3, 0, 0, 0}};

// Every monomial of degree 0..3 in (S, sigma, r, T), by degree and within a degree in descending
// lexicographic order of the exponents.
std::vector<Exps> list_b() {
  std::vector<Exps> v;
  v.reserve(35);
  for (int32_t d = 0; d <= 3; ++d) {
    for (int32_t k = 0; k <= d; ++k) {
      const int32_t s = d - k;
      v.push_back({s, k, 0, 0});
      if (k >= 1) {
        v.push_back({s, k - 1, 1, 0});
        v.push_back({s, k - 1, 0, 1});
      }
      if (k >= 2) {
        v.push_back({s, k - 2, 2, 0});
        v.push_back({s, k - 2, 1, 1});
        v.push_back({s, k - 2, 0, 2});
      }
      if (k == 3) {
        v.push_back({0, 0, 3, 0});
        v.push_back({0, 0, 2, 1});
        v.push_back({0, 0, 1, 2});
        v.push_back({0, 0, 0, 3});
      }
    }
  }
  return v;
}

std::vector<Exps> monomials(int set) {
  if (set == 0 || set == 1) return std::vector<Exps>(std::begin(kListA), std::end(kListA));
  return list_b();
}

int ncoef_of(int set) { return set == 0 || set == 1 ? 9 : (set == 2 || set == 3 ? 35 : -1); }

using BlockFn = void (*)(int, int64_t, int64_t, int64_t, const double*, const double*, const double*,
                         const double*, const double*, const int32_t*, double*);

constexpr int64_t kBlocksPerTask = 64;

}  // namespace
}  // namespace kr

extern "C" KR_API kr_status kr_greeks_bs_simd(int64_t n, const double* S, const double* K, const double* T,
                                              const double* r, const double* sigma, const int32_t* is_call,
                                              int32_t set, double* out) {
  using namespace kr;
  return guarded("greeks_bs_simd", [&]() -> int32_t {
    if (n < 0 || !S || !K || !T || !r || !sigma || !is_call || !out)
      return set_error(kErrArg, "greeks_bs_simd: NULL argument");
    if (set < 0 || set > 3)
      return set_error(kErrArg, "greeks_bs_simd: set 0 (8 Greeks), 1 (8, mixed), 2 (35), 3 (35, mixed)");
    const int ncoef = ncoef_of(set);
    int64_t total = 0;
    if (!checked_mul(n, ncoef, &total) || !bytes_fit(total, 8)) return set_error(kErrArg, "greeks_bs_simd: n too large");

    const PricingKernelSet* ks = current_cpu_path();
    BlockFn block = scalar::bs_greeks_block;
    int lanes = scalar::bs_greeks_lanes();
    if (std::strcmp(ks->name, "avx512x8") == 0) {
      block = avx512::bs_greeks_block;
      lanes = avx512::bs_greeks_lanes();
    } else if (ks == &kEmu8Set) {
      block = emu8::bs_greeks_block;
      lanes = emu8::bs_greeks_lanes();
    } else if (std::strcmp(ks->name, "avx2x4") == 0) {
      block = avx2::bs_greeks_block;
      lanes = avx2::bs_greeks_lanes();
    }

    // The kernels leave Taylor coefficients; the planes hold the derivatives themselves, so the
    // planes whose exponents have factorials above 1 are multiplied by them. Each task scales
    // its own options right after its kernels, while they are still in cache; the values are
    // those of a separate pass over the planes.
    static constexpr double kFact[4] = {1.0, 1.0, 2.0, 6.0};
    const std::vector<Exps> list = monomials(set);
    std::array<double, 35> factor{};
    for (int k = 0; k < ncoef; ++k) {
      const Exps& e = list[static_cast<size_t>(k)];
      factor[static_cast<size_t>(k)] = kFact[e[0]] * kFact[e[1]] * kFact[e[2]] * kFact[e[3]];
    }

    const int64_t nblocks = (n + lanes - 1) / lanes;
    const int64_t ntasks = (nblocks + kBlocksPerTask - 1) / kBlocksPerTask;
    pool().parallel_for(ntasks, 0, [&](int64_t task) {
      const int64_t b0 = task * kBlocksPerTask;
      const int64_t b1 = b0 + kBlocksPerTask < nblocks ? b0 + kBlocksPerTask : nblocks;
      block(set, n, b0, b1, S, sigma, r, T, K, is_call, out);
      const int64_t i0 = b0 * lanes, i1 = b1 * lanes < n ? b1 * lanes : n;
      for (int k = 0; k < ncoef; ++k) {
        const double x = factor[static_cast<size_t>(k)];
        if (x == 1.0) continue;
        double* p = out + static_cast<int64_t>(k) * n;
        for (int64_t i = i0; i < i1; ++i) p[i] *= x;
      }
    });

    if (cert_recording_on()) {
      cert_record_call("greeks_bs_simd", n,
                       {{"S", S, nullptr, n},
                        {"K", K, nullptr, n},
                        {"T", T, nullptr, n},
                        {"r", r, nullptr, n},
                        {"sigma", sigma, nullptr, n},
                        {"is_call", nullptr, is_call, n}},
                       cert_param_int("set", set), {{"coefficients", out, nullptr, total}}, ks->name);
    }
    clear_error();
    return kOk;
  });
}

extern "C" KR_API int32_t kr_greeks_bs_simd_ncoef(int32_t set) { return kr::ncoef_of(set); }

extern "C" KR_API kr_status kr_greeks_bs_simd_monomial(int32_t set, int32_t k, int32_t* exponents) {
  using namespace kr;
  return guarded("greeks_bs_simd", [&]() -> int32_t {
    if (set < 0 || set > 3 || !exponents) return set_error(kErrArg, "greeks_bs_simd: bad set");
    const std::vector<Exps> list = monomials(set);
    if (k < 0 || k >= static_cast<int32_t>(list.size()))
      return set_error(kErrArg, "greeks_bs_simd: coefficient index out of range");
    for (int j = 0; j < 4; ++j) exponents[j] = list[static_cast<size_t>(k)][static_cast<size_t>(j)];
    return kOk;
  });
}
