// The convergence table of the finite-difference reference tools: prices on grids refined by 2 in
// space and time together, their differences and ratios (about 4 at second order), the
// Richardson values R1 = (4 V(h/2) - V(h)) / 3 with their changes and ratios, and the reference
// (R1 of the finest grid) with its error bound |dR1| / 3. Written to stderr.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace richardson {

// One grid level: its node count, space step, time-step count and price at the spot.
struct Row {
  int64_t nodes;
  long double step;
  int64_t steps;
  long double price;
};

// The table's layout: width of the node and step-count columns, the names of the space-step and
// step-count columns, and whether to add R1 + dR1/7 (the h^3 term removed as well).
struct Layout {
  int width;
  const char* step_name;
  const char* steps_name;
  bool cubic_column;
};

// Prints the table of rows (coarsest first, at least 3) and returns the reference.
inline double print_table(const std::vector<Row>& rows, const Layout& f) {
  const size_t levels = rows.size();
  std::fprintf(stderr, "%*s %10s %*s %20s %11s %6s %20s %11s %6s", f.width, "nodes", f.step_name, f.width, f.steps_name,
               "V", "dV", "ratio", "R1", "dR1", "ratio1");
  if (f.cubic_column) std::fprintf(stderr, " %20s", "R1 + dR1/7 (h^3)");
  std::fprintf(stderr, "\n");
  std::vector<long double> R1(levels);
  for (size_t k = 0; k < levels; ++k) {
    const long double V = rows[k].price;
    std::fprintf(stderr, "%*lld %10.3Le %*lld %20.15Lf", f.width, static_cast<long long>(rows[k].nodes), rows[k].step,
                 f.width, static_cast<long long>(rows[k].steps), V);
    if (k >= 1) {
      const long double d = V - rows[k - 1].price;
      std::fprintf(stderr, " %11.3Le", d);
      if (k >= 2) std::fprintf(stderr, " %6.3Lf", (rows[k - 1].price - rows[k - 2].price) / d);
      else std::fprintf(stderr, " %6s", "");
      R1[k] = (4 * V - rows[k - 1].price) / 3;
      std::fprintf(stderr, " %20.15Lf", R1[k]);
      if (k >= 2) {
        const long double d1 = R1[k] - R1[k - 1];
        std::fprintf(stderr, " %11.3Le", d1);
        if (k >= 3) std::fprintf(stderr, " %6.2Lf", (R1[k - 1] - R1[k - 2]) / d1);
        else if (f.cubic_column) std::fprintf(stderr, " %6s", "");
        if (f.cubic_column) std::fprintf(stderr, " %20.15Lf", R1[k] + d1 / 7);
      }
    }
    std::fprintf(stderr, "\n");
  }
  const long double ref = R1[levels - 1];
  const long double bound = std::fabs(R1[levels - 1] - R1[levels - 2]) / 3;
  std::fprintf(stderr, "reference %.15Lf, error bound %.2Le\n\n", ref, bound);
  return static_cast<double>(ref);
}

}  // namespace richardson
