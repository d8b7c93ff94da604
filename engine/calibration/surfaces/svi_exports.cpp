// The SVI exports: argument checks, the fits, the evaluators and the certificate records.
#include <korvane.h>

#include <cmath>
#include <vector>

#include "calibration/surfaces/csr_offsets.h"
#include "calibration/surfaces/svi_fit.h"
#include "calibration/surfaces/svi_shape.h"
#include "certificates/record.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/status.h"

// Callers share these records by layout, so a change of size stops the build here. The seven
// doubles of kr_svi_fit take 56 of its 64 bytes.
static_assert(sizeof(kr_svi_fit) == 64, "kr_svi_fit is 64 bytes");
static_assert(sizeof(kr_ssvi_fit) == 40, "kr_ssvi_fit is 40 bytes");

namespace kr {
namespace {

// The seven doubles of a record as recorded: a, b, rho, m, sigma, rmse, g_min.
void record_values(const kr_svi_fit& f, double* dst) {
  // This order is the recorded layout; both the single and the batch export rely on exactly seven
  // values per fit.
  const double v[7] = {f.a, f.b, f.rho, f.m, f.sigma, f.rmse, f.g_min};
  for (int i = 0; i < 7; ++i) dst[i] = v[i];
}

}  // namespace
}  // namespace kr

extern "C" {

KR_API kr_status kr_surface_fit_svi(int64_t n, const double* k, const double* iv, const double* weights,
                                    kr_svi_fit* fit, double T) {
  return kr::guarded("svi", [&]() -> int32_t {
    using namespace kr;
    // weights may be null and is left out of the check; the record then omits that array.
    if (n < 0 || !k || !iv || !fit) return set_error(kErrArg, "svi: NULL argument");
    if (!bytes_fit(n, 8)) return set_error(kErrArg, "svi: n too large");
    // The fit goes into a local first, so the caller's record stays untouched if svi_fit throws.
    kr_svi_fit result;
    svi_fit(n, k, iv, weights, &result, T, current_cpu_path());
    *fit = result;
    if (cert_recording_on()) {
      double vals[7];
      record_values(result, vals);
      std::vector<CertArray> in{{"k", k, nullptr, n}, {"iv", iv, nullptr, n}};
      if (weights) in.push_back({"weights", weights, nullptr, n});
      cert_record_call("surface_fit_svi", n, in, cert_param_number("T", T), {{"fit", vals, nullptr, 7}}, "cpu");
    }
    clear_error();
    return kOk;
  });
}

KR_API kr_status kr_surface_fit_svi_batch(int32_t nslices, const int64_t* offsets, const double* k, const double* iv,
                                          const double* weights, const double* T, kr_svi_fit* fits) {
  return kr::guarded("svi", [&]() -> int32_t {
    using namespace kr;
    // Zero slices are accepted, but offsets must still hold one entry, because offsets_ok reads
    // offsets[0].
    if (nslices < 0 || !offsets || !k || !iv || !T || !fits) return set_error(kErrArg, "svi: NULL argument");
    if (!offsets_ok(nslices, offsets)) return set_error(kErrArg, "svi: offsets must be non-negative and non-decreasing");
    // The offsets never decrease once checked, so the last one is the largest and this single size
    // test covers every slice. The 8 is the byte size of a double.
    if (!bytes_fit(offsets[nslices], 8)) return set_error(kErrArg, "svi: n too large");
    svi_fit_batch(nslices, offsets, k, iv, weights, T, fits, current_cpu_path());
    if (cert_recording_on()) {
      const int64_t total = offsets[nslices];
      const std::vector<double> offs = offsets_as_doubles(nslices, offsets);
      // Fits are packed seven doubles apart, so slice 2 starts at index 14. Widening before the
      // multiplication keeps the product out of 32-bit arithmetic.
      std::vector<double> vals(7 * static_cast<size_t>(nslices));
      for (int32_t i = 0; i < nslices; ++i) record_values(fits[i], vals.data() + 7 * static_cast<size_t>(i));
      std::vector<CertArray> in{{"offsets", offs.data(), nullptr, nslices + 1},
                                {"k", k, nullptr, total},
                                {"iv", iv, nullptr, total},
                                {"T", T, nullptr, nslices}};
      if (weights) in.push_back({"weights", weights, nullptr, total});
      // vals.data() may be null for an empty vector, so with no slices the record points at this
      // value with a length of 0.
      const double none = 0.0;  // an empty output is still a double array
      cert_record_call("surface_fit_svi_batch", total, in, cert_param_int("expiries", nslices),
                       {{"fits", nslices ? vals.data() : &none, nullptr, 7 * static_cast<int64_t>(nslices)}}, "cpu");
    }
    clear_error();
    return kOk;
  });
}

KR_API kr_status kr_svi_iv(const kr_svi_fit* fit, int64_t n, const double* k, double* iv, double T) {
  using namespace kr;
  // Written as a negation so that a NaN T is rejected along with zero and negative ones.
  if (!fit || !k || !iv || n < 0 || !(T > 0.0)) return set_error(kErrArg, "svi: bad argument");
  for (int64_t i = 0; i < n; ++i) {
    const double w = svi_w(fit->a, fit->b, fit->rho, fit->m, fit->sigma, k[i]);
    // Total variance back to volatility: w = 0.02 at T = 0.5 gives sqrt(0.04) = 0.2. A w that is
    // zero, negative or NaN gives NaN.
    iv[i] = w > 0.0 ? canonical(std::sqrt(w / T)) : kNaN;
  }
  return kOk;
}

// Counts pairs of grid point and neighbouring slices where total variance falls from one slice to
// the next. The fits must be passed in expiry order, since nothing here sorts them, and one pair
// of slices can count up to npts times.
KR_API int64_t kr_svi_calendar_violations(int32_t nslices, const kr_svi_fit* fits, const void* reserved, int32_t npts,
                                          double kmin, double kmax) {
  using namespace kr;
  // At least two points are needed, as the grid step divides by npts - 1.
  if (nslices < 0 || !fits || !reserved || npts <= 1) return set_error(kErrArg, "svi: bad argument");
  if (nslices < 2) return 0;
  int64_t count = 0;
  for (int32_t j = 0; j < npts; ++j) {
    // Both ends are included: npts = 5 over [-1, 1] gives -1, -0.5, 0, 0.5 and 1. Converting j
    // first keeps the arithmetic in doubles.
    const double kj = (static_cast<double>(j) * (kmax - kmin)) / static_cast<double>(npts - 1) + kmin;
    for (int32_t i = 0; i + 1 < nslices; ++i) {
      const kr_svi_fit& f0 = fits[i];
      const kr_svi_fit& f1 = fits[i + 1];
      const double w0 = svi_w(f0.a, f0.b, f0.rho, f0.m, f0.sigma, kj);
      const double w1 = svi_w(f1.a, f1.b, f1.rho, f1.m, f1.sigma, kj);
      // The 1e-14 allowance keeps equal slices and tiny rounding differences from counting; a NaN
      // variance compares false and is not counted either.
      if (w0 - 1e-14 > w1) ++count;
    }
  }
  return count;
}

}  // extern "C"
