// The .krsur reader: the engine's parser of outside bytes. Every length is checked before it is
// used, every number before it is converted, and nothing is read in place from the image.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "certificates/sha256.h"
#include "numerics/checked.h"
#include "runtime/status.h"
#include "surrogate/surrogate.h"

namespace kr {
namespace {

// strtod in the C locale, whatever the process's locale (inf, nan and hexadecimal forms read
// as the C locale reads them).
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) throw std::bad_alloc();  // newlocale fails only for memory
  return loc;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Repeated strtod from p until a call converts nothing.
std::vector<double> number_list(const char* p) {
  std::vector<double> v;
  const locale_t loc = c_locale();
  for (;;) {
    char* end = nullptr;
    const double x = strtod_l(p, &end, loc);
    if (end == p) break;
    v.push_back(x);
    p = end;
  }
  return v;
}

// First word of text (white space skipped), at most 63 characters; returns where it stopped.
const char* word63(const char* p, std::string* w) {
  while (*p != '\0' && is_space(*p)) ++p;
  w->clear();
  while (*p != '\0' && !is_space(*p) && w->size() < 63) w->push_back(*p++);
  return p;
}

// A header number that must become a small integer: truncated toward zero when finite and in
// [lo, hi], else fallback (so no out-of-range conversion ever happens).
int32_t small_int(double x, int32_t lo, int32_t hi, int32_t fallback) {
  if (!(x >= lo && x < static_cast<double>(hi) + 1.0)) return fallback;
  return static_cast<int32_t>(std::trunc(x));
}

struct Header {
  double kind = 0.0;
  bool kind_set = false;
  std::vector<double> dims;
  double fc[8] = {}, fhw[8] = {};
  double ys = 0.0;
  std::vector<double> lo, hi, grid_T, grid_k;
  std::map<std::string, double> err;
};

bool known_key(const std::string& key) {
  return key == "err" || key == "kind" || key == "dims" || key == "fc" || key == "fhw" || key == "ys" || key == "lo" ||
         key == "hi" || key == "grid_T" || key == "grid_k";
}

// One header line into h; false when the line must refuse the model. A key has to start its
// line: an indented key line is refused whatever the key, rather than read in part (its values
// would otherwise be looked for at the key's length from the start of the line).
bool read_line(const char* line, Header* h) {
  std::string key;
  const char* values = word63(line, &key);
  if (key.empty() || !known_key(key)) return true;
  if (values != line + key.size()) return false;
  if (key == "err") {
    std::string name;
    const char* p = word63(values, &name);
    if (name.empty()) return true;
    while (*p != '\0' && is_space(*p)) ++p;
    char* end = nullptr;
    const double x = strtod_l(p, &end, c_locale());
    if (end == p) return true;
    h->err[name] = x;
    return true;
  }
  std::vector<double> v = number_list(values);
  if (key == "kind") {
    if (!v.empty()) {
      h->kind = v[0];
      h->kind_set = true;
    }
  } else if (key == "dims") {
    h->dims.insert(h->dims.end(), v.begin(), v.end());
  } else if (key == "fc" || key == "fhw") {
    double* dst = key == "fc" ? h->fc : h->fhw;
    for (size_t i = 0; i < v.size() && i < 8; ++i) dst[i] = v[i];
  } else if (key == "ys") {
    if (!v.empty()) h->ys = v[0];
  } else if (key == "lo") {
    h->lo = std::move(v);
  } else if (key == "hi") {
    h->hi = std::move(v);
  } else if (key == "grid_T") {
    h->grid_T = std::move(v);
  } else {
    h->grid_k = std::move(v);
  }
  return true;
}

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

bool strictly_ascending(const double* v, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
    if (i > 0 && !(v[i] > v[i - 1])) return false;
  }
  return true;
}

struct KindShape {
  int32_t n_in, n_out, n_par, d0, dL;
};
// kind 1..7; n_out of the vol kinds is the network's output width (checked to be dL).
constexpr KindShape kKinds[8] = {{0, 0, 0, 0, 0},   {6, 6, 0, 8, 1}, {6, 6, 0, 8, 1},   {5, 3, 0, 5, 1},
                                 {5, 3, 0, 5, 1},   {5, 204, 5, 5, 204}, {4, 204, 4, 4, 204}, {6, 33, 5, 6, 33}};

int32_t fail(const char* msg) { return set_error(kErrArg, msg); }

}  // namespace

