// Building each build's registry: the rows of the family folders and the candlestick table, each
// build's slot lists matched by name, stub slots where a build has none, and the sort by group and
// name.
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/kernel_set.h"
#include "runtime/status.h"
#include "ta/registry/registry.h"

namespace kr::ta {

namespace {

// Builds one sorted descriptor table per build, on the first request for it. ta_registry runs
// build_registry under a once flag; that collects the build's slot rows, turns the family rows and
// candlestick rows into descriptors, joins code to each by name, then sorts. An entry's final
// position is its id, so adding or renaming an entry can shift other ids. Inconsistencies do not
// stop the build but are gathered as text for ta_registry_problems.
const char* const kGroupOrder[] = {kGroupCycle,   kGroupMathOperators, kGroupMathTransform, kGroupMomentum,
                                   kGroupOverlap, kGroupPatterns,      kGroupPrice,         kGroupStatistic,
                                   kGroupVolatility, kGroupVolume,     kGroupQuant,         kGroupOptions};

// A family's rows reach the registry only if its list is named here. The order of the lists does
// not decide ids, because the table is sorted afterwards.
const TaRowList* const kRowLists[] = {&ta_rows_adaptive,       &ta_rows_averages,       &ta_rows_change,
                                      &ta_rows_channels,       &ta_rows_cyclic,         &ta_rows_math_operators,
                                      &ta_rows_math_transform, &ta_rows_momentum,       &ta_rows_options,
                                      &ta_rows_oscillators,    &ta_rows_price,          &ta_rows_quant,
                                      &ta_rows_statistic,      &ta_rows_volatility,     &ta_rows_volume};

const char* const kBuildNames[kTaBuildCount] = {"scalar", "avx2x4", "avx512x8", "emu8x8"};

// Stubs of an entry whose code a build lacks: they compute nothing and are never asked to,
// since the exports refuse an unavailable entry first.
int32_t stub_lookback(const TaParams*) noexcept { return 0; }
TaState stub_new(const TaParams*, int64_t) noexcept { return nullptr; }
int32_t stub_update(TaState, const TaBar*, double*) noexcept { return 0; }
void stub_free(TaState) noexcept {}
TaState stub_clone(const void*) noexcept { return nullptr; }
bool stub_copy(TaState, const void*) noexcept { return false; }
bool stub_batch(const TaColumns*, const TaParams*, int64_t, int64_t) noexcept { return false; }

// reg.entries points into this object's own array, so a Built must stay where it was allocated; a
// copy's reg would still refer to the original.
struct Built {
  TaRegistry reg;
  TaDescriptor entries[kTaEntryCount];
  std::vector<std::string> problems;
};

// Built once per build and never freed: pool workers may still read a registry while static
// destructors run.
Built* g_built[kTaBuildCount];
// If a build throws, call_once leaves its flag unset and the next request tries again.
std::once_flag g_once[kTaBuildCount];
const TaRegistry kEmpty = {"scalar", 0, nullptr};

bool sorts_before(const TaDescriptor& a, const TaDescriptor& b) {
  const int32_t ra = ta_group_rank(a.group), rb = ta_group_rank(b.group);
  if (ra != rb) return ra < rb;
  return std::strcmp(a.name, b.name) < 0;
}

// A full table drops the entry rather than write past the array. The count then stays at its
// maximum, so the final count check alone would not reveal the loss.
void add_entry(Built& b, int32_t& n, const TaDescriptor& d) {
  if (n >= kTaEntryCount) {
    b.problems.push_back(std::string("more than 265 entries: ") + d.name);
    return;
  }
  b.entries[n++] = d;
}

// Looks through all rows instead of stopping at the first match, so that duplicates are reported;
// the last match wins. used runs parallel to rows and later exposes slots that matched no entry.
void fill_slots(Built& b, TaDescriptor& d, int32_t build, std::vector<int32_t>& used, const std::vector<const TaSlotRow*>& rows) {
  const TaSlotRow* found = nullptr;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (std::strcmp(rows[i]->name, d.name) != 0) continue;
    if (found != nullptr) b.problems.push_back(std::string("slots given twice: ") + d.name);
    found = rows[i];
    used[i] = 1;
  }
  TaSlots s{};
  if (found != nullptr) s = found->slots;
  d.has_lookback = s.lookback != nullptr;
  // These seven slots are mandatory. The others may be null, and callers test for that before
  // using them.
  d.available = s.lookback && s.stream_new && s.stream_update && s.stream_free && s.stream_clone && s.stream_copy && s.batch;
  if (!d.available) {
    // The whole set is replaced, not just the gaps, so a real stream_new can never be paired with
    // a stub update or free. A real lookback is kept, since it can still be answered without the
    // rest.
    s = TaSlots{stub_lookback, nullptr, stub_new, stub_update, stub_free, stub_clone, stub_copy, stub_batch, nullptr};
    if (found != nullptr && found->slots.lookback != nullptr) s.lookback = found->slots.lookback;
  }
  d.slots = s;
}

void build_registry(int32_t build) {
  Built* bp = new Built();
  Built& b = *bp;
  std::vector<const TaSlotRow*> rows;
  for (const TaSlotList* l = ta_slot_lists(build); l != nullptr; l = l->next)
    for (int32_t i = 0; i < l->count; ++i) rows.push_back(&l->rows[i]);
  std::vector<int32_t> used(rows.size(), 0);

  int32_t n = 0;
  for (const TaRowList* list : kRowLists) {
    for (int32_t i = 0; i < list->count; ++i) {
      const TaRowMeta& r = list->rows[i];
      TaDescriptor d{};
      d.name = r.name;
      d.group = r.group;
      d.description = r.description;
      d.input_mask = r.input_mask;
      d.x0_default = r.x0_default;
      d.x1_default = r.x1_default;
      d.nparams = r.nparams;
      for (int k = 0; k < kTaMaxParams; ++k) d.params[k] = r.params[k];
      d.noutputs = r.noutputs;
      for (int k = 0; k < kTaMaxOutputs; ++k) d.outputs[k] = r.outputs[k];
      d.output_class = r.output_class;
      d.flags = r.flags;
      d.optional_slots = r.optional_slots;
      // -1 marks that there is no table value, which the lookback query reads as not available
      // when the slot is missing too.
      d.table_lookback = -1;
      fill_slots(b, d, build, used, rows);
      add_entry(b, n, d);
    }
  }
  static const char* const kPenetration = "penetration";
  static const char* const kInteger = "integer";
  for (int32_t i = 0; i < candle_pattern_row_count; ++i) {
    const CandlePatternRow& r = candle_pattern_rows[i];
    TaDescriptor d{};
    d.name = r.name;
    d.group = kGroupPatterns;
    d.description = r.description;
    d.input_mask = kTaOpen | kTaHigh | kTaLow | kTaClose;
    d.nparams = r.has_penetration ? 1 : 0;
    if (r.has_penetration) d.params[0] = TaParamSpec{kPenetration, kTaReal, r.penetration, 0.0, kTaRealMax};
    d.noutputs = 1;
    d.outputs[0] = TaOutputSpec{kInteger, kTaOutInteger};
    d.output_class = 0;
    d.flags = kTaStreaming | kTaFamilyStudy;
    // Lets a pattern report its lookback even in a build that has no lookback slot for it.
    d.table_lookback = r.lookback;
    fill_slots(b, d, build, used, rows);
    // Must follow fill_slots, which overwrites d.slots as a whole.
    d.slots.check_params = nullptr;
    d.slots.batch_fast = nullptr;
    add_entry(b, n, d);
  }

  // Insertion sort: entry i moves down past every preceding entry that does not sort before it.
  for (int32_t i = 1; i < n; ++i) {
    // The copy is needed because the first shift overwrites position i. With RV then OFI in one
    // group, RV moves up to position 1 and OFI lands in 0.
    const TaDescriptor key = b.entries[i];
    int32_t j = i;
    while (j > 0 && !sorts_before(b.entries[j - 1], key)) {
      b.entries[j] = b.entries[j - 1];
      --j;
    }
    b.entries[j] = key;
  }

  // Sorting puts equal names of one group side by side, so comparing neighbours finds them.
  for (int32_t i = 1; i < n; ++i)
    if (std::strcmp(b.entries[i - 1].name, b.entries[i].name) == 0)
      b.problems.push_back(std::string("name twice in the table: ") + b.entries[i].name);
  for (size_t i = 0; i < rows.size(); ++i)
    if (!used[i]) b.problems.push_back(std::string("slots for no entry: ") + rows[i]->name);
  if (n != kTaEntryCount) b.problems.push_back("entries: " + std::to_string(n) + " of 265");

  b.reg.build_name = kBuildNames[build];
  b.reg.count = n;
  b.reg.entries = b.entries;
  // Published last, so a build that threw part way leaves the pointer null and ta_registry falls
  // back to kEmpty.
  g_built[build] = bp;
}

}  // namespace

