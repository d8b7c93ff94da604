// The value of holding a position over a horizon: the expectation of a lattice row read at the
// log-normal prices of the horizon (Simpson's rule against the normal density), discounted.
#pragma once

#include "chain/exercise/lattice.h"

namespace kr {

inline constexpr int kHoldNodes = 801;

struct HoldQuadrature {
  double z[kHoldNodes];
  double w[kHoldNodes];
};

// Nodes on [-9, 9] with the density folded into the weights; built once, never freed.
const HoldQuadrature& hold_quadrature();

// G read at log price y, linear between nodes and extended linearly beyond either end.
double grid_read(const lattice_grid& G, double y);

// The value of holding from log price x over tau years a position read from G at the price less
// the cash amount D; tau <= 0 reads G at once without discounting.
double hold_value(const lattice_grid& G, double x, double r, double sigma, double tau, double D);

}  // namespace kr
