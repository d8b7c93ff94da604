// The American implied-volatility exports.
#include <korvane.h>

#include <string>
#include <vector>

#include "american/alo.h"
#include "american/drivers.h"
#include "american/iv_solve.h"
#include "certificates/record.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/status.h"

namespace kr {
namespace {

// The options record as both bodies read it.
struct iv_settings {
  // These initial values are the settings of a call without an options record, since resolve then
  // leaves the struct untouched.
  int32_t steps = 500;
  int32_t richardson = 0;
  int32_t smoothing = 1;
  int32_t order = 2;
  int32_t tree_evals = 16;
  int32_t alo_evals = 12;
  // The evaluation limit as the certificate shows it: 0 stands for the defaults, not the 16 or 12
  // actually used.
  int32_t recorded_evals = 0;
  int32_t max_threads = 0;
  int32_t method = 0;
  int32_t accuracy = 0;
  int32_t alo_start = 0;
};

// Checks and resolves the record; returns 0 or the refusal's status (text set).
int32_t resolve(const char* name, const kr_american_options* o, iv_settings* s) {
  // Runs before the null test, so the check must accept a null record.
  if (const int32_t rc = american_options_check(name, o)) return rc;
  if (!o) return 0;
  s->steps = o->steps > 0 ? o->steps : 500;
  s->richardson = o->richardson != 0 ? 1 : 0;
  s->smoothing = o->smoothing != 0 ? 1 : 0;
  // An order outside 2 to 4 falls back to 2 instead of being refused here.
  s->order = (o->order >= 2 && o->order <= 4) ? o->order : 2;
  // One max_evals feeds three fields: 20 gives 20, 20 and 20, while 0 gives 16 for the tree, 12
  // for ALO and 0 for the certificate.
  s->tree_evals = o->max_evals > 0 ? o->max_evals : 16;
  s->alo_evals = o->max_evals > 0 ? o->max_evals : 12;
  s->recorded_evals = o->max_evals >= 0 ? o->max_evals : 0;
  s->max_threads = o->max_threads;
  s->method = o->method;
  s->accuracy = o->accuracy;
  s->alo_start = o->alo_start == 1 ? 1 : 0;
  return 0;
}

// Stores the caller's array pointers without copying, so the result must not outlive the arrays of
// the call.
iv_solve_settings solver_settings(const iv_settings& s, int64_t n, const double* S, const double* K,
                                  const double* T, const double* r, const double* q, const double* price,
                                  const int32_t* is_call, const PricingKernelSet* set) {
  iv_solve_settings c{};
  c.method = s.method;
  c.accuracy = s.accuracy;
  c.tree = treectx{};
  c.tree.S = S;
  c.tree.K = K;
  c.tree.T = T;
  c.tree.r = r;
  c.tree.q = q;
  c.tree.price = price;
  c.tree.is_call = is_call;
  c.tree.count = n;
  c.tree.steps = s.steps;
  c.tree.richardson = s.richardson;
  c.tree.smoothing = s.smoothing;
  c.tree.order = s.order;
  // The tree and ALO limits travel separately because their defaults differ.
  c.tree.max_evals = s.tree_evals;
  c.alo_max_evals = s.alo_evals;
  c.alo_start = s.alo_start;
  c.max_threads = s.max_threads;
  c.set = set;
  return c;
}

// Lists the resolved settings, so an omitted record and one spelling out the defaults give the
// same text. The greeks flag goes between the common head and alo_start, and only for the export
// where Greeks are optional. max_threads is left out.
std::string recorded_params(const iv_settings& s, bool with_greeks_flag, bool greeks) {
  const std::string head = cert_join({cert_param_int("method", s.method), cert_param_int("accuracy", s.accuracy),
                                      cert_param_int("steps", s.steps), cert_param_int("richardson", s.richardson),
                                      cert_param_int("smoothing", s.smoothing), cert_param_int("order", s.order),
                                      cert_param_int("max_evals", s.recorded_evals)});
  const std::string tail = cert_param_int("alo_start", s.alo_start);
  if (with_greeks_flag) return cert_join({head, cert_param_int("greeks", greeks ? 1 : 0), tail});
  return cert_join({head, tail});
}

std::vector<CertArray> recorded_inputs(int64_t n, const double* price, const double* S, const double* K,
                                       const double* T, const double* r, const double* q, const int32_t* is_call) {
  // Each entry fills one of its two pointers, the first for doubles and the second for 32-bit
  // integers; is_call is the only integer input.
  return {{"price", price, nullptr, n}, {"S", S, nullptr, n}, {"K", K, nullptr, n}, {"T", T, nullptr, n},
          {"r", r, nullptr, n},         {"q", q, nullptr, n}, {"is_call", nullptr, is_call, n}};
}

std::string path_of(const PricingKernelSet* set) { return std::string("alo+tree/") + set->name; }

// What both bodies do once their pointers are checked: the options record resolved, the batch
// size checked (refusals named after the export), the kernel set read once and the solver
// settings made from them. Returns 0 or the refusal's status.
int32_t start_call(const char* name, int64_t n, const double* price, const double* S, const double* K,
                   const double* T, const double* r, const double* q, const int32_t* is_call,
                   const kr_american_options* options, iv_settings* s, const PricingKernelSet** set,
                   iv_solve_settings* cfg) {
  if (const int32_t rc = resolve(name, options, s)) return rc;
  // Nine doubles, 72 bytes per option, is the widest layout used below, so this check covers the
  // smaller arrays too. It has to precede the solver and the scratch vectors sized from n.
  if (!bytes_fit(n, 9 * static_cast<int64_t>(sizeof(double))))
    return set_error(kErrArg, (std::string(name) + ": n too large").c_str());
  *set = current_cpu_path();
  *cfg = solver_settings(*s, n, S, K, T, r, q, price, is_call, *set);
  return 0;
}

int32_t iv_american(int64_t n, const double* price, const double* S, const double* K, const double* T,
                    const double* r, const double* q, const int32_t* is_call, double* sigma, double* greeks,
                    int32_t* status, const kr_american_options* options) {
  constexpr const char* kName = "iv_american";
  // greeks and status are not tested because both are optional in this body; null means the caller
  // does not want them.
  if (!price || !S || !K || !T || !r || !q || !is_call || !sigma || n < 0)
    return set_error(kErrArg, "iv_american: NULL argument");
  iv_settings s;
  const PricingKernelSet* set = nullptr;
  iv_solve_settings cfg{};
  if (const int32_t rc = start_call(kName, n, price, S, K, T, r, q, is_call, options, &s, &set, &cfg)) return rc;

  const std::vector<int64_t> L =
      american_iv_solve(n, price, S, K, T, r, q, is_call, sigma, greeks, nullptr, status, cfg);

  if (greeks && !L.empty()) {
    // The bracketing search left these without sensitivities: ALO ones from the Greeks driver,
    // tree ones from the tree price.
    const size_t un = static_cast<size_t>(n);
    // The two methods need different drivers, so the list is split by the same iv_on_tree test
    // that the other body uses.
    std::vector<int64_t> alo, tree;
    for (int64_t o : L) (iv_on_tree(s.method, is_call[o], r[o], q[o]) ? tree : alo).push_back(o);
    if (!alo.empty()) {
      // Sized for all n options because the driver writes nine values per option at the option's
      // own index, not at its place in the list.
      std::vector<double> scratch(9 * un, kNaN);
      american_greeks_batch(alo, n, S, K, T, r, q, sigma, is_call, s.accuracy, scratch.data(), s.max_threads, set);
      for (int64_t o : alo) {
        // Turns rows of nine into three columns of length n. With n = 3 and o = 1, entries 12, 13
        // and 14 go to greeks[1], greeks[4] and greeks[7].
        greeks[o] = scratch[9 * o + 3];
        greeks[n + o] = scratch[9 * o + 4];
        greeks[2 * n + o] = scratch[9 * o + 5];
      }
    }
    if (!tree.empty()) {
      // The prices in pscratch are not read afterwards; only the two sensitivity columns are
      // wanted.
      std::vector<double> pscratch(un, kNaN), gscratch(2 * un, kNaN);
      american_price_batch(&tree, n, S, K, T, r, q, sigma, is_call, pscratch.data(), gscratch.data(), 1, s.accuracy,
                           cfg.tree, s.max_threads, set);
      for (int64_t o : tree) {
        greeks[o] = gscratch[o];
        // The second column is taken from the tree only at order 3 or 4, and the third is NaN for
        // these options at any order.
        greeks[n + o] = (s.order == 3 || s.order == 4) ? gscratch[n + o] : kNaN;
        greeks[2 * n + o] = kNaN;
      }
    }
  }
  // Runs after both fills so that an option without a volatility ends with NaN in all three
  // columns, whatever was there before.
  if (greeks) {
    for (int64_t i = 0; i < n; ++i) {
      if (sigma[i] != sigma[i]) greeks[i] = greeks[n + i] = greeks[2 * n + i] = kNaN;
    }
  }
  // Recorded last, when sigma and greeks hold their final values. greeks is listed only if
  // requested, and status is not part of the record.
  if (cert_recording_on()) {
    std::vector<CertArray> outs{{"sigma", sigma, nullptr, n}};
    if (greeks) outs.push_back({"greeks", greeks, nullptr, 3 * n});
    cert_record_call(kName, n, recorded_inputs(n, price, S, K, T, r, q, is_call), recorded_params(s, true, greeks),
                     outs, path_of(set).c_str());
  }
  clear_error();
  return 0;
}

int32_t iv_greeks_american_alo(int64_t n, const double* price, const double* S, const double* K, const double* T,
                               const double* r, const double* q, const int32_t* is_call, double* sigma,
                               double* greeks, int32_t* status, const kr_american_options* options) {
  constexpr const char* kName = "iv_greeks_american_alo";
  // Unlike iv_american, this body requires greeks, which takes nine values per option, stored
  // option by option.
  if (!price || !S || !K || !T || !r || !q || !is_call || !sigma || !greeks || n < 0)
    return set_error(kErrArg, "iv_greeks_american_alo: NULL argument");
  iv_settings s;
  const PricingKernelSet* set = nullptr;
  iv_solve_settings cfg{};
  if (const int32_t rc = start_call(kName, n, price, S, K, T, r, q, is_call, options, &s, &set, &cfg)) return rc;

  // The column output is passed as null here and the nine-value output is used instead, so the
  // solver can fill records for options it solves itself.
  const std::vector<int64_t> L =
      american_iv_solve(n, price, S, K, T, r, q, is_call, sigma, nullptr, greeks, status, cfg);

  // Options solved on the tree, and those of the bracketing search, have no record yet.
  std::vector<int64_t> M;
  // Cursor into L, which must be ascending for this single pass to match. With L = {2, 5} it waits
  // at 2, moves on at i = 2 and then waits for 5.
  size_t next = 0;
  for (int64_t i = 0; i < n; ++i) {
    const bool in_L = next < L.size() && L[next] == i;
    // Advances before the NaN test below; otherwise a skipped option would block the cursor and
    // later members of L would be missed.
    if (in_L) ++next;
    if (sigma[i] != sigma[i]) continue;
    // One combined test adds an option once even if it is both in L and on the tree, and keeps M
    // ascending.
    if (in_L || iv_on_tree(s.method, is_call[i], r[i], q[i])) M.push_back(i);
  }
  if (!M.empty()) american_greeks_batch(M, n, S, K, T, r, q, sigma, is_call, s.accuracy, greeks, s.max_threads, set);
  // Clears whole rows of unsolved options after the driver has run, so no partial record remains.
  for (int64_t i = 0; i < n; ++i) {
    if (sigma[i] != sigma[i])
      for (int c = 0; c < 9; ++c) greeks[9 * i + c] = kNaN;
  }
  if (cert_recording_on()) {
    cert_record_call(kName, n, recorded_inputs(n, price, S, K, T, r, q, is_call), recorded_params(s, false, true),
                     {{"sigma", sigma, nullptr, n}, {"greeks", greeks, nullptr, 9 * n}}, path_of(set).c_str());
  }
  clear_error();
  return 0;
}

}  // namespace
}  // namespace kr

