// Allocation failure of the chain exports: -4 with the export's message and nothing written.
// This program replaces the global allocation functions so that a request of at least a given
// size fails while a test asks for it.
#include <gtest/gtest.h>
#include <korvane.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/certificates.h"

namespace {
std::atomic<size_t> g_fail_from{0};  // 0: never fail

struct FailLarge {
  explicit FailLarge(size_t bytes) { g_fail_from = bytes; }
  ~FailLarge() { g_fail_from = 0; }
};
}  // namespace

void* operator new(size_t n) {
  const size_t limit = g_fail_from.load();
  if (limit != 0 && n >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(ChainNoMemory, GexRowBufferFailsCleanly) {
  const int64_t n = 100000;
  std::vector<double> g(n, 0.01), oi(n, 10);
  std::vector<int32_t> call(n, 1);
  double totals[5] = {7, 7, 7, 7, 7};
  {
    FailLarge f(6 * n * sizeof(double));
    EXPECT_EQ(kr_gex_exposure(n, g.data(), g.data(), g.data(), g.data(), oi.data(), 100, nullptr, nullptr, call.data(),
                              0, nullptr, 0, nullptr, nullptr, totals),
              -4);
  }
  EXPECT_STREQ(kr_last_error(), "kr_gex_exposure: out of memory");
  for (double t : totals) EXPECT_EQ(t, 7.0);
  EXPECT_EQ(kr_gex_exposure(n, g.data(), g.data(), g.data(), g.data(), oi.data(), 100, nullptr, nullptr, call.data(), 0,
                            nullptr, 0, nullptr, nullptr, totals),
            0);
  EXPECT_NE(totals[0], 7.0);
}

// In a certificate session the recorded copy of the offsets is made before any output.
TEST(ChainNoMemory, RecordingCopiesFailBeforeOutputs) {
  const int32_t ng = 100000;
  std::vector<int64_t> off(ng + 1, 0);
  std::vector<double> out(3 * ng, 7.0), term(7 * ng, 7.0);
  std::vector<int32_t> st(ng, 7);
  const double one = 1;
  std::vector<double> times(ng, 1.0);
  ASSERT_EQ(kr_cert_begin(), 0);
  {
    FailLarge f(ng * sizeof(double));
    EXPECT_EQ(kr_replay_mark(ng, off.data(), nullptr, nullptr, nullptr, out.data()), -4);
    EXPECT_STREQ(kr_last_error(), "kr_replay_mark: out of memory");
    EXPECT_EQ(kr_event_atm(ng, off.data(), &one, &one, &one, 100, times.data(), times.data(), times.data(), out.data(),
                           st.data()),
              -4);
    EXPECT_STREQ(kr_last_error(), "kr_event_atm: out of memory");
    EXPECT_EQ(kr_ivix_strip(ng, off.data(), &one, &one, &one, &one, &one, nullptr, nullptr, times.data(), times.data(),
                            term.data(), st.data(), nullptr, nullptr, nullptr, nullptr),
              -4);
    EXPECT_STREQ(kr_last_error(), "kr_ivix_strip: out of memory");
  }
  for (double x : out) ASSERT_EQ(x, 7.0);
  for (double x : term) ASSERT_EQ(x, 7.0);
  for (int32_t s : st) ASSERT_EQ(s, 7);
  const std::string cert = krtest::end_session();
  EXPECT_EQ(cert.find("\"name\":\"replay_mark\""), std::string::npos);
}

}  // namespace