// Null and unknown groups get 99, which sorts them after the twelve known ones. The loop bound
// must equal the length of kGroupOrder.
int32_t ta_group_rank(const char* group) noexcept {
  if (group == nullptr) return 99;
  for (int32_t i = 0; i < 12; ++i)
    if (std::strcmp(group, kGroupOrder[i]) == 0) return i;
  return 99;
}

// A build number out of range is treated as scalar. The result is never null, so callers can read
// count without a test.
const TaRegistry* ta_registry(int32_t build) noexcept {
  if (build < 0 || build >= kTaBuildCount) build = kTaBuildScalar;
  try {
    std::call_once(g_once[build], build_registry, build);
  } catch (...) {
    // Only allocation can throw; the registry is then empty and every id is refused.
  }
  return g_built[build] != nullptr ? &g_built[build]->reg : &kEmpty;
}

// The emulated set is recognised by address before names are looked at. The others go by prefix,
// so a name may carry a suffix after avx512 or avx2, and anything else selects scalar.
int32_t ta_current_build() noexcept {
  const PricingKernelSet* set = current_cpu_path();
  if (set == &kEmu8Set) return kTaBuildEmu8;
  const char* name = set->name;
  if (std::strncmp(name, "avx512", 6) == 0) return kTaBuildAvx512;
  if (std::strncmp(name, "avx2", 4) == 0) return kTaBuildAvx2;
  return kTaBuildScalar;
}

std::vector<std::string> ta_registry_problems(int32_t build) {
  if (build < 0 || build >= kTaBuildCount) build = kTaBuildScalar;
  // Called for its effect: it makes sure the build has been attempted before g_built is read.
  ta_registry(build);
  if (g_built[build] == nullptr) return {"registry not built"};
  return g_built[build]->problems;
}

std::string ta_named(const char* name, const char* rest) { return std::string(name) + ": " + rest; }

int32_t ta_not_available(const TaDescriptor* e) noexcept {
  try {
    return set_error(kErrArg, ta_named(e->name, "not available in this build").c_str());
  } catch (...) {
    // If the named message cannot be allocated, a fixed text is used, and the error code stays the
    // same.
    return set_error(kErrArg, "ta: not available in this build");
  }
}

int32_t ta_entry_lookback(const TaDescriptor* e, const TaParams* p) noexcept {
  // Tests the flag and not the pointer, which is never null: the stub would answer 0 for an entry
  // without code and hide the table value.
  if (e->has_lookback) return e->slots.lookback(p);
  return e->table_lookback;
}

}  // namespace kr::ta
