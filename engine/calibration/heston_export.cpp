// kr_calib_heston_price and kr_calib_heston: Heston prices with their parameter derivatives,
// and the weighted least-squares fit of the five parameters in rounds.
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/calib_common.h"
#include "calibration/heston.h"
#include "calibration/lm.h"
#include "certificates/record.h"
#include "numerics/checked.h"
#include "runtime/status.h"

namespace kr {
namespace {

// Appended after the last formatted parameter, hence the leading comma. The values are typed by
// hand and must follow the code: ftol and xtol are the literals passed in heston_calibrate_rounds,
// tau the last LmOptions field in heston_calibrate, and 36 and 3000 the constants of heston_u_max.
// Changing one there without this text makes the certificate misstate the run.
constexpr const char* kSuffix = ",\"ftol\":1e-12,\"xtol\":1e-10,\"tau\":1e-3,\"trunc_c\":36,\"trunc_cap\":3000";

// The checks shared by both exports, after the argument checks: mat_idx in range, every work
// area's element count within int32 node indices and the engine's array limit, then the
// maturities (T = 0 is priced at intrinsic; a negative or non-finite T has no price).
int32_t check_quotes(const char* name, int32_t nmat, const double* T, int32_t nq, const int32_t* mat_idx,
                     int32_t nodes) {
  // Must come before any context is built: hx_build uses mat_idx[q] unchecked as an index into its
  // quote counts.
  for (int32_t q = 0; q < nq; ++q)
    if (mat_idx[q] < 0 || mat_idx[q] >= nmat) return calib_error(kErrArg, name, "mat_idx out of range");
  int64_t nnodes = 0, trig = 0, cf = 0;
  // The || chain stops at the first failure, so each product is tested before a later one uses it.
  // The context keeps node indices in int32: 4096 nodes for 524288 maturities make 2^31, one too
  // many. The other limits match its largest blocks: 12 planes of nodes, a cosine and sine per
  // node and quote, and 12 doubles per quote for the optimiser.
  if (!checked_mul(nmat, nodes, &nnodes) || nnodes > INT32_MAX || !checked_mul(nnodes, 12, &cf) || !bytes_fit(cf, 8) ||
      !checked_mul(int64_t{nodes} * 2, nq, &trig) || !bytes_fit(trig, 8) || !bytes_fit(int64_t{nq} * 12, 8))
    return calib_error(kErrArg, name, "sizes too large");
  for (int32_t j = 0; j < nmat; ++j)
    if (!(T[j] >= 0.0 && T[j] <= 1.7976931348623157e308)) return calib_error(kErrArg, name, "T must be finite and not negative");
  return kOk;
}

std::vector<CertArray> market_inputs(int32_t nmat, const double* T, const double* F, const double* D,
                                     const double* atm_vol, int32_t nq, const int32_t* mat_idx, const double* K,
                                     const int32_t* is_call) {
  // Doubles go in the second field and int32 data in the third, the unused one null. An absent
  // atm_vol is listed with length 0.
  return {{"T", T, nullptr, nmat},
          {"F", F, nullptr, nmat},
          {"D", D, nullptr, nmat},
          {"atm_vol", atm_vol, nullptr, atm_vol ? nmat : 0},
          {"mat_idx", nullptr, mat_idx, nq},
          {"K", K, nullptr, nq},
          {"is_call", nullptr, is_call, nq}};
}

}  // namespace

int heston_price_quotes(int32_t nmat, const double* T, const double* F, const double* D, const double* atm_vol,
                        int32_t nq, const int32_t* mat_idx, const double* K, const int32_t* is_call, const double* p,
                        int32_t nodes, double* price, double* jac) {
  // The last argument asks for the one-evaluation context, which has no optimiser work area and so
  // must not reach heston_calibrate. Prices and weights stay null because hx_price reads neither.
  // p is needed already here, since it sets the integration range.
  hctx* c = heston_context_new(nmat, T, F, D, atm_vol, nq, mat_idx, K, is_call, nullptr, nullptr, p, nodes, true);
  // Null also stands for a node count outside 1 to kHestonMaxNodes; the export has ruled that out,
  // so only a failed allocation remains.
  if (c == nullptr) return kErrNoMem;
  hx_price(c, p, price, jac);
  hx_free(c);
  return kOk;
}

// Needs a context built with once false, because lm_run works in c->work. p is the start point on
// entry and the fitted point on return.
void heston_calibrate(hctx* c, double* p, const double* lo, const double* hi, int32_t max_iter, LmResult* res,
                      double ftol, double xtol) {
  const LmOptions opt{max_iter, ftol, xtol, 0.0, 1e-3};
  lm_run<kHestonParams>(res, kHestonParams, c->nq, p, lo, hi, opt, c->work,
                        [c](const double* x, double* r, double* J) { return heston_residuals(c, x, r, J); });
}

// Fits in rounds because the nodes are placed for one parameter set and stay fixed while the
// optimiser moves p. Each round starts from the p left by the one before and places the nodes
// afresh. With T = 1, v0 = theta = 0.04, kappa = 2, rho = 0 and no atm_vol, sigma = 0.5 gives a
// range of 36 / 0.24 = 150, and sigma = 1 gives 300.
int heston_calibrate_rounds(int32_t nmat, const double* T, const double* F, const double* D, const double* atm_vol,
                            int32_t nq, const int32_t* mat_idx, const double* K, const int32_t* is_call,
                            const double* price_mkt, const double* weight, double* p, const double* lo,
                            const double* hi, int32_t nodes, int32_t rounds, int32_t max_iter, double* info) {
  double iters = 0.0, evals = 0.0;
  LmResult last{0, 0, 0, 0.0, 0.0};
  for (int32_t r = 0; r < rounds; ++r) {
    hctx* c = heston_context_new(nmat, T, F, D, atm_vol, nq, mat_idx, K, is_call, price_mkt, weight, p, nodes);
    // Leaves info unwritten, while p keeps what the earlier rounds fitted.
    if (c == nullptr) return kErrNoMem;
    heston_calibrate(c, p, lo, hi, max_iter, &last, 1e-12, 1e-10);
    hx_free(c);
    iters += last.iterations;
    evals += last.evaluations;
  }
  // lm_info goes first, as the two totals then overwrite its counts for the last round: rounds of
  // 12 and 5 iterations report 17. The remaining entries, the status in info[2] among them,
  // describe the last round alone.
  lm_info(last, info);
  info[0] = iters;
  info[1] = evals;
  return kOk;
}

}  // namespace kr

