// kr_calib_rbergomi_surrogate on small vol-grid models built in memory: the flat case, the
// effective bounds, refusals and the certificate.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/certificates.h"

namespace {

// A kind-6 image whose network is all zeros: every volatility of the grid is the base,
// sqrt(p3), whatever p0 .. p2.
std::vector<unsigned char> flat_model() {
  std::string h = "kind 6\ndims 4 204\nfc 0 0 0 0\nfhw 1 1 1 1\nys 1\nlo 0.01 0.01 0.01 0.001\nhi 1 1 1 1\ngrid_T";
  for (int r = 0; r < 12; ++r) h += " " + std::to_string(0.1 * (r + 1));
  h += "\ngrid_k";
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 17; ++c) h += " " + std::to_string(-0.4 + 0.05 * c);
  h += "\n";
  std::vector<unsigned char> img(8 + 4);
  std::memcpy(img.data(), "KRSUR001", 8);
  const uint32_t H = static_cast<uint32_t>(h.size());
  std::memcpy(img.data() + 8, &H, 4);
  img.insert(img.end(), h.begin(), h.end());
  while (img.size() % 8 != 0) img.push_back(0);
  img.resize(img.size() + 8 * (4 * 204 + 204), 0);
  return img;
}

struct Model {
  kr_surrogate* m = nullptr;
  Model() {
    const std::vector<unsigned char> img = flat_model();
    EXPECT_EQ(kr_surrogate_load_mem(img.data(), img.size(), &m), 0) << kr_last_error();
  }
  ~Model() { kr_surrogate_free(m); }
};

}  // namespace

TEST(RbergomiSurrogate, FlatModelFitsTheVarianceLevel) {
  Model M;
  ASSERT_NE(M.m, nullptr);
  // Two slices, quotes at 0.25 inside the grid, one quote outside it.
  std::vector<int32_t> slice = {0, 0, 1, 1, 1, 0};
  std::vector<double> T = {0.3, 0.75, 0.2, 0.5, 1.1, 3.0}, k = {0.0, -0.2, 0.1, 0.3, -0.35, 0.0};
  std::vector<double> iv(6, 0.25);
  double p[5] = {0.5, 0.5, 0.5, 0.02, 0.2}, info[5];
  std::vector<int32_t> used(6, -1);
  ASSERT_EQ(kr_calib_rbergomi_surrogate(M.m, 2, 6, slice.data(), T.data(), k.data(), iv.data(), nullptr, p, nullptr,
                                        nullptr, 100, used.data(), info), 0)
      << kr_last_error();
  EXPECT_NEAR(p[3], 0.0625, 1e-12);
  EXPECT_NEAR(p[4], 0.0625, 1e-12);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(used[j], 1) << j;
  EXPECT_EQ(used[5], 0);
  EXPECT_GT(info[2], 0.0);
  EXPECT_LT(info[4], 1e-24);
  // The shared parameters see no quote: they stay where the start put them.
  EXPECT_EQ(p[0], 0.5);
}

