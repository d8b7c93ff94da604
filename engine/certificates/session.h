// Per-thread certificate sessions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr {

struct CertDigest {
  std::string name;
  const char* type;                 // "f64" or "i32"
  int64_t len;
  std::string sha256;
  std::vector<std::string> blocks;  // outputs only: one digest per 4096 elements
};

struct CertCall {
  std::string name;
  int64_t n;
  std::string params;
  std::vector<CertDigest> inputs;
  std::vector<CertDigest> outputs;
  std::string path;
};

struct CertSession {
  bool open = false;
  int depth = 0;
  bool incomplete = false;
  std::vector<CertCall> calls;
  std::vector<std::string> paths;  // distinct execution paths, in order of first use
};

// The calling thread's session record, or null (create=false) when it has none.
CertSession* cert_session(bool create);

// The JSON certificate of a session.
std::string cert_json(const CertSession& s);

}  // namespace kr
