/*
 * Feeds fixed arrays and parameters to the certificate recorder and checks the JSON text a session
 * gives back. The normal path is begin, recorded calls, then an end that returns the text and
 * turns recording off. An abort leaves the session without a certificate. The tests share one
 * sample call, so a digest or name that is wrong in the text points to the recorder or to changed
 * sample data. Sessions must be opened and closed in pairs, because a begin inside an open session
 * is refused.
 */
#include <gtest/gtest.h>
#include <korvane.h>

#include <bit>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/certificates.h"
#include "certificates/record.h"

namespace {

// Digests from tools/sha256_fixtures.py (Python's hashlib on the little-endian bytes).
constexpr const char* kSmallF64 = "8c3dc704971bf3f0e8730de16d6f7ee847050c70baf36a0cf8f5ab7b64b829ba";
constexpr const char* kI32 = "c41b4882b4325cfbd07f8501ba16dce2717b8f121a19e4bfdb873c60cd11876e";
constexpr const char* kBigWhole = "136adc573646d096ed73144ead10cbf9b8a9cd80c27c20e44b9a191aea457856";
// One digest for each of the three blocks the 10000-element array is split into, in array order.
// They are expected beside the digest of the whole array, not in place of it.
constexpr const char* kBigBlocks[3] = {"650c2a69f56f9ccd309a501c1b736eb07d6f9f75bf612f75522f6bc3fa4a5b70",
                                       "8cc287e78e58485fdd3df01d4be07e87a43e3cd4f5681d8c08931c16d689c456",
                                       "d5dfce74a36c9116a6c2d254dc8911e5c5beebef3a679f99551f0b2d367785fd"};
constexpr const char* kTicks = "16c222688a40ca4d6b0b9309f23e736dbfcfcdba9773b7995c3dfb3474069d52";

// Records one fixed call under the given name. It may be called while recording is off, and the
// call then leaves no trace in the certificate. Changing any value below changes the bytes behind
// the digest constants above.
void record_sample(const char* name) {
  static const double small[7] = {1.0, -2.5, std::bit_cast<double>(0xfff8000000000000ULL),
                                  std::bit_cast<double>(0x7ff0000000000001ULL), __builtin_inf(), 0.0, -0.0};
  // The smallest int32_t is written as -2147483647 - 1 because 2147483648 does not fit an int, so
  // the literal would take a wider type before the minus sign applied.
  static const int32_t i32[5] = {1, -1, 2147483647, -2147483647 - 1, 0};
  static std::vector<double> big = [] {
    std::vector<double> v(10000);
    // Multiples of 0.5 in this range are exact doubles, so the expected bytes do not depend on
    // rounding.
    for (int k = 0; k < 10000; ++k) v[static_cast<size_t>(k)] = k * 0.5;
    return v;
  }();
  // Three 64-bit values are passed below as six 32-bit ones. On a little-endian machine 2^40
  // becomes the words 0 and 256, so both halves of a value reach the digest.
  static const int64_t ticks[3] = {1, -2, int64_t{1} << 40};
  kr::cert_record_call(name, 7,
                       {{"small", small, nullptr, 7}, {"flags", nullptr, i32, 5},
                        {"ticks", nullptr, reinterpret_cast<const int32_t*>(ticks), 6}, {"absent", nullptr, nullptr, 0}},
                       kr::cert_join({kr::cert_param_int("w", -3), kr::cert_param_number("d", 0.1),
                                      kr::cert_param_number("bad", __builtin_nan(""))}),
                       {{"big", big.data(), nullptr, 10000}}, "scalar");
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(Certificate, RecordsDigestsOfInputsAndOutputs) {
  ASSERT_EQ(kr_cert_begin(), 0);
  EXPECT_TRUE(kr::cert_recording_on());
  record_sample("sample");
  const std::string j = krtest::end_session();
  EXPECT_FALSE(kr::cert_recording_on());
  EXPECT_TRUE(contains(j, "\"format\":\"korvane-certificate v1\"")) << j;
  EXPECT_TRUE(contains(j, "\"signed\":false"));
  EXPECT_TRUE(contains(j, "\"cpu\":\""));
  // With 17 significant digits 0.1 prints as 0.10000000000000001, which reads back to the same
  // double. The NaN parameter becomes null, since JSON has no NaN.
  EXPECT_TRUE(contains(j, "\"name\":\"sample\",\"n\":7,\"params\":{\"w\":-3,\"d\":0.10000000000000001,\"bad\":null}"));
  EXPECT_TRUE(contains(j, std::string("{\"name\":\"small\",\"type\":\"f64\",\"len\":7,\"sha256\":\"") + kSmallF64 + "\"}"));
  EXPECT_TRUE(contains(j, std::string("{\"name\":\"flags\",\"type\":\"i32\",\"len\":5,\"sha256\":\"") + kI32 + "\"}"));
  EXPECT_TRUE(contains(j, std::string("{\"name\":\"ticks\",\"type\":\"i32\",\"len\":6,\"sha256\":\"") + kTicks + "\"}"));
  // An array with two null pointers and length 0 is still listed, as i32, with the digest of an
  // empty message.
  EXPECT_TRUE(contains(j, "{\"name\":\"absent\",\"type\":\"i32\",\"len\":0,\"sha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}"));
  EXPECT_TRUE(contains(j, std::string("{\"name\":\"big\",\"type\":\"f64\",\"len\":10000,\"sha256\":\"") + kBigWhole +
                              "\",\"blocks\":[\"" + kBigBlocks[0] + "\",\"" + kBigBlocks[1] + "\",\"" + kBigBlocks[2] + "\"]}"));
  EXPECT_TRUE(contains(j, "\"path\":\"scalar\"}"));
  EXPECT_TRUE(contains(j, "\"paths\":[\"scalar\"]"));
}

TEST(Certificate, SequenceNestingAbortAndThreads) {
  EXPECT_EQ(kr_cert_end(nullptr, 0, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "cert: no open session");
  ASSERT_EQ(kr_cert_begin(), 0);
  // The refused begin leaves the open session usable: the next sample still gets sequence number
  // 1.
  EXPECT_EQ(kr_cert_begin(), -2);
  EXPECT_STREQ(kr_last_error(), "cert: session already open");
  record_sample("first");
  {
    // Recording is off on this thread while the scope object lives, and comes back when the block
    // ends, as the later "second" record shows.
    kr::CertNestScope nest;
    EXPECT_FALSE(kr::cert_recording_on());
    record_sample("nested");
  }
  // The session belongs to the thread that opened it, so this thread sees recording off although
  // the session is still open.
  std::thread other([] {
    EXPECT_FALSE(kr::cert_recording_on());
    record_sample("other-thread");
  });
  other.join();
  record_sample("second");
  const std::string j = krtest::end_session();
  EXPECT_TRUE(contains(j, "{\"seq\":1,\"name\":\"first\""));
  // Number 2 follows 1 directly, so the nested call and the other thread's call used up no
  // sequence number.
  EXPECT_TRUE(contains(j, "{\"seq\":2,\"name\":\"second\""));
  EXPECT_FALSE(contains(j, "nested"));
  EXPECT_FALSE(contains(j, "other-thread"));

  ASSERT_EQ(kr_cert_begin(), 0);
  record_sample("discarded");
  // After an abort a new session can be opened at once, and it starts with an empty call list.
  EXPECT_EQ(kr_cert_abort(), 0);
  EXPECT_FALSE(kr::cert_recording_on());
  ASSERT_EQ(kr_cert_begin(), 0);
  const std::string empty = krtest::end_session();
  EXPECT_FALSE(contains(empty, "discarded"));
  EXPECT_TRUE(contains(empty, "\"calls\":[]"));
}

TEST(Certificate, NumbersAreG17AndIgnoreTheProcessLocale) {
  // Reference: printf's "%.17g" in the C locale.
  std::vector<double> values = {1.5, -2.5e-300, 0.1, 1e21, 123456789012345678.0, 5e-324, -0.0, 1.0 / 3.0};
  std::vector<std::string> expect;
  // The expected text must be built before the locale changes, because snprintf takes its decimal
  // point from the current locale and would print 1,5 for 1.5.
  for (double v : values) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"x\":%.17g", v);
    expect.push_back(buf);
  }
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the string the query returned.
  std::string saved = old ? old : "C";
  // A locale with a decimal comma when the machine has one, else the user's.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "");
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(kr::cert_param_number("x", values[i]), expect[i]);
  EXPECT_EQ(kr::cert_param_number("x", __builtin_inf()), "\"x\":null");
  EXPECT_EQ(kr::cert_param_int("n", -9223372036854775807LL - 1), "\"n\":-9223372036854775808");
  EXPECT_EQ(kr::cert_param_int("flag", 1), "\"flag\":1");
  // The locale is global to the process, so it is put back for the tests that run afterwards.
  std::setlocale(LC_ALL, saved.c_str());
}