extern "C" KR_API kr_status kr_calib_heston_price(int32_t nmat, const double* T, const double* F, const double* D,
                                                  const double* atm_vol, int32_t nq, const int32_t* mat_idx,
                                                  const double* K, const int32_t* is_call, const double* p,
                                                  int32_t nodes, double* price, double* jac) {
  using namespace kr;
  static constexpr const char* kName = "kr_calib_heston_price";
  return calib_guarded(kName, [&]() -> int32_t {
    // atm_vol and jac may be null. This runs before check_quotes, which reads mat_idx and T
    // without testing them.
    if (nmat <= 0 || nq <= 0 || !T || !F || !D || !mat_idx || !K || !is_call || !p || !price || nodes <= 7 ||
        nodes > kHestonMaxNodes)
      return calib_error(kErrArg, kName, "bad argument");
    if (const int32_t rc = check_quotes(kName, nmat, T, nq, mat_idx, nodes); rc != kOk) return rc;
    if (heston_price_quotes(nmat, T, F, D, atm_vol, nq, mat_idx, K, is_call, p, nodes, price, jac) != kOk)
      return calib_error(kErrNoMem, kName, "allocation failed");
    if (cert_recording_on()) {
      std::vector<CertArray> in = market_inputs(nmat, T, F, D, atm_vol, nq, mat_idx, K, is_call);
      in.push_back({"p", p, nullptr, 5});
      // The product is formed in 64 bits, as five times a large nq can exceed int32. A null jac is
      // recorded with length 0.
      cert_record_call("calib_heston_price", nq, in, cert_param_fixed("nodes", nodes),
                       {{"price", price, nullptr, nq}, {"jac", jac, nullptr, jac ? 5 * int64_t{nq} : 0}}, "cpu");
    }
    return kOk;
  });
}

