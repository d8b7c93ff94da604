/* Loads libkorvane.so as the user interface does and prints what the runtime reports. */
#include <dlfcn.h>
#include <stdio.h>

#include "korvane.h"

/* Exit status 2 means a missing argument, and 1 a library that did not load or lacks an export. */
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kr_probe path/to/libkorvane.so\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "kr_probe: %s\n", dlerror());
    return 1;
  }
  const char* (*version)(void) = (const char* (*)(void))dlsym(lib, "kr_version");
  const char* (*cpu_path)(void) = (const char* (*)(void))dlsym(lib, "kr_cpu_path");
  int32_t (*threads)(void) = (int32_t (*)(void))dlsym(lib, "kr_get_threads");
  const char* (*cuda)(void) = (const char* (*)(void))dlsym(lib, "kr_cuda_device");
  if (!version || !cpu_path || !threads || !cuda) {
    fprintf(stderr, "kr_probe: missing export\n");
    return 1;
  }
  /* One line of key=value pairs separated by single spaces, which test_abi.cpp takes apart. The
     device name comes last because it may itself contain spaces. */
  printf("version=%s path=%s threads=%d cuda=%s\n", version(), cpu_path(), (int)threads(), cuda());
  return 0;
}
