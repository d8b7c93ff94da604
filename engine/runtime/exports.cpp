// Runtime exports: version, last error, CPU path, threads, GPU device.
#include <korvane.h>

#include <cstring>
#include <mutex>

#include "runtime/gpu.h"
#include "runtime/kernel_set.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace {

using DeviceNameFn = const char* (*)(void);
// Guards g_device_name. The lookup is noexcept, so the first attempt is final: a module missing
// then reads as "none" for the rest of the process.
std::once_flag g_gpu_once;
DeviceNameFn g_device_name = nullptr;

}  // namespace

extern "C" {

KR_API const char* kr_version(void) { return KR_VERSION_STRING; }

KR_API int32_t kr_abi_version(void) { return KR_ABI; }

KR_API const char* kr_last_error(void) { return kr::last_error(); }

KR_API const char* kr_cpu_path(void) { return kr::current_cpu_path()->name; }

// Null or "auto" resolves afresh from KORVANE_CPU_PATH and the processor; an unknown name leaves
// the current path as it was. "avx512" on a processor without it succeeds with a lower set, so
// kr_cpu_path() tells what was chosen.
KR_API kr_status kr_set_cpu_path(const char* name) {
  if (name == nullptr || std::strcmp(name, "auto") == 0) {
    kr::resolve_cpu_path();
    kr::clear_error();
    return 0;
  }
  const kr::PricingKernelSet* set = kr::kernel_set_for(name);
  if (set == nullptr) return kr::set_error(kr::kErrArg, "cpu_path: unknown name");
  kr::publish_cpu_path(set);
  kr::clear_error();
  return 0;
}

// No status comes back: after an exception the caller gets the thread count held at that moment.
KR_API int32_t kr_set_threads(int32_t n) {
  try {
    return kr::pool().resize(n);
  } catch (...) {
    return kr::pool().nthreads.load();
  }
}

KR_API int32_t kr_get_threads(void) { return kr::pool().nthreads.load(); }

KR_API const char* kr_cuda_device(void) {
  std::call_once(g_gpu_once, [] { g_device_name = reinterpret_cast<DeviceNameFn>(kr::gpu_find_symbol("krcuda_device_name")); });
  if (g_device_name == nullptr) return "none";
  const char* name = g_device_name();
  return (name && *name) ? name : "none";
}

}  // extern "C"