int32_t parse_surrogate(const uint8_t* data, int64_t len, kr_surrogate** out) {
  if (len < 16 || std::memcmp(data, "KRSUR001", 8) != 0) return fail("not an .krsur model");
  uint32_t H32;
  std::memcpy(&H32, data + 8, 4);
  const int64_t H = H32;
  if (H + 12 > len) return fail("truncated .krsur header");

  Header h;
  {
    std::string text(reinterpret_cast<const char*>(data + 12), static_cast<size_t>(H));
    // Each line becomes its own C string; an embedded NUL ends the readable part of its line.
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\n') {
        if (i < text.size()) text[i] = '\0';
        if (!read_line(text.c_str() + start, &h)) return fail("bad .krsur header");
        start = i + 1;
      }
    }
  }

  const int32_t kind = small_int(h.kind, 1, 7, 0);
  if (h.dims.size() < 2 || h.dims.size() > 8 || kind == 0) return fail("bad .krsur header");
  const int L = static_cast<int>(h.dims.size()) - 1;
  int32_t dims[8] = {};
  for (int l = 0; l <= L; ++l) {
    dims[l] = small_int(h.dims[l], 1, static_cast<int32_t>(kMaxLayerWidth), 0);
    // The payload size below is defined only for widths the network can have.
    if (dims[l] == 0) return fail("bad .krsur layer width");
  }

  int64_t Wn = 0, Bn = 0;
  for (int l = 0; l < L; ++l) {
    int64_t w;
    if (!checked_mul(dims[l], dims[l + 1], &w) || !checked_add(Wn, w, &Wn) || !checked_add(Bn, dims[l + 1], &Bn))
      return fail("bad .krsur payload size");
  }
  const int64_t P = ((H + 19) / 8) * 8;
  int64_t count, bytes, total;
  if (!checked_add(Wn, Bn, &count) || !checked_mul(count, 8, &bytes) || !checked_add(P, bytes, &total) ||
      total != len)
    return fail("bad .krsur payload size");
  if (count > kMaxParameters) return fail("too many network parameters");

  auto m = std::make_unique<kr_surrogate>();
  m->kind = kind;
  m->nlayers = L;
  for (int l = 0; l <= L; ++l) m->dims[l] = dims[l];
  std::memcpy(m->fc, h.fc, sizeof m->fc);
  std::memcpy(m->fhw, h.fhw, sizeof m->fhw);
  m->ys = h.ys;
  m->weights = work_array(Wn);
  m->biases = work_array(Bn);
  // Copied: the image may sit at any address.
  std::memcpy(m->weights.data(), data + P, static_cast<size_t>(Wn) * 8);
  std::memcpy(m->biases.data(), data + P + Wn * 8, static_cast<size_t>(Bn) * 8);
  {
    Sha256Ctx sha;
    sha.update(data + P, static_cast<size_t>(bytes));
    sha.hex(m->weights_sha256);
  }
  m->W = m->weights.data();
  m->B = m->biases.data();
  const KindShape& ks = kKinds[kind];
  m->n_in = ks.n_in;
  m->n_par = ks.n_par;
  m->n_out = kind >= 5 ? dims[L] : ks.n_out;

  if ((kind == 5 || kind == 6) && (h.grid_T.size() != kGridRows || h.grid_k.size() != kGridPoints))
    return fail("vol grid missing");
  if (h.lo.size() != static_cast<size_t>(m->n_in) || h.hi.size() != static_cast<size_t>(m->n_in))
    return fail("domain missing");

  // The evaluation is defined only for sound models; refuse the rest here, once.
  if (dims[0] != ks.d0 || dims[L] != ks.dL) return fail("network shape does not fit the model kind");
  if (!std::isfinite(h.ys)) return fail("bad feature scaling");
  for (int j = 0; j < ks.d0; ++j)
    if (!std::isfinite(h.fc[j]) || !std::isfinite(h.fhw[j]) || h.fhw[j] == 0.0) return fail("bad feature scaling");
  if (!all_finite(m->weights) || !all_finite(m->biases)) return fail("non-finite weight or bias");
  if (kind == 5 || kind == 6) {
    if (!strictly_ascending(h.grid_T.data(), kGridRows) || !(h.grid_T[0] > 0.0)) return fail("bad vol grid");
    for (int r = 0; r < kGridRows; ++r)
      if (!strictly_ascending(h.grid_k.data() + r * kGridCols, kGridCols)) return fail("bad vol grid");
  }
  for (int32_t k = 0; k < m->n_in; ++k)
    if (!std::isfinite(h.lo[k]) || !std::isfinite(h.hi[k]) || !(h.lo[k] <= h.hi[k])) return fail("bad domain");
  if (kind == 7 && !(h.lo[5] > 0.0)) return fail("bad domain");

  m->lo = std::move(h.lo);
  m->hi = std::move(h.hi);
  m->grid_T = std::move(h.grid_T);
  m->grid_k = std::move(h.grid_k);
  m->err = std::move(h.err);
  *out = m.release();
  return 0;
}

}  // namespace kr
