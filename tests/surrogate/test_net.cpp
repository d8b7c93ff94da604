// Network evaluation against an independent forward pass, across builds, chunkings and threads.
#include <cmath>
#include <random>

#include "common.h"
#include "common/builds.h"
#include "surrogate/surrogate.h"

namespace {

// Row by row, plane by plane, straight from the definition: sums in increasing input order from
// 0, bias after the sum, squareplus in its two stable forms.
std::vector<double> reference(const kr_surrogate& m, int64_t rows, int P, bool so, const std::vector<double>& in) {
  const int L = m.nlayers;
  // Laid out by row, then plane, then output, the same order as the input, so value q of the
  // result can be compared with value q of the engine's.
  std::vector<double> out(static_cast<size_t>(rows) * P * m.dims[L]);
  for (int64_t r = 0; r < rows; ++r) {
    std::vector<std::vector<double>> a(P);
    for (int k = 0; k < P; ++k) a[k].assign(in.begin() + (r * P + k) * m.dims[0], in.begin() + (r * P + k + 1) * m.dims[0]);
    const double* W = m.W;
    const double* B = m.B;
    for (int l = 0; l < L; ++l) {
      const int u = m.dims[l], t = m.dims[l + 1];
      std::vector<std::vector<double>> z(P, std::vector<double>(t));
      for (int k = 0; k < P; ++k)
        for (int j = 0; j < t; ++j) {
          double s = 0.0;
          for (int i = 0; i < u; ++i) s += W[j * u + i] * a[k][i];
          // Plane 0 carries values and the others carry derivatives, in which the constant bias
          // drops out.
          z[k][j] = k == 0 ? s + B[j] : s;
        }
      // The last layer stays linear: its sums are the outputs.
      if (l < L - 1) {
        for (int j = 0; j < t; ++j) {
          const double y = z[0][j];
          const double U = std::sqrt(y * y + 1.0), O = 1.0 / U;
          double s, d1;
          // The function is (y + U) / 2. For negative y that sum cancels, so it is replaced by 0.5
          // / (U - y), which is equal because (U + y)(U - y) = 1. At y = -1e8, U rounds to 1e8 and
          // the first form gives 0, the second 0.5 / 2e8 = 2.5e-9.
          if (y >= 0) {
            s = (U + y) * 0.5;
            d1 = (y * O + 1.0) * 0.5;
          } else {
            s = 0.5 / (U - y);
            d1 = (O * 0.5) / (U - y);
          }
          // Equal to 1 / (2 U^3). The grouping matters: results are compared bit for bit, and an
          // algebraically equal form may round differently.
          const double d2 = ((O * O) * O) * 0.5;
          // Taken before the loop overwrites plane 1, since the last plane needs the tangent from
          // before the activation.
          const double z1 = P > 1 ? z[1][j] : 0.0;
          z[0][j] = s;
          // Chain rule: a first derivative is scaled by d1, and the second-derivative plane also
          // gains d2 times the squared tangent of plane 1. That plane is the last one, and just
          // when so is set.
          for (int k = 1; k < P; ++k) z[k][j] = (so && k == P - 1) ? d1 * z[k][j] + d2 * (z1 * z1) : d1 * z[k][j];
        }
      }
      a = z;
      // Both pointers step past the u x t weights and t biases of this layer, as the layers lie
      // one after another.
      W += u * t;
      B += t;
    }
    for (int k = 0; k < P; ++k)
      for (int j = 0; j < m.dims[L]; ++j) out[(r * P + k) * m.dims[L] + j] = a[k][j];
  }
  return out;
}

std::vector<double> random_input(int64_t n, std::mt19937_64& g, double scale = 1.5) {
  std::uniform_real_distribution<double> d(-scale, scale);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = d(g);
  return v;
}

// Every network build this machine runs, the emulated 8-lane one included.
std::vector<std::string> builds() {
  std::vector<std::string> v;
  for (const std::string& b : krtest::available_builds())
    if (kr::net_kernel_for(b.c_str())) v.push_back(b);
  return v;
}

TEST(SurrogateNet, EqualsTheReferenceBitForBitInEveryBuild) {
  std::mt19937_64 g(7);
  for (const char* name : {"kind1.krsur", "kind3.krsur", "kind5.krsur", "kind6.krsur", "kind7.krsur"}) {
    auto m = krsur::load_fixture(name);
    const int d0 = m->dims[0];
    for (auto [P, so] : {std::pair<int, bool>{1, false}, {3, false}, {6, true}, {4, true}}) {
      for (int64_t rows : {1, 5, 8, 20, 33, 63, 64, 65, 200}) {  // chunks of 8, 24, 40 and 64 rows
        auto in = random_input(rows * P * d0, g);
        const auto ref = reference(*m, rows, P, so, in);
        for (const std::string& b : builds()) {
          // Three spare elements hold a marker value and show a write past the end of the results.
          std::vector<double> out(ref.size() + 3, -7.0);
          kr::run_net_with(kr::net_kernel_for(b.c_str()), m.get(), rows, P, so, in.data(), out.data());
          for (size_t q = 0; q < ref.size(); ++q)
            ASSERT_EQ(krsur::bits(out[q]), krsur::bits(ref[q])) << name << " " << b << " P " << P << " rows " << rows << " at " << q;
          for (size_t q = ref.size(); q < out.size(); ++q) ASSERT_EQ(out[q], -7.0);  // nothing beyond
        }
        std::vector<double> out(ref.size());
        // The same input once more through the entry that picks the build itself.
        kr::run_net(m.get(), rows, P, so, in.data(), out.data());
        for (size_t q = 0; q < ref.size(); ++q) ASSERT_EQ(krsur::bits(out[q]), krsur::bits(ref[q]));
      }
    }
  }
}

TEST(SurrogateNet, RowsZeroTouchesNothing) {
  auto m = krsur::load_fixture("kind2.krsur");
  double out = 3.0;
  // With no rows the input may be null and the output keeps its old value.
  kr::run_net(m.get(), 0, 1, 0, nullptr, &out);
  EXPECT_EQ(out, 3.0);
}

TEST(SurrogateNet, SingleLayerIsAffine) {
  // Two widths: output = W x + B with no activation.
  std::vector<double> pay = {1.0, -2.0, 0.5, 0.25, 3.0, -1.0, 0.125};  // 3x2 weights? no: 2 in, 3 out
  pay = {1.0, -2.0, 0.5, 0.25, 3.0, -1.0, 10.0, 20.0, 30.0};
  auto img = krsur::make_image("kind 7\ndims 2 3\n", pay);
  kr_surrogate m;
  m.nlayers = 1;
  m.dims[0] = 2;
  m.dims[1] = 3;
  m.weights.assign(pay.begin(), pay.begin() + 6);
  m.biases.assign(pay.begin() + 6, pay.end());
  // Evaluation reads the weights through W and B, so a hand-built model must point them at its
  // vectors, and after the vectors are filled, because filling may move their storage.
  m.W = m.weights.data();
  m.B = m.biases.data();
  const double in[4] = {2.0, 4.0, 1.0, 0.0};  // value plane, one tangent plane
  double out[6];
  kr::run_net(&m, 1, 2, 0, in, out);
  // Weights are stored output by output: the first pair is 1 and -2, so the value is 1 x 2 - 2 x 4
  // + 10 = 4. The tangent plane below gets 1 x 1 - 2 x 0 = 1 with no bias.
  EXPECT_EQ(out[0], 2.0 - 8.0 + 10.0);
  EXPECT_EQ(out[1], 1.0 + 1.0 + 20.0);
  EXPECT_EQ(out[2], 6.0 - 4.0 + 30.0);
  EXPECT_EQ(out[3], 1.0);
  EXPECT_EQ(out[4], 0.5);
  EXPECT_EQ(out[5], 3.0);
}

// One hidden unit with weight 1 and the given bias, read back through an identity output layer.
void activation_at(double y, double* s, double* d1, double* d2) {
  kr_surrogate m;
  m.nlayers = 2;
  m.dims[0] = 1;
  m.dims[1] = 1;
  m.dims[2] = 1;
  m.weights = {1.0, 1.0};
  m.biases = {y, 0.0};
  m.W = m.weights.data();
  m.B = m.biases.data();
  // The hidden sum is 0 x 1 + y = y with tangent 1, so the three output planes are s, d1 x 1 and
  // d1 x 0 + d2 x 1, that is the function and its two derivatives at y.
  const double in[3] = {0.0, 1.0, 0.0};  // x = 0, dx = 1, d2x = 0
  double out[3];
  for (const std::string& b : builds()) {
    kr::run_net_with(kr::net_kernel_for(b.c_str()), &m, 1, 3, 1, in, out);
    *s = out[0];
    *d1 = out[1];
    *d2 = out[2];
  }
}

TEST(SurrogateNet, SquareplusValues) {
  double s, d1, d2;
  activation_at(0.0, &s, &d1, &d2);
  // At 0, U = 1, and all three formulas give one half.
  EXPECT_EQ(s, 0.5);
  EXPECT_EQ(d1, 0.5);
  EXPECT_EQ(d2, 0.5);
  activation_at(-1e8, &s, &d1, &d2);
  EXPECT_EQ(s, 2.5e-9);  // (y + U) / 2 would give 0
  EXPECT_GT(d1, 0.0);
  activation_at(3.0, &s, &d1, &d2);
  EXPECT_NEAR(s, (3.0 + std::sqrt(10.0)) / 2, 1e-15);
  EXPECT_NEAR(d1, (1 + 3.0 / std::sqrt(10.0)) / 2, 1e-15);
  EXPECT_NEAR(d2, 1 / (2 * std::pow(10.0, 1.5)), 1e-16);
}

TEST(SurrogateNet, SecondOrderPlaneIsTheSecondDerivative) {
  // Along a curve x(t) = x0 + t v + t^2 w / 2: planes 1 and 5 are d/dt and d2/dt2 at t = 0.
  auto m = krsur::load_fixture("kind1.krsur");
  std::mt19937_64 g(3);
  auto x0 = random_input(8, g, 0.8), v = random_input(8, g, 1.0), w = random_input(8, g, 1.0);
  auto f = [&](double t) {
    std::vector<double> in(8);
    for (int i = 0; i < 8; ++i) in[i] = x0[i] + t * v[i] + t * t * w[i] / 2;
    double out;
    kr::run_net(m.get(), 1, 1, 0, in.data(), &out);
    return out;
  };
  // Planes 2 to 4 stay zero; they are there so that the second-derivative plane is the last of
  // six. The tangent at t = 0 is v and the second derivative of the curve is w.
  std::vector<double> in(6 * 8, 0.0);
  for (int i = 0; i < 8; ++i) {
    in[i] = x0[i];
    in[8 + i] = v[i];
    in[5 * 8 + i] = w[i];
  }
  double out[6];
  kr::run_net(m.get(), 1, 6, 1, in.data(), out);
  const double h = 1e-3;
  EXPECT_NEAR(out[1], (f(h) - f(-h)) / (2 * h), 1e-7);
  EXPECT_NEAR(out[5], (f(h) - 2 * f(0) + f(-h)) / (h * h), 1e-5);
  // Exact, not near: carrying derivative planes along must not change the value plane.
  EXPECT_EQ(out[0], f(0));
}

TEST(SurrogateNet, ResultsDoNotDependOnTheThreadCount) {
  auto m = krsur::load_fixture("kind7.krsur");
  std::mt19937_64 g(11);
  const int64_t rows = 1000;
  auto in = random_input(rows * 6 * 6, g);
  const auto ref = reference(*m, rows, 6, false, in);
  // The thread count is a setting of the process, so it is read here and put back after the loop.
  const int32_t was = kr_get_threads();
  for (int32_t t : {1, 3, 8}) {
    kr_set_threads(t);
    std::vector<double> out(ref.size());
    kr::run_net(m.get(), rows, 6, 0, in.data(), out.data());
    for (size_t q = 0; q < ref.size(); ++q) ASSERT_EQ(krsur::bits(out[q]), krsur::bits(ref[q])) << t;
  }
  kr_set_threads(was);
}

}  // namespace
