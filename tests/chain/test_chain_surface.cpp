// The exported surface of the chain analytics: certificate records and the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "common/bits.h"
#include "common/certificates.h"

namespace {

bool has(const std::string& cert, const std::string& what) { return cert.find(what) != std::string::npos; }

// The recorded length of the array called name in the first record that lists it.
std::string recorded_len(const std::string& cert, const std::string& name) {
  // The opening brace directly before the name restricts the match to array entries, because a
  // call record begins with its sequence number.
  const size_t at = cert.find("{\"name\":\"" + name + "\"");
  if (at == std::string::npos) return "missing";
  // The 6 skips the characters of "len": so that the copy starts at the number and stops at the
  // next comma or brace.
  const size_t l = cert.find("\"len\":", at) + 6;
  return cert.substr(l, cert.find_first_of(",}", l) - l);
}

TEST(ChainCertificates, EveryExportRecordsItsEntry) {
  // The same small arrays stand in for many arguments, since the test looks at what is recorded
  // and not at computed values.
  const double one[3] = {1, 1, 1}, greeks[7] = {1, 1, 1, 1, 1, 1, 1};
  const double K[3] = {90, 100, 110}, oc[3] = {0, 10, 0};
  const int32_t grp[3] = {0, 0, 0};
  const int64_t off[2] = {0, 3};
  // The output buffers are reused from call to call. The three rows of kr_event_implied need 18 of
  // the 21 doubles, at six per row.
  double out[21], tot[7], pain[3], term[7], idx[3];
  int32_t st[3], am;
  // A failed ASSERT inside the lambda returns from the lambda alone; the checks after it still run
  // on whatever was recorded.
  const std::string cert = krtest::certificate_of([&] {
    ASSERT_EQ(kr_replay_attribute(1, one, one, one, one, one, one, one, one, greeks, one, grp, 1, out, tot), 0);
    ASSERT_EQ(kr_replay_mark(1, off, K, K, one, out), 0);
    ASSERT_EQ(kr_replay_exp(3, K, out), 0);
    ASSERT_EQ(kr_replay_log(3, K, out), 0);
    ASSERT_EQ(kr_event_atm(1, off, K, oc, oc, 100, one, one, one, out, st), 0);
    ASSERT_EQ(kr_event_implied(3, one, one, one, one, one, one, out, st), 0);
    ASSERT_EQ(kr_gex_exposure(3, one, one, one, one, oc, 100, nullptr, nullptr, grp, 2, nullptr, 0, nullptr, nullptr,
                              tot),
              0);
    ASSERT_EQ(kr_gex_max_pain(3, K, oc, oc, pain, &am), 0);
    ASSERT_EQ(kr_ivix_strip(1, off, K, oc, oc, oc, oc, nullptr, nullptr, one, one, term, st, nullptr, nullptr, nullptr,
                            nullptr),
              0);
    ASSERT_EQ(kr_ivix_constant_maturity(3, one, one, one, nullptr, nullptr, 365, nullptr, one, idx), 0);
    ASSERT_EQ(kr_gex_max_pain(-1, K, oc, oc, pain, &am), -2);  // a failing call records nothing
  });
  EXPECT_TRUE(has(cert, "\"name\":\"replay_attribute\",\"n\":1,\"params\":{},\"inputs\":[{\"name\":\"F0\""));
  EXPECT_TRUE(has(cert, "{\"name\":\"group\",\"type\":\"i32\",\"len\":1"));
  EXPECT_TRUE(has(cert, "{\"name\":\"totals\",\"type\":\"f64\",\"len\":7"));
  // The recorded n is the 3 rows and not the single group. The two int64_t offsets are listed as
  // f64 with length 2.
  EXPECT_TRUE(has(cert, "\"name\":\"replay_mark\",\"n\":3,\"params\":{},\"inputs\":[{\"name\":\"offsets\",\"type\":\"f64\",\"len\":2"));
  EXPECT_TRUE(has(cert, "\"name\":\"replay_exp\",\"n\":3"));
  EXPECT_TRUE(has(cert, "\"name\":\"replay_log\",\"n\":3"));
  EXPECT_TRUE(has(cert, "\"name\":\"event_atm\",\"n\":3"));
  // The spot argument is passed as a plain number but recorded as an array of length 1.
  EXPECT_TRUE(has(cert, "{\"name\":\"S\",\"type\":\"f64\",\"len\":1"));
  EXPECT_TRUE(has(cert, "\"name\":\"event_implied\",\"n\":3"));
  EXPECT_TRUE(has(cert, "\"name\":\"gex_exposure\",\"n\":3,\"params\":{\"convention\":2,\"nbuckets\":0}"));
  // Optional arrays passed as null are still listed, with length 0, so their absence can be seen
  // in the certificate.
  EXPECT_EQ(recorded_len(cert, "dealer_pos"), "0");
  EXPECT_EQ(recorded_len(cert, "multiplier"), "0");
  EXPECT_EQ(recorded_len(cert, "is_call"), "3");
  EXPECT_TRUE(has(cert, "\"name\":\"gex_max_pain\",\"n\":3,\"params\":{}"));
  EXPECT_TRUE(has(cert, "\"name\":\"ivix_strip\",\"n\":3"));
  EXPECT_TRUE(has(cert, "\"name\":\"ivix_constant_maturity\",\"n\":3,\"params\":{\"M_year\":365}"));
  EXPECT_TRUE(has(cert, "\"path\":\"cpu\""));
  // Ten calls succeed and take the numbers 1 to 10. An eleventh would mean the failing call had
  // been recorded.
  EXPECT_FALSE(has(cert, "\"seq\":11"));
}

// The ten exports are visible in the shared library and give the engine's bits through it.
TEST(ChainLibrary, ExportsResolveThroughDlopen) {
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load and
  // not a later call. RTLD_LOCAL keeps its symbols out of the global lookup, hence the searches
  // through the handle.
  void* h = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"kr_replay_attribute", "kr_replay_mark", "kr_replay_exp", "kr_replay_log", "kr_event_atm",
                           "kr_event_implied", "kr_gex_exposure", "kr_gex_max_pain", "kr_ivix_strip",
                           "kr_ivix_constant_maturity"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  using LogFn = kr_status (*)(int64_t, const double*, double*);
  // The compiler cannot check this cast, so LogFn has to match the exported signature by hand.
  auto log_fn = reinterpret_cast<LogFn>(dlsym(h, "kr_replay_log"));
  ASSERT_NE(log_fn, nullptr);
  // The smallest positive double, 2^-1074. Its logarithm is -1074 ln 2, about -744.44, which tests
  // the subnormal end of the range.
  const double x = 5e-324;
  double y = 0;
  ASSERT_EQ(log_fn(1, &x, &y), 0);
  EXPECT_BITEQ(y, -744.4400719213812);
}

}  // namespace