extern "C" {

// Passes a null status, which the shared body takes as not requested.
KR_API kr_status kr_iv_american(int64_t n, const double* price, const double* S, const double* K, const double* T,
                                const double* r, const double* q, const int32_t* is_call, double* sigma,
                                double* greeks, const kr_american_options* options) {
  return kr::guarded("iv_american", [&] {
    return kr::iv_american(n, price, S, K, T, r, q, is_call, sigma, greeks, nullptr, options);
  });
}

KR_API kr_status kr_iv_american_status(int64_t n, const double* price, const double* S, const double* K,
                                       const double* T, const double* r, const double* q, const int32_t* is_call,
                                       double* sigma, double* greeks, int32_t* status,
                                       const kr_american_options* options) {
  // Checked here because the body would accept a null status and silently drop the codes. The
  // refusal comes before any output is written.
  if (!status) return kr::set_error(kr::kErrArg, "iv_american_status: NULL argument");
  // Uses the same name as the export without status, so refusals from the body and the certificate
  // read alike for both.
  return kr::guarded("iv_american", [&] {
    return kr::iv_american(n, price, S, K, T, r, q, is_call, sigma, greeks, status, options);
  });
}

KR_API kr_status kr_iv_greeks_american_alo(int64_t n, const double* price, const double* S, const double* K,
                                           const double* T, const double* r, const double* q, const int32_t* is_call,
                                           double* sigma, double* greeks, const kr_american_options* options) {
  return kr::guarded("iv_greeks_american_alo", [&] {
    return kr::iv_greeks_american_alo(n, price, S, K, T, r, q, is_call, sigma, greeks, nullptr, options);
  });
}

KR_API kr_status kr_iv_greeks_american_alo_status(int64_t n, const double* price, const double* S, const double* K,
                                                  const double* T, const double* r, const double* q,
                                                  const int32_t* is_call, double* sigma, double* greeks,
                                                  int32_t* status, const kr_american_options* options) {
  // The shared body treats status as optional, so this export has to enforce it itself.
  if (!status) return kr::set_error(kr::kErrArg, "iv_greeks_american_alo_status: NULL argument");
  return kr::guarded("iv_greeks_american_alo", [&] {
    return kr::iv_greeks_american_alo(n, price, S, K, T, r, q, is_call, sigma, greeks, status, options);
  });
}

}  // extern "C"
