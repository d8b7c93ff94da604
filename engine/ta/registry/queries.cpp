// The registry queries: count, entry, parameter and output records, lookup by name, lookback.
#include <cstring>

#include "runtime/guard.h"
#include "runtime/status.h"
#include "ta/registry/registry.h"

using namespace kr;
using namespace kr::ta;

namespace {

// Answers questions about the current build's registry through C exports. An id is a position in
// that registry's sorted table, and entry_of turns one outside it into null, which the exports
// report as an error. The record queries fill a zeroed local and copy it out only once the
// arguments have passed, so a refused call leaves the caller's record untouched. Strings in the
// records point at registry data and are not the caller's to free.
const TaDescriptor* entry_of(int32_t id) noexcept {
  const TaRegistry* r = ta_current_registry();
  return id >= 0 && id < r->count ? &r->entries[id] : nullptr;
}

// Folds ASCII letters only, independent of locale: 'q' is 16 past 'a' and becomes 'Q'.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

extern "C" {

KR_API int32_t kr_ta_count(void) { return ta_current_registry()->count; }

KR_API kr_status kr_ta_info(int32_t id, TaInfo* out) {
  const TaDescriptor* e = entry_of(id);
  if (e == nullptr || out == nullptr) return set_error(kErrArg, "ta_info: bad id");
  TaInfo r;
  std::memset(&r, 0, sizeof r);
  r.id = id;
  r.name = e->name;
  r.group = e->group;
  r.description = e->description;
  r.input_mask = e->input_mask;
  r.nparams = e->nparams;
  r.noutputs = static_cast<int32_t>(e->noutputs);
  r.output_class = e->output_class;
  r.flags = e->flags;
  std::memcpy(out, &r, sizeof r);
  return kOk;
}

KR_API kr_status kr_ta_param(int32_t id, int32_t k, TaParamInfo* out) {
  const TaDescriptor* e = entry_of(id);
  if (e == nullptr || out == nullptr || k < 0 || k >= e->nparams) return set_error(kErrArg, "ta_param: bad id or index");
  TaParamInfo r;
  std::memset(&r, 0, sizeof r);
  r.name = e->params[k].name;
  r.type = e->params[k].type;
  r.default_value = e->params[k].default_value;
  r.min_value = e->params[k].min_value;
  r.max_value = e->params[k].max_value;
  std::memcpy(out, &r, sizeof r);
  return kOk;
}

KR_API kr_status kr_ta_output(int32_t id, int32_t k, TaOutputInfo* out) {
  const TaDescriptor* e = entry_of(id);
  if (e == nullptr || out == nullptr || k < 0 || k >= e->noutputs) return set_error(kErrArg, "ta_output: bad id or index");
  TaOutputInfo r;
  std::memset(&r, 0, sizeof r);
  r.name = e->outputs[k].name;
  r.type = e->outputs[k].type;
  std::memcpy(out, &r, sizeof r);
  return kOk;
}

KR_API int32_t kr_ta_find(const char* name) {
  if (name == nullptr) return -1;
  const TaRegistry* r = ta_current_registry();
  for (int32_t i = 0; i < r->count; ++i) {
    // A match needs both strings to end together. "rv" finds RV, while "REG" stops at the second R
    // of REGR2 and is no match. The mismatch at the shorter name's terminator also keeps the loop
    // inside both strings.
    const char* a = r->entries[i].name;
    const char* b = name;
    while (*a != '\0' && upper(*a) == upper(*b)) ++a, ++b;
    if (*a == '\0' && *b == '\0') return i;
  }
  return -1;
}

KR_API kr_status kr_ta_lookback(int32_t id, const double* params, int32_t nparams, int32_t* out) {
  return guarded("ta", [&]() -> int32_t {
    const TaDescriptor* e = entry_of(id);
    if (e == nullptr || out == nullptr) return set_error(kErrArg, "ta_lookback: bad id");
    TaParams p;
    const int32_t st = resolve_ta_params(e, params, nparams, &p);
    if (st != kOk) return st;
    // Negative means the build has no lookback code and the entry carries no table value. *out is
    // written only on success.
    const int32_t lb = ta_entry_lookback(e, &p);
    if (lb < 0) return ta_not_available(e);
    *out = lb;
    clear_error();
    return kOk;
  });
}

}  // extern "C"
