// The calling thread's certificate session as the suites read it.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <functional>
#include <string>

namespace krtest {

// Ends the session and returns its JSON text: a size query first (-2, "cert: buffer too small"
// and the length), then the text into a buffer of that length.
inline std::string end_session() {
  int64_t len = -1;
  EXPECT_EQ(kr_cert_end(nullptr, 0, &len), -2);
  EXPECT_STREQ(kr_last_error(), "cert: buffer too small");
  EXPECT_GT(len, 0);
  std::string buf(static_cast<size_t>(len) + 1, '\0');
  int64_t len2 = 0;
  EXPECT_EQ(kr_cert_end(buf.data(), len + 1, &len2), 0);
  EXPECT_EQ(len2, len);
  buf.resize(static_cast<size_t>(len));
  return buf;
}

// The JSON text of a session opened around body.
inline std::string certificate_of(const std::function<void()>& body) {
  EXPECT_EQ(kr_cert_begin(), 0);
  body();
  return end_session();
}

}  // namespace krtest
