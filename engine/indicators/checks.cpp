/*
 * Validates the arguments of the batch indicator exports, drives a windowed job from raw arguments
 * to outputs, and records successful calls while recording is on. run_window_indicator sets the
 * order: shape, window and pointer checks come first, then the job is filled and run, and its
 * error flag is read before anything is recorded. A failure returns a nonzero status with the
 * last-error text set, and a successful run clears that text. Column lengths come from nsym *
 * nbar, so check_shape has to pass before other code multiplies the two.
 */
#include "indicators/checks.h"

#include <string>

#include "numerics/checked.h"
#include "runtime/kernel_set.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace krind {

int32_t check_shape(const IndicatorShape* shape, int64_t* n) {
  if (shape == nullptr) return kr::set_error(kr::kErrArg, "indicators: NULL shape");
  if (shape->nsym < 0 || shape->nbar < 0) return kr::set_error(kr::kErrArg, "indicators: nsym and nbar must be >= 0");
  if (shape->scale < 1 || shape->scale > (INT64_C(1) << 31))
    return kr::set_error(kr::kErrArg, "indicators: scale must be in [1, 2^31]");
  int64_t total;
  if (!kr::checked_mul(shape->nsym, shape->nbar, &total) || !kr::bytes_fit(total, 16))
    return kr::set_error(kr::kErrArg, "indicators: shape too large");
  // Written only once the whole shape has passed, so a failure leaves the caller's value alone. A
  // zero nsym or nbar passes with a total of 0.
  if (n != nullptr) *n = total;
  return 0;
}

int32_t check_window(int32_t w, const char* name) {
  if (w >= 1 && w <= 65536) return 0;
  return kr::set_error(kr::kErrArg, (std::string(name) + ": window must be in [1, 65536]").c_str());
}

int64_t par_maxabs(const int64_t* x, int64_t n, const IndicatorKernelSet* set) {
  if (x == nullptr || n <= 0) return 0;
  if (set == nullptr) set = select_kernel_set(0);
  constexpr int64_t chunk = INT64_C(1) << 20;
  // Rounds up without forming n + chunk - 1, which could overflow. For n = 2^20 + 5 this gives 2
  // tasks, the second covering the last 5 ticks.
  const int64_t tasks = n / chunk + (n % chunk != 0 ? 1 : 0);
  std::vector<int64_t> res(static_cast<size_t>(tasks), 0);
  const MaxAbsFn fn = set->max_abs;
  kr::pool().parallel_for(tasks, 0, [&](int64_t k) {
    const int64_t b = k * chunk;
    const int64_t e = n - b < chunk ? n : b + chunk;
    // Each task writes only its own slot, so no lock is needed and the result does not depend on
    // task order.
    res[static_cast<size_t>(k)] = fn(x + b, e - b);
  });
  int64_t m = 0;
  for (int64_t v : res) m = v > m ? v : m;
  return m;
}

int32_t check_tick_range(const int64_t* x, int64_t n, int64_t w, const char* name, int64_t* max_out,
                         const IndicatorKernelSet* set) {
  if (x == nullptr) return 0;
  const int64_t m = par_maxabs(x, n, set);
  // Stored before the limits are tested, so the caller receives the maximum even when the check
  // fails.
  if (max_out != nullptr) *max_out = m;
  if (m > kTickLimit - 1) return kr::set_error(kr::kErrArg, (std::string(name) + ": |ticks| must be below 2^46").c_str());
  // m is below 2^46 here, so its conversion to double is exact. With m = 2^40, w = 8192 gives
  // exactly 2^53 and fails, while w = 8191 passes.
  if (w >= 1 && static_cast<double>(m) * static_cast<double>(w) >= kTwo53)
    return kr::set_error(kr::kErrArg, (std::string(name) + ": max |ticks| x window must be below 2^53").c_str());
  return 0;
}

std::string json_param_int(const char* name, int64_t value) { return kr::cert_param_int(name, value); }
std::string json_param_real(const char* name, double value) { return kr::cert_param_number(name, value); }

kr::CertArray cert_ticks(const char* name, const int64_t* x, int64_t n) {
  // A view of the caller's ticks, not a copy, so x must outlive its use. 2 * n cannot overflow for
  // a count that check_shape accepted.
  return kr::CertArray{name, nullptr, reinterpret_cast<const int32_t*>(x), 2 * n};
}

void record_indicator_call(const char* name, const Job& job, const std::vector<kr::CertArray>& inputs,
                           const std::string& extra, int32_t nout, const kr::PricingKernelSet* path) {
  if (!kr::cert_recording_on()) return;
  const int64_t n = job.nsym * job.nbar;
  std::vector<kr::CertArray> outputs;
  if (job.out[0] != nullptr) outputs.push_back({"out0", job.out[0], nullptr, n});
  if (nout != 1 && job.out[1] != nullptr) outputs.push_back({"out1", job.out[1], nullptr, n});
  if (nout == 3 && job.out[2] != nullptr) outputs.push_back({"out2", job.out[2], nullptr, n});
  std::string params = kr::cert_join({json_param_int("nsym", job.nsym), json_param_int("nbar", job.nbar),
                                      json_param_int("scale", job.scale)});
  // extra holds already joined members without a leading comma; an empty one must add no comma, or
  // the params would end in one.
  if (!extra.empty()) {
    params += ',';
    params += extra;
  }
  kr::cert_record_call(name, n, inputs, params, outputs, select_kernel_set(path, 0)->name);
}

int32_t run_window_indicator(int32_t kind, const char* name, const IndicatorShape* shape, const int64_t* x,
                             int32_t w, bool product_check, double d0, double d1, double* out0, double* out1,
                             double* out2, int32_t p1) {
  int64_t n = 0;
  if (int32_t st = check_shape(shape, &n)) return st;
  if (int32_t st = check_window(w, name)) return st;
  const std::string nm(name);
  if (x == nullptr) return kr::set_error(kr::kErrArg, (nm + ": NULL input").c_str());
  if (out0 == nullptr && out1 == nullptr && out2 == nullptr) return kr::set_error(kr::kErrArg, (nm + ": no output").c_str());

  // Read once, so the run and the recorded call use the same path.
  const kr::PricingKernelSet* path = kr::current_cpu_path();
  int32_t flag = 0;
  Job job = base_job(kind, shape);
  job.x = x;
  job.max_abs = 0;
  // The flag lives in this stack frame, so the job must not be used after the function returns.
  job.error = &flag;
  job.w[0] = w;
  job.w[1] = p1;
  job.d[0] = d0;
  job.d[1] = d1;
  job.out[0] = out0;
  job.out[1] = out1;
  job.out[2] = out2;
  if (product_check) {
    job.check_product = 1;
    job.product_window = w;
  }
  run(job, shape->max_threads, path);
  if (flag_raised(flag)) {
    return kr::set_error(kr::kErrArg, product_check
                                          ? (nm + ": |ticks| must be below 2^46 and |ticks| x window below 2^53").c_str()
                                          : (nm + ": |ticks| must be below 2^46").c_str());
  }
  if (kr::cert_recording_on()) {
    const std::string extra = kr::cert_join({json_param_int("w", w), json_param_int("p1", p1),
                                             json_param_real("d0", d0), json_param_real("d1", d1)});
    record_indicator_call(name, job, {cert_ticks("x", x, n)}, extra,
                          (kind == kJobRollingVar || kind == kJobBbands) ? 3 : 1, path);
  }
  kr::clear_error();
  return 0;
}

}  // namespace krind
