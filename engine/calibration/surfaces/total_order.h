// A strict weak order on doubles that NaN cannot break: numbers ascending (-0 equal to +0), every
// NaN after +infinity and all NaNs equal, so stable sorts keep their tie rules and NaN keys never
// make a sort undefined.
#pragma once

namespace kr {

// Always inlined: kernel builds use it too, and an out-of-line copy compiled for one build must
// not stand in for another's.
[[gnu::always_inline]] inline bool total_less(double a, double b) {
  if (a != a) return false;
  if (b != b) return true;
  return a < b;
}

}  // namespace kr