TEST(RbergomiSurrogate, BoundsAndRefusals) {
  Model M;
  std::vector<int32_t> slice = {0, 0};
  std::vector<double> T = {0.3, 0.75}, k = {0.0, -0.2}, iv = {0.25, 0.25};
  std::vector<int32_t> used(2);
  double info[5];
  // A start outside the domain, or NaN, is moved to the middle of the effective box; the
  // caller's bounds narrow the domain.
  const double lo[4] = {0.2, -5, 0.01, 0.001}, hi[4] = {0.4, 5, 1, 1};
  double p[4] = {0.9, NAN, 0.5, 0.06};
  ASSERT_EQ(kr_calib_rbergomi_surrogate(M.m, 1, 2, slice.data(), T.data(), k.data(), iv.data(), nullptr, p, lo, hi, 0,
                                        used.data(), info), -2);  // max_iter 0 is refused
  EXPECT_STREQ(kr_last_error(), "kr_calib_rbergomi_surrogate: bad argument");
  ASSERT_EQ(kr_calib_rbergomi_surrogate(M.m, 1, 2, slice.data(), T.data(), k.data(), iv.data(), nullptr, p, lo, hi, 50,
                                        used.data(), info), 0);
  EXPECT_DOUBLE_EQ(p[0], 0.3);
  EXPECT_DOUBLE_EQ(p[1], 0.505);
  EXPECT_NEAR(p[3], 0.0625, 1e-12);

  struct Case {
    const kr_surrogate* m;
    int32_t nslices;
    std::vector<int32_t> slice;
    const double* lo;
    const char* reason;
  };
  const double lo_empty[4] = {0.01, 1.25, 0.01, 0.001};  // above the domain's upper bound of input 1
  const double lo_nan[4] = {0.01, NAN, 0.01, 0.001};
  const Case cases[] = {
      {nullptr, 1, {0, 0}, nullptr, "model must be a rough Bergomi vol-grid surrogate (rbergomi.krsur)"},
      {M.m, 0, {0, 0}, nullptr, "bad argument"},
      {M.m, 38, {0, 0}, nullptr, "bad argument"},
      {M.m, 1, {0, 1}, nullptr, "slice out of range"},
      {M.m, 1, {-1, 0}, nullptr, "slice out of range"},
      {M.m, 1, {0, 0}, lo_empty, "empty bounds"},
      {M.m, 1, {0, 0}, lo_nan, "empty bounds"},
  };
  for (const Case& c : cases) {
    double q[4] = {0.5, 0.5, 0.5, 0.5};
    EXPECT_EQ(kr_calib_rbergomi_surrogate(c.m, c.nslices, 2, c.slice.data(), T.data(), k.data(), iv.data(), nullptr, q,
                                          c.lo, nullptr, 10, used.data(), info), -2);
    EXPECT_EQ(std::string(kr_last_error()), std::string("kr_calib_rbergomi_surrogate: ") + c.reason);
  }
  // A lower bound at the domain's upper bound pins that parameter there.
  {
    const double lo_pin[4] = {0.01, 1.0, 0.01, 0.001};
    double q[4] = {0.5, 0.5, 0.5, 0.5};
    EXPECT_EQ(kr_calib_rbergomi_surrogate(M.m, 1, 2, slice.data(), T.data(), k.data(), iv.data(), nullptr, q, lo_pin,
                                          nullptr, 10, used.data(), info), 0) << kr_last_error();
    EXPECT_EQ(q[1], 1.0);
  }
  // No quote inside the grid.
  std::vector<double> Tout = {5.0, 0.01};
  double q[4] = {0.5, 0.5, 0.5, 0.5};
  EXPECT_EQ(kr_calib_rbergomi_surrogate(M.m, 1, 2, slice.data(), Tout.data(), k.data(), iv.data(), nullptr, q, nullptr,
                                        nullptr, 10, used.data(), info), -2);
  EXPECT_STREQ(kr_last_error(), "kr_calib_rbergomi_surrogate: no quote inside the model's maturity / strike grid");
  EXPECT_EQ(used[0], 0);
  EXPECT_EQ(used[1], 0);
}

TEST(RbergomiSurrogate, Certificate) {
  Model M;
  std::vector<int32_t> slice = {0, 0}, used(2);
  std::vector<double> T = {0.3, 0.75}, k = {0.0, -0.2}, iv = {0.25, 0.25};
  double p[4] = {0.5, 0.5, 0.5, 0.02};
  const std::string cert = krtest::certificate_of([&] {
    EXPECT_EQ(kr_calib_rbergomi_surrogate(M.m, 1, 2, slice.data(), T.data(), k.data(), iv.data(), nullptr, p, nullptr,
                                          nullptr, 100, used.data(), nullptr), 0);
  });
  const size_t at = cert.find("\"weights_sha256\":\"");
  ASSERT_NE(at, std::string::npos) << cert;
  EXPECT_EQ(cert.substr(at + 18 + 64, 2), "\",");
  EXPECT_NE(cert.find("\"max_iter\":100.000000,\"ftol\":1e-12,\"xtol\":1e-10"), std::string::npos) << cert;
}