extern "C" KR_API kr_status kr_calib_heston(int32_t nmat, const double* T, const double* F, const double* D,
                                            const double* atm_vol, int32_t nq, const int32_t* mat_idx,
                                            const double* K, const int32_t* is_call, const double* price_mkt,
                                            const double* weight, double* p, const double* lo, const double* hi,
                                            int32_t nodes, int32_t rounds, int32_t max_iter, double* info) {
  using namespace kr;
  static constexpr const char* kName = "kr_calib_heston";
  return calib_guarded(kName, [&]() -> int32_t {
    // Only atm_vol, weight and info may be null. At least one round is required, since with none
    // the result would be all zeros and p untouched.
    if (nmat <= 0 || nq <= 0 || !T || !F || !D || !mat_idx || !K || !is_call || !price_mkt || !p || !lo || !hi ||
        nodes <= 7 || nodes > kHestonMaxNodes || rounds <= 0)
      return calib_error(kErrArg, kName, "bad argument");
    if (const int32_t rc = check_quotes(kName, nmat, T, nq, mat_idx, nodes); rc != kOk) return rc;
    if (const int32_t rc = calib_check_box(kName, kHestonParams, lo, hi); rc != kOk) return rc;
    if (const int32_t rc = calib_check_data(kName, "price_mkt", price_mkt, weight, nq); rc != kOk) return rc;
    // The fit overwrites p, so the start point is saved here for the certificate.
    double p0[5];
    std::memcpy(p0, p, sizeof p0);
    // Filled whether or not the caller wants info, because the failure check and the certificate
    // both read it.
    double rec[5] = {0, 0, 0, 0, 0};
    if (heston_calibrate_rounds(nmat, T, F, D, atm_vol, nq, mat_idx, K, is_call, price_mkt, weight, p, lo, hi, nodes,
                                rounds, max_iter, rec) != kOk)
      return calib_error(kErrNoMem, kName, "allocation failed");
    // With info, a failed fit still returns kOk and the caller must look at info[2]. Without it,
    // the failure becomes the return status, and the early return means no certificate is
    // recorded.
    if (info != nullptr) {
      std::memcpy(info, rec, sizeof rec);
    } else if (const int32_t rc = calib_fit_failure(kName, static_cast<int32_t>(rec[2])); rc != kOk) {
      return rc;
    }
    if (cert_recording_on()) {
      std::vector<CertArray> in = market_inputs(nmat, T, F, D, atm_vol, nq, mat_idx, K, is_call);
      in.push_back({"price_mkt", price_mkt, nullptr, nq});
      in.push_back({"weight", weight, nullptr, weight ? nq : 0});
      in.push_back({"p0", p0, nullptr, 5});
      in.push_back({"lo", lo, nullptr, 5});
      in.push_back({"hi", hi, nullptr, 5});
      const std::string params = cert_param_fixed("nodes", nodes) + "," + cert_param_fixed("rounds", rounds) + "," +
                                 cert_param_fixed("max_iter", max_iter) + kSuffix;
      // p is now the fitted point, listed as an output beside the p0 input.
      cert_record_call("calib_heston", nq, in, params, {{"p", p, nullptr, 5}, {"info", rec, nullptr, 5}}, "cpu");
    }
    return kOk;
  });
}
