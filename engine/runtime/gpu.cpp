/*
 * Finds an entry point of the optional CUDA module at run time, so that a machine without the
 * module gets a null pointer rather than a load failure.
 */
#include "runtime/gpu.h"

#include <dlfcn.h>

#include <string>

namespace kr {
namespace {

// dladdr maps a function of this library to the file that holds it: "/opt/kr/libx.so" gives
// "/opt/kr/". A path without a slash gives an empty string, which skips the directory attempt.
std::string own_directory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&gpu_find_symbol), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path(info.dli_fname);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void* gpu_find_symbol(const char* symbol) noexcept {
  try {
    const std::string prefix = own_directory();
    for (const char* name : {"libkorvane_cuda.so", "libkorvane_cuda.dylib"}) {
      void* h = nullptr;
      if (!prefix.empty()) h = dlopen((prefix + name).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (h == nullptr) h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (h == nullptr) continue;
      if (void* sym = dlsym(h, symbol)) return sym;
    }
  } catch (...) {
  }
  return nullptr;
}

}  // namespace kr
