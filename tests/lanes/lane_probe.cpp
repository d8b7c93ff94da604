// Every operation of one build's lane type over the test's inputs (compiled once per build).
#include "runtime/simd.h"
#include "lanes/lane_ops.h"
#include "numerics/det_trig_lanes.h"

namespace kr::KR_NS {

namespace {

// Loads the inputs one vector of kLanes elements at a time, applies a single operation picked by
// number, and writes each result at the position of the input it came from, so builds of different
// widths give arrays that compare element by element. Double results go to one output array;
// integers go to the other, along with comparison masks, which are unpacked to 0 or 1 per lane.
// The remaining entry points expose mask reductions, partial loads and stores, and lane extraction
// in plain C++ types, so a caller needs no lane type of its own.
void put(Md m, int64_t* o) {
  for (int l = 0; l < kLanes; ++l) o[l] = (bits(m) >> l) & 1u;
}

}  // namespace

int lane_count() { return kLanes; }

void lane_op(int op, const lanetest::Inputs& in, double* out, int64_t* iout) {
  using namespace lanetest;
  // Each block is a full load, so in.n must be a multiple of kLanes: with 8 lanes and n = 10 the
  // second block would touch elements 8 to 15.
  for (int64_t k = 0; k < in.n; k += kLanes) {
    const Vd x = Vd::load(in.a + k), y = Vd::load(in.b + k), z = Vd::load(in.c + k);
    const Vi p = Vi::load(in.i + k), q = Vi::load(in.j + k), g = Vi::load(in.g + k);
    // A case writes either o or w, so the array it leaves alone keeps the caller's contents.
    double* o = out + k;
    int64_t* w = iout + k;
    switch (op) {
      case op_add: (x + y).store(o); break;
      case op_atan2: det_atan2(x, y).store(o); break;
      case op_sub: (x - y).store(o); break;
      case op_mul: (x * y).store(o); break;
      case op_div: (x / y).store(o); break;
      case op_sqrt: sqrt(x).store(o); break;
      case op_fma: fma(x, y, z).store(o); break;
      case op_fms: fms(x, y, z).store(o); break;
      case op_floor: floor(x).store(o); break;
      case op_ceil: ceil(x).store(o); break;
      case op_trunc: trunc(x).store(o); break;
      case op_round_even: round_even(x).store(o); break;
      case op_neg: (-x).store(o); break;
      case op_abs: abs(x).store(o); break;
      case op_copysign: copysign(x, y).store(o); break;
      case op_min: min(x, y).store(o); break;
      case op_max: max(x, y).store(o); break;
      case op_fmin: fmin(x, y).store(o); break;
      case op_fmax: fmax(x, y).store(o); break;
      // The mask comes from c: it is false for a NaN and for both zeros, so -0.0 counts as not
      // negative.
      case op_select: select(z < Vd(0.0), x, y).store(o); break;
      case op_to_double: to_double(p).store(o); break;
      case op_pow2i: pow2i(p).store(o); break;
      case op_as_double: as_double(p).store(o); break;
      // The indices in g count from the start of in.a, not from the current block, so each must
      // lie in [0, in.n).
      case op_gather: gather(in.a, g).store(o); break;
      case op_canonical_nan: canonical_nan().store(o); break;
      case op_lt: put(x < y, w); break;
      case op_le: put(x <= y, w); break;
      case op_gt: put(x > y, w); break;
      case op_ge: put(x >= y, w); break;
      case op_eq: put(x == y, w); break;
      case op_ne: put(x != y, w); break;
      case op_isnan: put(isnan(x), w); break;
      case op_mask_and: put((x < y) & (y < z), w); break;
      case op_mask_or: put((x < y) | (y < z), w); break;
      case op_mask_xor: put((x < y) ^ (y < z), w); break;
      case op_mask_not: put(~(x < y), w); break;
      case op_andnot: put(andnot(x < y, y < z), w); break;
      case op_ieq: put(p == q, w); break;
      case op_igt: put(p > q, w); break;
      case op_ilt: put(p < q, w); break;
      case op_to_int_round: to_int_round(x).store(w); break;
      case op_as_int: as_int(x).store(w); break;
      case op_iadd: (p + q).store(w); break;
      case op_isub: (p - q).store(w); break;
      case op_iand: (p & q).store(w); break;
      case op_ior: (p | q).store(w); break;
      case op_ixor: (p ^ q).store(w); break;
      case op_iselect: select(z < Vd(0.0), p, q).store(w); break;
      // The shift count is a template argument, so every tested count needs a case of its own.
      case op_shl1: shl<1>(p).store(w); break;
      case op_shl7: shl<7>(p).store(w); break;
      case op_shl32: shl<32>(p).store(w); break;
      case op_shl52: shl<52>(p).store(w); break;
      case op_shl63: shl<63>(p).store(w); break;
      case op_shr1: shr<1>(p).store(w); break;
      case op_shr7: shr<7>(p).store(w); break;
      case op_shr32: shr<32>(p).store(w); break;
      case op_shr52: shr<52>(p).store(w); break;
      case op_shr63: shr<63>(p).store(w); break;
      case op_sar1: sar<1>(p).store(w); break;
      case op_sar7: sar<7>(p).store(w); break;
      case op_sar32: sar<32>(p).store(w); break;
      case op_sar52: sar<52>(p).store(w); break;
      case op_sar63: sar<63>(p).store(w); break;
      default: break;
    }
  }
}

void lane_mask_summary(const lanetest::Inputs& in, int64_t* iout) {
  for (int64_t k = 0; k < in.n; k += kLanes) {
    const Md m = Vd::load(in.a + k) < Vd::load(in.b + k);
    // Packs the reductions above the widest mask: bits 0 to 7 hold the lanes, bit 8 any, bit 9
    // all, bit 10 none. With lanes 0 and 2 true out of 4 this gives 5 + 256 = 261. Only the first
    // element of each block is written.
    iout[k] = static_cast<int64_t>(bits(m) | (any(m) ? 1u << 8 : 0u) | (all(m) ? 1u << 9 : 0u) | (none(m) ? 1u << 10 : 0u));
  }
}

unsigned lane_mask_first(int n) { return bits(mask_first(n)); }

void lane_partial(const double* p, int n, double fill, double* loaded, double* stored) {
  Vd::load_partial(p, n, fill).store(loaded);
  // The partial store takes its lanes from the full vector just written, so loaded needs room for
  // kLanes doubles even when n is smaller.
  Vd::load(loaded).store_partial(stored, n);
}

void lane_extract(const double* p, double* lanes, int64_t* index, double* dst) {
  const Vd x = Vd::load(p);
  const Vi li = lane_index();
  for (int l = 0; l < kLanes; ++l) {
    lanes[l] = x.lane(l);
    index[l] = li.lane(l);
  }
  x.store_stream(dst);
#if KR_LANES > 1
  // Streaming stores are weakly ordered on x86; the fence orders them before any store that
  // follows.
  _mm_sfence();
#endif
}

}  // namespace kr::KR_NS
