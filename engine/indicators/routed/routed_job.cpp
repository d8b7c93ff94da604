// The routed-job entry.
#include "indicators/routed/routed_job.h"

#include "indicators/checks.h"
#include "indicators/job.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/status.h"

namespace krind {

// Packs loose arguments into one Job, runs it and turns the error flag that the kernels may raise
// into a return code. The flag is read after run has returned, so the outputs are written by then
// even if it was raised. The body runs inside kr::guarded because an exception escaping a noexcept
// function would end the process.
int32_t run_routed_job(int32_t kind, int64_t nsym, int64_t nbar, int64_t scale, int32_t max_threads,
                       const int64_t* high, const int64_t* low, const int64_t* x, const int32_t w[4],
                       const double d[4], double* const out[3], int64_t product_window,
                       const kr::PricingKernelSet* path) noexcept {
  return kr::guarded("ta", [&]() -> int32_t {
    int32_t flag = 0;
    Job job{};
    job.kind = kind;
    job.nsym = nsym;
    job.nbar = nbar;
    job.scale = scale;
    job.high = high;
    job.low = low;
    job.x = x;
    for (int i = 0; i < 4; ++i) {
      job.w[i] = w != nullptr ? w[i] : 0;
      job.d[i] = d != nullptr ? d[i] : 0.0;
    }
    for (int i = 0; i < 3; ++i) job.out[i] = out != nullptr ? out[i] : nullptr;
    job.out[3] = nullptr;
    job.check_product = 1;
    job.product_window = product_window;
    // Points at a local, so run must be done with the Job before it returns.
    job.error = &flag;
    run(job, max_threads, path != nullptr ? path : kr::current_cpu_path());
    if (flag_raised(flag)) return kr::set_error(kr::kErrArg, kRoutedTickMessage);
    return 0;
  });
}

}  // namespace krind
