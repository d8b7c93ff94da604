// The four slots of a tile as one value (kernel sources only): every operation runs on the four
// slots' vectors side by side, so the serial chains of a recurrence keep the floating-point units
// busy together. Each lane still runs exactly the operations it would run alone.
#pragma once

#include "indicators/tile.h"
#include "ta/numerics/cr_lanes.h"

namespace krind::KR_NS {

using SlotPack = kr::ta::KR_NS::Pd<kSlots>;
using SlotMask = kr::ta::KR_NS::Pm<kSlots>;
using SlotDD = DoubleDoubleT<SlotPack>;

// A per-tile constant in every slot.
inline SlotDD slot_pack(const DD& c) {
  SlotDD r;
  for (int k = 0; k < kSlots; ++k) r.hi.v[k] = c.hi, r.lo.v[k] = c.lo;
  return r;
}
// Per-slot states in and out of a pack.
inline SlotDD slot_pack(const DD* s) {
  SlotDD r;
  for (int k = 0; k < kSlots; ++k) r.hi.v[k] = s[k].hi, r.lo.v[k] = s[k].lo;
  return r;
}
inline void slot_unpack(const SlotDD& p, DD* s) {
  for (int k = 0; k < kSlots; ++k) s[k] = DD{p.hi.v[k], p.lo.v[k]};
}
inline SlotPack slot_pack(const Vd* s) {
  SlotPack r;
  for (int k = 0; k < kSlots; ++k) r.v[k] = s[k];
  return r;
}
inline void slot_unpack(const SlotPack& p, Vd* s) {
  for (int k = 0; k < kSlots; ++k) s[k] = p.v[k];
}
// Bar j of a tile buffer, all slots.
inline SlotPack tile_at(const double* tile, int64_t j) {
  SlotPack r;
  for (int k = 0; k < kSlots; ++k) r.v[k] = tile_at(tile, j, k);
  return r;
}
inline void tile_put(double* tile, int64_t j, const SlotPack& v) {
  for (int k = 0; k < kSlots; ++k) tile_put(tile, j, k, v.v[k]);
}

}  // namespace krind::KR_NS
