// Allocation failures: a failed jet-table build leaves no half-built table and the exports
// return -4. Allocations of the calling thread fail on demand (n = 1 keeps every task there).
// GCC cannot see that the replaced operator new below allocates with malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "greeks/jet_table.h"
#include "greeks_util.h"

namespace {
thread_local long g_fail_in = 0;  // the g_fail_in-th allocation from now fails; 0: none
}

void* operator new(std::size_t size) {
  if (g_fail_in > 0 && --g_fail_in == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using gt::binom;

// Fails allocation number k of one call for growing k until the call succeeds; every failure
// is -4 with the export's message.
template <class Call>
int fail_until_success(Call call, const char* msg) {
  int failures = 0;
  for (long k = 1;; k = k < 8 ? k + 1 : k * 3 / 2) {
    g_fail_in = k;
    const int32_t st = call();
    const bool hit = g_fail_in == 0;
    g_fail_in = 0;
    if (!hit) {
      EXPECT_EQ(st, 0);
      return failures;
    }
    EXPECT_EQ(st, -4) << k;
    EXPECT_STREQ(kr_last_error(), msg) << k;
    ++failures;
  }
}

TEST(GreeksAlloc, FailedTableBuildsLeaveNoTableAndReturnMinusFour) {
  gt::Batch b;
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 0);
  std::vector<double> out(1716);
  kr_get_threads();  // the pool exists: its creation swallows failures of its own
  auto call = [&] {
    return kr_greeks_european(1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                              b.kind.data(), 6, 7, out.data());
  };
  EXPECT_GT(fail_until_success(call, "greeks: out of memory"), 20);
  // The table finally stored is whole.
  const kr::jet_table& t = *kr::jet_table_get(6, 7);
  EXPECT_EQ(t.ncoef, 1716);
  EXPECT_EQ(static_cast<int64_t>(t.mul_left.size()), binom(19, 7));
  EXPECT_EQ(static_cast<int64_t>(t.mul_right.size()), binom(19, 7));
  EXPECT_EQ(t.mul_start.size(), 1717u);
  EXPECT_EQ(t.factorial.size(), 1716u);
  std::vector<double> again(1716);
  ASSERT_EQ(kr_greeks_european(1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                               b.kind.data(), 6, 7, again.data()),
            0);
  EXPECT_EQ(out, again);
  EXPECT_NEAR(out[0], 10.161028, 5e-7);

  // The monomial query builds tables too.
  int32_t e[4];
  EXPECT_GT(fail_until_success([&] { return kr_greeks_monomial(4, 8, 3, e); }, "greeks: out of memory"), 5);
  EXPECT_EQ(e[2], 1);
}

TEST(GreeksAlloc, NamedExportsReturnMinusFourAndUndoTheirNesting) {
  gt::Batch b;
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 1);
  std::vector<double> g(20), a(17);
  // The thread's certificate record and the pool exist before the failures start: their
  // creation swallows failures of its own.
  kr::cert_nest(+1);
  kr::cert_nest(-1);
  kr_get_threads();
  EXPECT_GT(fail_until_success(
                [&] {
                  return kr_greeks_european_named(1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                                  b.sigma.data(), b.kind.data(), g.data());
                },
                "greeks_named: out of memory"),
            0);
  kr_american_options o{};
  o.steps = 20;
  o.method = 1;
  o.smoothing = 1;
  EXPECT_GT(fail_until_success(
                [&] {
                  return kr_greeks_american_named(1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                                  b.sigma.data(), b.kind.data(), a.data(), &o);
                },
                "greeks_american: out of memory"),
            0);
  // A failed call that had raised the certificate nesting depth lowered it again: the next
  // calls are recorded.
  ASSERT_EQ(kr_cert_begin(), 0);
  ASSERT_EQ(kr_greeks_european_named(1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                     b.kind.data(), g.data()),
            0);
  ASSERT_EQ(kr_greeks_american_named(1, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                     b.kind.data(), a.data(), &o),
            0);
  int64_t len = 0;
  kr_cert_end(nullptr, 0, &len);
  std::string j(static_cast<size_t>(len) + 1, '\0');
  ASSERT_EQ(kr_cert_end(j.data(), len + 1, &len), 0);
  EXPECT_NE(j.find("\"seq\":1,\"name\":\"greeks_european_named\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"seq\":2,\"name\":\"greeks_american_named\""), std::string::npos) << j;
  EXPECT_EQ(j.find("\"name\":\"greeks_european\""), std::string::npos) << j;
}

}  // namespace
