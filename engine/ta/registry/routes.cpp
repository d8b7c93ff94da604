// The route table. Each route hands the caller's shape unchanged to an indicator export or to a
// routed job; the registry then applies its own warm-up and NaN pass. An entry whose own slots
// are faster than the indicator engine's kernel has no route (VAR, STDDEV, OBV, ADX, DX and ADXR:
// the bits are the same on either road).
#include "ta/registry/routes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "indicators/routed/routed_job.h"

namespace kr::ta {

namespace {

// -1 not read yet, 0 routes on, 1 routes off. Concurrent first readers store the same value.
std::atomic<int32_t> g_no_routes{-1};

// Linear search by exact name. The first match wins and -1 means the entry has no such parameter,
// so callers test the result before indexing with it.
int32_t param_index(const TaDescriptor* e, const char* name) {
  for (int32_t k = 0; k < e->nparams; ++k)
    if (std::strcmp(e->params[k].name, name) == 0) return k;
  return -1;
}
// An absent parameter reads as 0. A condition such as matype == 1 then fails, but one that
// compares with 0, as STOCH's do, holds.
int32_t pint(const TaDescriptor* e, const TaParams* p, const char* name) {
  const int32_t k = param_index(e, name);
  return k < 0 ? 0 : ta_param_int(p, k);
}
bool is(const TaDescriptor* e, const char* name) { return std::strcmp(e->name, name) == 0; }

// The exact fraction of a real parameter as the two doubles a job takes; false when either part
// has no exact double (the entry's own slots then compute it).
bool fraction_doubles(const TaDescriptor* e, const TaParams* p, const char* name, double d[4]) {
  const int32_t k = param_index(e, name);
  if (k < 0) return false;
  // Whole numbers up to 2^53 fit a double exactly; past that the casts below could round. For
  // example, 0.1 resolves to 1/10 and gives d = {1, 10}. The refusal comes before d is written, so
  // the caller's array stays as it was.
  const int64_t lim = INT64_C(1) << 53;
  if (p->numerator[k] <= -lim || p->numerator[k] >= lim || p->denominator[k] >= lim) return false;
  d[0] = static_cast<double>(p->numerator[k]);
  d[1] = static_cast<double>(p->denominator[k]);
  return true;
}

// Every kind receives high and low from the binding beside the one column x, and only the first
// three outputs are passed on; out[3] never reaches a job.
int32_t job(int32_t kind, const IndicatorShape* s, const TaBinding* b, const int64_t* x, const int32_t w[4],
            const double d[4], double* const out[4], int64_t product_window) {
  double* const o[3] = {out[0], out[1], out[2]};
  return krind::run_routed_job(kind, s->nsym, s->nbar, s->scale, s->max_threads, b->high, b->low, x, w, d, o,
                               product_window);
}

}  // namespace

bool ta_no_routes_text(const char* t) noexcept {
  if (t == nullptr) return false;
  while (*t == ' ' || *t == '\t' || *t == '\n' || *t == '\r' || *t == '\f' || *t == '\v') ++t;
  // At most one sign is skipped: "-1" disables the routes, while "+-1" stops at the second sign
  // and leaves them on.
  if (*t == '+' || *t == '-') ++t;
  // The whole decimal number: any non-zero digit before the first non-digit disables.
  for (; *t >= '0' && *t <= '9'; ++t)
    if (*t != '0') return true;
  // Reached when the leading digits are all zeros or there are none, as in "0", "0x1" or "yes".
  return false;
}

bool ta_routes_enabled() noexcept {
  int32_t v = g_no_routes.load(std::memory_order_acquire);
  if (v < 0) {
    // An unset variable gives a null text, which reads as false, so the routes are on by default.
    v = ta_no_routes_text(std::getenv("KR_TA_NO_ROUTES")) ? 1 : 0;
    g_no_routes.store(v, std::memory_order_release);
  }
  return v == 0;
}

// The stored flag has the opposite sense of the argument. Either value is non-negative, so later
// calls of ta_routes_enabled no longer read the environment.
void ta_set_routes_enabled(bool on) noexcept { g_no_routes.store(on ? 0 : 1, std::memory_order_release); }

// *taken is set first, so each return inside the switch reports a route, failing statuses
// included; a break reaches the end, where it is cleared.
int32_t ta_try_route(const TaDescriptor* e, const TaParams* p, const IndicatorShape* s, const TaBinding* b,
                     double* const out[4], bool* taken) noexcept {
  *taken = true;
  const int32_t p0 = e->nparams > 0 ? ta_param_int(p, 0) : 0;
  int32_t w[4] = {p0, 0, 0, 0};
  double d[4] = {0, 0, 0, 0};
  const char* n = e->name;
  // The initial letter narrows the string compares to a few names. A new route must stand under
  // its entry's own first letter or it is never found.
  switch (n[0]) {
    case 'A':
      if (is(e, "ATR")) return kr_indicators_atr(s, b->high, b->low, b->close, p0, out[0]);
      if (is(e, "APO") && pint(e, p, "matype") == 1) {
        w[1] = pint(e, p, "slowperiod");
        return job(50, s, b, b->x0, w, d, out, 0);
      }
      break;
    case 'C':
      // The export is told only the shape, not that x1 is shared, so a shared x1 is left without a
      // route.
      if (is(e, "CORREL") && !b->x1_shared) {
        const int32_t st = kr_indicators_correl(s, b->x0, b->x1, 0, p0, out[0], nullptr);
        if (st == 0 && out[0] != nullptr) {
          // From the first full window on, NaN becomes 0. With p0 = 5 each series is rewritten
          // from bar 4, and bars 0 to 3 keep what the export wrote.
          for (int64_t i = 0; i < s->nsym; ++i)
            for (int64_t t = p0 - 1 < 0 ? 0 : p0 - 1; t < s->nbar; ++t) {
              double& v = out[0][i * s->nbar + t];
              if (v != v) v = 0.0;
            }
        }
        return st;
      }
      if (is(e, "CMO")) return job(44, s, b, b->x0, w, d, out, p0);
      break;
    case 'D':
      if (is(e, "DEMA")) return job(40, s, b, b->x0, w, d, out, 0);
      break;
    case 'E':
      if (is(e, "EMA")) return kr_indicators_ema(s, b->x0, p0, out[0]);
      break;
    case 'K':
      if (is(e, "KC") && fraction_doubles(e, p, "nbdev", d)) {
        w[1] = pint(e, p, "atrperiod");
        return job(55, s, b, b->close, w, d, out, 0);
      }
      break;
    case 'M':
      if (is(e, "MACD"))
        return kr_indicators_macd(s, b->x0, p0, e->nparams > 1 ? ta_param_int(p, 1) : 0,
                                  e->nparams > 2 ? ta_param_int(p, 2) : 0, out[0], out[1], out[2]);
      // Jobs 40, 41 and 53 also serve DEMA, TEMA and RMA, so changing one affects both entries.
      if (is(e, "MA") && p0 > 1) {
        switch (pint(e, p, "matype")) {
          case 0: return kr_indicators_sma(s, b->x0, p0, out[0]);
          case 1: return kr_indicators_ema(s, b->x0, p0, out[0]);
          case 2: return kr_indicators_wma(s, b->x0, p0, out[0]);
          case 3: return job(40, s, b, b->x0, w, d, out, 0);
          case 4: return job(41, s, b, b->x0, w, d, out, 0);
          case 13: return job(53, s, b, b->x0, w, d, out, 0);
          // The job T3 uses, with the fraction fixed at 7/10 instead of taken from vfactor.
          case 8: d[0] = 7, d[1] = 10; return job(42, s, b, b->x0, w, d, out, 0);
          // Leaves only the inner switch; the name tests below then fail for MA and no route is
          // taken.
          default: break;
        }
      }
      // The same export serves PLUS_DI, which puts out[0] one output position earlier; the
      // unwanted outputs are null.
      if (is(e, "MINUS_DI") && p0 > 1) return kr_indicators_adx(s, b->high, b->low, b->close, p0, nullptr, nullptr, out[0]);
      if (is(e, "MINUS_DM")) return job(47, s, b, b->close, w, d, out, 0);
      if (is(e, "MACDFIX")) return job(52, s, b, b->x0, w, d, out, 0);
      if (is(e, "MACDEXT") && pint(e, p, "fastmatype") == 1 && pint(e, p, "slowmatype") == 1 &&
          pint(e, p, "signalmatype") == 1) {
        w[1] = pint(e, p, "slowperiod");
        w[2] = pint(e, p, "signalperiod");
        return job(54, s, b, b->x0, w, d, out, 0);
      }
      break;
    case 'N':
      // Widened before multiplying so that a large period cannot overflow int32_t; a period of 14
      // gives 30.
      if (is(e, "NATR")) return job(45, s, b, b->close, w, d, out, 2 * int64_t(p0) + 2);
      break;
    case 'P':
      if (is(e, "PLUS_DI") && p0 > 1) return kr_indicators_adx(s, b->high, b->low, b->close, p0, nullptr, out[0], nullptr);
      if (is(e, "PLUS_DM")) return job(46, s, b, b->close, w, d, out, 0);
      if (is(e, "PPO") && pint(e, p, "matype") == 1) {
        w[1] = pint(e, p, "slowperiod");
        return job(51, s, b, b->x0, w, d, out, 0);
      }
      break;
    case 'R':
      if (is(e, "RSI")) return kr_indicators_rsi(s, b->x0, p0, out[0]);
      if (is(e, "RMA") && p0 > 1) return job(53, s, b, b->x0, w, d, out, 0);
      break;
    case 'S':
      if (is(e, "SMA")) return kr_indicators_sma(s, b->x0, p0, out[0]);
      // Periods come from positions 0, 1 and 3; position 2 is passed over.
      if (is(e, "STOCH") && pint(e, p, "slowk_matype") == 0 && pint(e, p, "slowd_matype") == 0)
        return kr_indicators_stoch(s, b->high, b->low, b->close, p0, e->nparams > 1 ? ta_param_int(p, 1) : 0,
                                   e->nparams > 3 ? ta_param_int(p, 3) : 0, out[0], out[1]);
      break;
    case 'T':
      if (is(e, "TEMA")) return job(41, s, b, b->x0, w, d, out, 0);
      if (is(e, "TRIX")) return job(43, s, b, b->x0, w, d, out, 0);
      if (is(e, "TWAP")) return kr_indicators_twap(s, b->x0, b->session, out[0]);
      if (is(e, "T3") && fraction_doubles(e, p, "vfactor", d)) return job(42, s, b, b->x0, w, d, out, 0);
      break;
    case 'W':
      if (is(e, "WMA")) return kr_indicators_wma(s, b->x0, p0, out[0]);
      break;
    default:
      break;
  }
  *taken = false;
  // This 0 is no success: nothing was computed, and the caller must look at *taken first.
  return 0;
}

}  // namespace kr::ta
