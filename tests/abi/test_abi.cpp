/*
 * Checks the library's C interface from outside, in two ways. Some tests call exports in this
 * process through one shared handle, which lib() opens and sym() searches. Others start the probe
 * program in a new process, so that each run sees its own environment variables; probe() builds
 * the command, run() captures the output and field() cuts one value out of it. The export list is
 * read from the output of nm.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvane.h"

namespace {

// Opened on the first call and kept for the whole run. A failed load stays null and is not
// retried.
void* lib() {
  static void* h = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  return h;
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void. A missing symbol is
// recorded as a failure and comes back as null.
template <class F>
F sym(const char* name) {
  void* p = dlsym(lib(), name);
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(p);
}

// Returns the standard output only. A command that cannot be started gives an empty string, and
// the exit status is not reported.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// env stands in front of the command, so it can be a shell assignment or a call such as "env -u
// NAME" that removes a variable.
std::string probe(const std::string& env) {
  return run(env + " " KR_PROBE_PATH " " KR_LIB_PATH);
}

// From "threads=3 cuda=none" the key threads gives "3". A missing key gives "?", and a value that
// contains spaces is cut at the first one.
std::string field(const std::string& line, const std::string& key) {
  size_t at = line.find(key + "=");
  if (at == std::string::npos) return "?";
  at += key.size() + 1;
  size_t end = line.find_first_of(" \n", at);
  return line.substr(at, end - at);
}

}  // namespace

TEST(Abi, LoadsAndAnswers) {
  ASSERT_NE(lib(), nullptr) << dlerror();
  auto version = sym<const char* (*)()>("kr_version");
  auto abi = sym<int32_t (*)()>("kr_abi_version");
  auto last_error = sym<const char* (*)()>("kr_last_error");
  auto set_path = sym<kr_status (*)(const char*)>("kr_set_cpu_path");
  EXPECT_STRNE(version(), "");
  EXPECT_EQ(abi(), 1);
  ASSERT_NE(last_error(), nullptr);
  // A failed call sets the message and the next successful one clears it, so each check has to
  // follow its call directly.
  EXPECT_STREQ(last_error(), "");
  EXPECT_EQ(set_path("nonsense"), -2);
  EXPECT_STREQ(last_error(), "cpu_path: unknown name");
  EXPECT_EQ(set_path(nullptr), 0);
  EXPECT_STREQ(last_error(), "");
}

TEST(Abi, ThreadsFromTheEnvironment) {
  EXPECT_EQ(field(probe("KORVANE_THREADS=3"), "threads"), "3");
  EXPECT_EQ(field(probe("KORVANE_THREADS=1"), "threads"), "1");
  const std::string all = field(probe("KORVANE_THREADS=0"), "threads");
  EXPECT_EQ(field(probe("KORVANE_THREADS=abc"), "threads"), all);
  EXPECT_EQ(field(probe("env -u KORVANE_THREADS"), "threads"), all);
  EXPECT_GE(std::atoi(all.c_str()), 1);
}

TEST(Abi, CpuPathFromTheEnvironment) {
  const std::string best = field(probe("env -u KORVANE_CPU_PATH"), "path");
  ASSERT_TRUE(best == "scalar" || best == "avx2x4" || best == "avx512x8") << best;
  EXPECT_EQ(field(probe("KORVANE_CPU_PATH=scalar"), "path"), "scalar");
  // A request can lower the path but not raise it above what the machine supports: avx2 stays
  // scalar on a scalar machine, and avx512 yields the best available.
  EXPECT_EQ(field(probe("KORVANE_CPU_PATH=avx2"), "path"), best == "scalar" ? "scalar" : "avx2x4");
  EXPECT_EQ(field(probe("KORVANE_CPU_PATH=avx512"), "path"), best);
  EXPECT_EQ(field(probe("KORVANE_CPU_PATH=auto"), "path"), best);
  EXPECT_EQ(field(probe("KORVANE_CPU_PATH="), "path"), best);
  EXPECT_EQ(field(probe("KORVANE_CPU_PATH=garbage"), "path"), best);
  EXPECT_EQ(field(probe(""), "cuda"), "none");
}

TEST(Abi, GpuDeviceFromTheLibrarysDirectory) {
  // Searches the whole line because field() would stop at the space after "Test".
  const std::string line = run(KR_PROBE_PATH " " KR_GPU_LIB_PATH);
  EXPECT_NE(line.find("cuda=Test Device 0"), std::string::npos) << line;
}

TEST(Abi, ExportsOnlyKrSymbols) {
  const std::string out = run("nm -D --defined-only " KR_LIB_PATH " 2>/dev/null");
  if (out.empty()) GTEST_SKIP() << "nm not available";
  size_t pos = 0;
  int kr = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    pos = end == std::string::npos ? out.size() : end + 1;
    // A line of nm reads like "address T kr_version", so the name is what follows the last space.
    size_t sp = line.rfind(' ');
    if (sp == std::string::npos) continue;
    std::string name = line.substr(sp + 1);
    if (name.rfind("kr_", 0) == 0) {
      ++kr;
      continue;
    }
    // version-script nodes are the only other defined names
    EXPECT_TRUE(name.find('@') != std::string::npos || name.empty()) << "exported: " << name;
  }
  // Guards against passing on output in which no export was recognized.
  EXPECT_GT(kr, 10);
}

TEST(Abi, SameBytesUnderTheUsersLocale) {
  auto sha = sym<kr_status (*)(const void*, int64_t, char*)>("kr_sha256");
  char a[65], b[65];
  ASSERT_EQ(sha("abc", 3, a), 0);
  std::setlocale(LC_ALL, "");
  ASSERT_EQ(sha("abc", 3, b), 0);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
  EXPECT_STREQ(a, b);
}
