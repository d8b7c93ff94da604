// Network evaluation: rows in chunks of at most 64 on the pool, one kernel build per process.
#include <cstdlib>
#include <cstring>

#include "runtime/cpu.h"
#include "runtime/kernel_set.h"
#include "runtime/pool.h"
#include "surrogate/surrogate.h"

namespace kr {
namespace {

// Runs a batch of rows through a model's layers with one kernel. The kernel is chosen once per
// process from the environment and the processor, and run_net hands it to run_net_with, which can
// also be given another. There the rows are cut into chunks, and each task turns its chunk so that
// equal entries of neighbouring rows lie side by side, runs the kernel and turns the result back.
// Tasks share the model, which they only read, and write separate rows of output.
struct NetBuild {
  const char* name;
  NetKernelFn fn;
};

// KR_CPU_PATH alone decides, once: the engine-wide path setting does not move the networks.
NetBuild choose_build() {
  const CpuFeatures& f = cpu_features();
  const char* env = std::getenv("KR_CPU_PATH");
  if (env != nullptr && std::strcmp(env, "scalar") == 0) return {"scalar", scalar::net_kernel};
  if (env != nullptr && std::strcmp(env, "avx2") == 0)
    return f.avx2 ? NetBuild{"avx2x4", avx2::net_kernel} : NetBuild{"scalar", scalar::net_kernel};
  // Reached when the variable is unset or holds some other text, so an unknown name falls back to
  // the widest build the processor supports.
  if (f.avx512) return {"avx512x8", avx512::net_kernel};
  if (f.avx2) return {"avx2x4", avx2::net_kernel};
  return {"scalar", scalar::net_kernel};
}

const NetBuild& chosen() {
  static const NetBuild b = choose_build();
  return b;
}

}  // namespace

const char* net_build_name() { return chosen().name; }

NetKernelFn net_kernel_for(const PricingKernelSet* set) {
  if (set == &kScalarSet) return scalar::net_kernel;
  if (set == &kAvx2Set) return cpu_features().avx2 ? avx2::net_kernel : nullptr;
  if (set == &kAvx512Set) return cpu_features().avx512 ? avx512::net_kernel : nullptr;
  if (set == &kEmu8Set) return emu8::net_kernel;  // null in the shared library
  return nullptr;
}

NetKernelFn net_kernel_for(const char* build) {
  for (const PricingKernelSet* set : {&kScalarSet, &kAvx2Set, &kAvx512Set, &kEmu8Set})
    if (std::strcmp(build, set->name) == 0) return net_kernel_for(set);
  return nullptr;
}

void run_net_with(NetKernelFn kernel, const kr_surrogate* model, int64_t rows, int32_t P, int32_t second_order,
                  const double* input, double* output) {
  if (rows <= 0) return;
  const int32_t L = model->nlayers;
  const int32_t d0 = model->dims[0], dL = model->dims[L];
  int32_t maxw = 0;
  for (int32_t l = 0; l <= L; ++l) maxw = model->dims[l] > maxw ? model->dims[l] : maxw;
  // The kernel steps through rows a whole vector at a time, so small batches are rounded up to a
  // multiple of 8: 13 rows give c = 16. With 100 rows c is 64 and the second of two tasks has 36.
  const int64_t c = rows >= 64 ? 64 : (rows + 7) / 8 * 8;
  const int64_t ntasks = (rows + c - 1) / c;
  // The kernel swaps the two buffers after each layer, so both must hold the widest one.
  const int64_t buf_len = c * maxw * P;
  Pool& pl = pool();
  pl.parallel_for(ntasks, pl.nthreads.load(std::memory_order_relaxed), [&](int64_t t) {
    std::vector<double> A = work_array(buf_len);
    std::vector<double> Bf = work_array(buf_len);
    const int64_t r0 = t * c;
    // Rows past present stay zero from work_array; they are computed but not copied out.
    const int64_t present = rows - r0 < c ? rows - r0 : c;
    for (int64_t r = 0; r < present; ++r) {
      const double* src = input + (r0 + r) * P * d0;
      for (int64_t q = 0; q < static_cast<int64_t>(P) * d0; ++q) A[q * c + r] = src[q];
    }
    kernel(c, P, second_order, L, model->dims, model->W, model->B, A.data(), Bf.data());
    for (int64_t r = 0; r < present; ++r) {
      double* dst = output + (r0 + r) * P * dL;
      for (int64_t q = 0; q < static_cast<int64_t>(P) * dL; ++q) dst[q] = A[q * c + r];
    }
  });
}

void run_net(const kr_surrogate* model, int64_t rows, int32_t P, int32_t second_order, const double* input,
             double* output) {
  const NetKernelFn kernel = chosen().fn;  // chosen on the first call, even for an empty batch
  run_net_with(kernel, model, rows, P, second_order, input, output);
}

}  // namespace kr
