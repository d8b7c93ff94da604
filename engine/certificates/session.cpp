/*
 * Keeps one certificate record per thread, reached through a thread-local slot, and turns it into
 * JSON. While a session is open at depth 0, each recorded call is hashed on the spot and appended,
 * so the record holds digests and not the arrays themselves. Raising the depth around an inner
 * call suppresses its record.
 */
#include "certificates/session.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "certificates/record.h"
#include "certificates/sha256.h"
#include "runtime/cpu.h"
#include "runtime/tls.h"

namespace kr {
namespace {

// One slot number, taken at static initialisation and shared by all threads; each thread uses it
// to index its own block.
const int32_t g_cert_slot = tls_slot_new();
constexpr int64_t kBlock = 4096;

void delete_session(void* p) noexcept { delete static_cast<CertSession*>(p); }

// Hashes the whole array and, if asked, each block in the same pass. A length of 10000 gives
// blocks of 4096, 4096 and 1808 elements. An absent array gets length 0, no blocks and the digest
// of empty input.
CertDigest digest(const CertArray& a, bool blocks) {
  CertDigest d;
  d.name = a.name ? a.name : "";
  d.type = a.f64 ? "f64" : "i32";
  const bool present = (a.f64 || a.i32) && a.len > 0;
  d.len = present ? a.len : 0;
  Sha256Ctx whole;
  for (int64_t off = 0; off < d.len; off += kBlock) {
    const int64_t m = std::min(kBlock, d.len - off);
    Sha256Ctx part;
    if (a.f64) {
      whole.update_f64(a.f64 + off, static_cast<size_t>(m));
      if (blocks) part.update_f64(a.f64 + off, static_cast<size_t>(m));
    } else {
      whole.update(a.i32 + off, static_cast<size_t>(m) * 4);
      if (blocks) part.update(a.i32 + off, static_cast<size_t>(m) * 4);
    }
    if (blocks) d.blocks.push_back(part.hex());
  }
  d.sha256 = whole.hex();
  return d;
}

void append_int(std::string& s, int64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// The name is escaped because it is free text; type and digests are fixed words and hex digits, so
// they go in directly. Without blocks the key is left out altogether.
void append_digests(std::string& s, const std::vector<CertDigest>& list, bool blocks) {
  s += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const CertDigest& d = list[i];
    if (i) s += ',';
    s += "{\"name\":" + json_quote(d.name.c_str()) + ",\"type\":\"" + d.type + "\",\"len\":";
    append_int(s, d.len);
    s += ",\"sha256\":\"" + d.sha256 + "\"";
    if (blocks) {
      s += ",\"blocks\":[";
      for (size_t b = 0; b < d.blocks.size(); ++b) {
        if (b) s += ',';
        s += '"' + d.blocks[b] + '"';
      }
      s += ']';
    }
    s += '}';
  }
  s += ']';
}

}  // namespace

CertSession* cert_session(bool create) {
  TlsSlot* block = tls_block(create);
  if (block == nullptr) return nullptr;
  TlsSlot& slot = block[g_cert_slot];
  if (slot.data == nullptr && create) {
    // If this allocation throws, the slot is still empty and a later call can try again.
    slot.data = new CertSession();
    slot.dtor = delete_session;
  }
  return static_cast<CertSession*>(slot.data);
}

bool cert_recording_on() noexcept {
  TlsSlot* block = tls_block(false);
  if (block == nullptr) return false;
  auto* s = static_cast<const CertSession*>(block[g_cert_slot].data);
  return s != nullptr && s->open && s->depth == 0;
}

void cert_nest(int delta) noexcept {
  try {
    // Only raising creates the record: a lowering whose raise found no memory then finds no
    // record either, and the depth stays balanced.
    if (CertSession* s = cert_session(delta > 0)) s->depth += delta;
  } catch (...) {
    // no memory for a session record: nothing can be recorded on this thread anyway
  }
}

void cert_record_call(const char* function, int64_t n, const std::vector<CertArray>& inputs,
                      const std::string& params, const std::vector<CertArray>& outputs,
                      const char* path) noexcept {
  if (!cert_recording_on()) return;
  // Not null here: the check above has just found an open record on this thread.
  CertSession* s = cert_session(false);
  try {
    // Built apart from the session, so a failure while hashing or copying leaves no half-filled
    // call in the list, only the incomplete mark.
    CertCall c;
    c.name = function ? function : "";
    c.n = n;
    c.params = params;
    c.path = path ? path : "";
    c.inputs.reserve(inputs.size());
    for (const auto& a : inputs) c.inputs.push_back(digest(a, false));
    c.outputs.reserve(outputs.size());
    for (const auto& a : outputs) c.outputs.push_back(digest(a, true));
    // A path is listed once, at its first use; the search is linear over the distinct paths.
    if (std::find(s->paths.begin(), s->paths.end(), c.path) == s->paths.end()) s->paths.push_back(c.path);
    s->calls.push_back(std::move(c));
  } catch (...) {
    s->incomplete = true;
  }
}

std::string cert_json(const CertSession& s) {
  std::string j = "{\"format\":\"korvane-certificate v1\",\"engine\":\"korvane " KR_VERSION_STRING "\",\"abi\":";
  append_int(j, KR_ABI);
  j += ",\"cpu\":" + json_quote(cpu_name());
  j += ",\"paths\":[";
  for (size_t i = 0; i < s.paths.size(); ++i) {
    if (i) j += ',';
    j += json_quote(s.paths[i].c_str());
  }
  j += "],\"calls\":[";
  for (size_t i = 0; i < s.calls.size(); ++i) {
    const CertCall& c = s.calls[i];
    if (i) j += ',';
    j += "{\"seq\":";
    // Sequence numbers start at 1 and follow recording order.
    append_int(j, static_cast<int64_t>(i + 1));
    j += ",\"name\":" + json_quote(c.name.c_str()) + ",\"n\":";
    append_int(j, c.n);
    // params already holds finished JSON members, so it is inserted without quoting; an empty
    // string gives an empty object.
    j += ",\"params\":{" + c.params + "},\"inputs\":";
    append_digests(j, c.inputs, false);
    j += ",\"outputs\":";
    append_digests(j, c.outputs, true);
    j += ",\"path\":" + json_quote(c.path.c_str()) + "}";
  }
  j += "],\"complete\":";
  j += s.incomplete ? "false" : "true";
  j += ",\"signed\":false,\"signature\":null}";
  return j;
}

}  // namespace kr
