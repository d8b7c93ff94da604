// The .krsur reader and the model queries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common.h"
#include "runtime/status.h"
#include "surrogate/surrogate.h"

namespace {

using krsur::fixture_path;
using krsur::load_fixture;
using krsur::read_bytes;
using Model = krsur::Model;


// Feeds .krsur images, valid and malformed, to the reader and checks status, message and output
// pointer, then queries the models that load. Malformed images come from a table that pairs each
// one with its expected message; valid ones are compared with a manifest, with the payload digest
// and with fields of the model itself. Later tests go through real files and through forced
// allocation failures. The locale, the last error text and the allocation hook are state outside
// the single test, so tests that change the locale or the hook set them back.
struct HostileCase {
  std::string name, message;
  std::vector<uint8_t> image;
};

// Each line is name, tab, message, tab, image in hex. The line "a", tab, "OK", tab, "4b52" gives a
// two-byte image that must load. A missing file gives an empty table, which the size check in the
// first test below catches.
std::vector<HostileCase> hostile_table() {
  std::ifstream f(fixture_path("hostile.txt"));
  std::vector<HostileCase> v;
  std::string line;
  while (std::getline(f, line)) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    v.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), krsur::from_hex(line.substr(b + 1))});
  }
  return v;
}

TEST(SurrogateReader, HostileTableGivesItsMessageAndLeavesTheOutputAlone) {
  const auto table = hostile_table();
  ASSERT_GT(table.size(), 70u);
  // An address that is never dereferenced. A refused load must hand it back unchanged, which a
  // null start value could not tell apart from a reader that clears its output.
  kr_surrogate* const sentinel = reinterpret_cast<kr_surrogate*>(uintptr_t{0x1234});
  for (const HostileCase& c : table) {
    kr_surrogate* m = sentinel;
    // Copied to the end of a heap block at an odd address, so a read beyond the image or an
    // aligned read in place is seen by the sanitizers.
    std::unique_ptr<uint8_t[]> raw(new uint8_t[c.image.size() + 1]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!c.image.empty()) std::memcpy(raw.get() + 1, c.image.data(), c.image.size());
    const int32_t st = kr_surrogate_load_mem(raw.get() + 1, c.image.size(), &m);
    if (c.message == "OK") {
      EXPECT_EQ(st, 0) << c.name << ": " << kr_last_error();
      EXPECT_NE(m, sentinel) << c.name;
      // After an unexpected failure m may still be the sentinel, and freeing that would crash the
      // run instead of reporting the case.
      if (st == 0) kr_surrogate_free(m);
    } else {
      EXPECT_EQ(st, -2) << c.name;
      EXPECT_STREQ(kr_last_error(), c.message.c_str()) << c.name;
      EXPECT_EQ(m, sentinel) << c.name;
    }
  }
}

// Shifts the image through all eight positions relative to an 8-byte boundary. The digest covers
// the payload bytes, so an equal digest shows that the same payload was found at each shift.
TEST(SurrogateReader, UnalignedImagesLoadTheSameModel) {
  auto img = read_bytes(fixture_path("kind2.krsur"));
  for (size_t off = 0; off < 8; ++off) {
    std::vector<uint8_t> buf(img.size() + off);
    std::memcpy(buf.data() + off, img.data(), img.size());
    kr_surrogate* m = nullptr;
    ASSERT_EQ(kr_surrogate_load_mem(buf.data() + off, img.size(), &m), 0);
    char hex[65];
    ASSERT_EQ(kr_surrogate_info(m, nullptr, nullptr, nullptr, hex), 0);
    EXPECT_STREQ(hex, "c4a88e36fc12f52ff43220c8d8df6a1f07ffed2d15f5ba3f7216bb5af220c262");
    kr_surrogate_free(m);
  }
}

TEST(SurrogateReader, InfoMatchesTheManifestAndSha256OfThePayload) {
  std::ifstream f(fixture_path("valid.txt"));
  std::string name, sha;
  int kind, n_in, n_out, seen = 0;
  while (f >> name >> kind >> n_in >> n_out >> sha) {
    auto m = load_fixture(name);
    ASSERT_TRUE(m) << name;
    int32_t k = -1, i = -1, o = -1;
    char hex[65];
    // Filled with a non-digit and without a terminator, so a digest written short or left
    // unterminated cannot pass by luck. 65 is 64 hex digits plus the zero byte.
    std::memset(hex, 'x', sizeof hex);
    ASSERT_EQ(kr_surrogate_info(m.get(), &k, &i, &o, hex), 0);
    EXPECT_EQ(k, kind);
    EXPECT_EQ(i, n_in);
    EXPECT_EQ(o, n_out);
    EXPECT_EQ(std::string(hex), sha) << name;
    // The engine's export of the same digest over the payload bytes.
    auto img = read_bytes(fixture_path(name));
    const size_t P = krsur::payload_offset(img);
    char hex2[65];
    ASSERT_EQ(kr_sha256(img.data() + P, static_cast<int64_t>(img.size() - P), hex2), 0);
    EXPECT_STREQ(hex, hex2);
    ++seen;
  }
  // Without this count a missing or shortened manifest would end the loop early and the test would
  // still pass.
  EXPECT_EQ(seen, 14);
  EXPECT_EQ(kr_surrogate_info(nullptr, nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "NULL model");
  auto m = load_fixture("kind1.krsur");
  // Each output of the info query is optional; the model is not.
  EXPECT_EQ(kr_surrogate_info(m.get(), nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(SurrogateReader, DigestFollowsThePayloadNotTheHeader) {
  auto img = read_bytes(fixture_path("kind1.krsur"));
  char a[65], b[65], c[65];
  auto m1 = krsur::load(img);
  kr_surrogate_info(m1.get(), nullptr, nullptr, nullptr, a);
  auto flipped = img;
  // On a little-endian machine the last byte holds the top bits of the last double, so this
  // changes one exponent bit of a single number and nothing in the header.
  flipped.back() ^= 0x01;
  auto m2 = krsur::load(flipped);
  kr_surrogate_info(m2.get(), nullptr, nullptr, nullptr, b);
  EXPECT_STRNE(a, b);
  auto relabeled = img;
  // Index 12 skips the magic and the length field, and 5 more skip "kind ". The payload stays the
  // same, so the digest must too, although the model now reports another kind.
  relabeled[12 + 5] = '2';  // "kind 1" -> "kind 2"
  auto m3 = krsur::load(relabeled);
  int32_t kind = 0;
  kr_surrogate_info(m3.get(), &kind, nullptr, nullptr, c);
  EXPECT_EQ(kind, 2);
  EXPECT_STREQ(a, c);
}

// 12 + 12 = 24 and 12 + 20 = 32 are already multiples of 8 and need no padding, while 12 + 13 = 25
// takes 7 bytes of it to reach 32. These are the two ends of the range of lengths that share one
// payload offset.
TEST(SurrogateReader, HeaderLengthsPlaceThePayload) {
  // A header of 12, 13 and 20 bytes puts the payload at 24, 32 and 32.
  const std::string core = "kind 1\n";  // padded with blanks/newlines to the wanted length
  for (auto [H, P] : {std::pair<int, int>{12, 24}, {13, 32}, {20, 32}}) {
    std::string h = core + std::string(static_cast<size_t>(H) - core.size(), '\n');
    auto img = krsur::make_image(h, {});
    EXPECT_EQ(krsur::payload_offset(img), static_cast<size_t>(P));
  }
}

TEST(SurrogateReader, ErrorMetricsAndGrid) {
  auto m = load_fixture("kind5.krsur");
  double v = 0;
  EXPECT_EQ(kr_surrogate_error_bound(m.get(), "rmse", &v), 0);
  EXPECT_EQ(v, 0.00025);
  // Metric names are matched with their case.
  EXPECT_EQ(kr_surrogate_error_bound(m.get(), "RMSE", &v), -2);
  EXPECT_STREQ(kr_last_error(), "no such error metric in this model");
  EXPECT_EQ(kr_surrogate_error_bound(m.get(), nullptr, &v), -2);
  EXPECT_STREQ(kr_last_error(), "NULL argument");
  // A later line with the same name replaces the value.
  auto img = read_bytes(fixture_path("kind1.krsur"));
  std::string h(img.begin() + 12, img.begin() + 12 + (krsur::payload_offset(img) - 12));
  const size_t P = krsur::payload_offset(img);
  std::vector<double> pay((img.size() - P) / 8);
  std::memcpy(pay.data(), img.data() + P, img.size() - P);
  std::string hdr(reinterpret_cast<const char*>(img.data() + 12));
  hdr = hdr.substr(0, hdr.find('\0'));
  // make_image works out the length field and the padding again, so the payload still lands where
  // the longer header puts it.
  auto m2 = krsur::load(krsur::make_image(hdr + "err rmse 7.5\n", pay));
  EXPECT_EQ(kr_surrogate_error_bound(m2.get(), "rmse", &v), 0);
  EXPECT_EQ(v, 7.5);

  // 12 maturities in years and 204 = 12 x 17 grid values, the sizes that the geometry test below
  // reads back.
  double T[12], k[204];
  ASSERT_EQ(kr_surrogate_grid(m.get(), T, k), 0);
  EXPECT_EQ(T[0], 7.0 / 365.0);
  EXPECT_EQ(T[11], 730.0 / 365.0);
  EXPECT_EQ(k[0], -0.2);
  EXPECT_EQ(kr_surrogate_grid(m.get(), nullptr, nullptr), 0);
  auto m7 = load_fixture("kind7.krsur");
  EXPECT_EQ(kr_surrogate_grid(m7.get(), T, k), -2);
  EXPECT_STREQ(kr_last_error(), "not a fixed-grid model");
  EXPECT_EQ(kr_surrogate_grid(nullptr, T, k), -2);
}

TEST(SurrogateReader, GridGeometryForTheCalibration) {
  auto m = load_fixture("kind6.krsur");
  int32_t kind, nT, nk;
  const double *gT, *gk, *lo, *hi;
  const char* sha;
  ASSERT_EQ(kr::surrogate_grid_geometry(m.get(), &kind, &nT, &nk, &gT, &gk, &lo, &hi, &sha), 0);
  EXPECT_EQ(kind, 6);
  EXPECT_EQ(nT, 12);
  EXPECT_EQ(nk, 17);
  EXPECT_EQ(gT[11], 2.0);
  EXPECT_EQ(lo[3], 0.01);
  EXPECT_EQ(hi[3], 0.16);
  EXPECT_EQ(std::strlen(sha), 64u);
  // This internal query reports failure by its status alone: the marker text and the 99 in kind
  // must both survive the two refused calls. The exported grid query differs, as it sets a
  // message.
  kr::set_error(0, "untouched");
  auto m7 = load_fixture("kind7.krsur");
  kind = 99;
  EXPECT_EQ(kr::surrogate_grid_geometry(m7.get(), &kind, &nT, &nk, &gT, &gk, &lo, &hi, &sha), -2);
  EXPECT_EQ(kr::surrogate_grid_geometry(nullptr, &kind, &nT, &nk, &gT, &gk, &lo, &hi, &sha), -2);
  EXPECT_EQ(kind, 99);
  EXPECT_STREQ(kr_last_error(), "untouched");
}

TEST(SurrogateReader, LengthsAboveTwoToThe63AreRefused) {
  // Just 16 bytes stand behind the pointer, so the refusal has to come from the length before any
  // data is read at an offset derived from it. 2^63 is the first length that a signed 64-bit count
  // cannot hold.
  const uint8_t img[16] = {'K', 'R', 'S', 'U', 'R', '0', '0', '1'};
  kr_surrogate* m = nullptr;
  EXPECT_EQ(kr_surrogate_load_mem(img, UINT64_C(1) << 63, &m), -2);
  EXPECT_STREQ(kr_last_error(), "model image too large");
  EXPECT_EQ(kr_surrogate_load_mem(img, ~UINT64_C(0), &m), -2);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(kr_surrogate_load_mem(nullptr, 16, &m), -2);
  EXPECT_STREQ(kr_last_error(), "NULL argument");
  EXPECT_EQ(kr_surrogate_load_mem(img, 16, nullptr), -2);
}

TEST(SurrogateReader, ParameterCountIsCapped) {
  // 4096 x 4096 weights and 4096 biases: one layer beyond 2^24 parameters, payload size right.
  std::string h = "kind 1\ndims 4096 4096\n";
  // The header text has 22 bytes, so P = 41 / 8 * 8 = 40. The payload is 8 x (16777216 + 4096) =
  // 134250496 bytes, which matches the dims line, so the size check cannot be what refuses the
  // image.
  const size_t P = (h.size() + 19) / 8 * 8;
  const size_t len = P + 8 * (size_t{4096} * 4096 + 4096);
  // calloc leaves the padding and the payload zero without a separate fill of some 134 MB.
  uint8_t* buf = static_cast<uint8_t*>(std::calloc(len, 1));
  ASSERT_NE(buf, nullptr);
  std::memcpy(buf, "KRSUR001", 8);
  const uint32_t H = static_cast<uint32_t>(h.size());
  std::memcpy(buf + 8, &H, 4);
  std::memcpy(buf + 12, h.data(), h.size());
  kr_surrogate* m = nullptr;
  EXPECT_EQ(kr_surrogate_load_mem(buf, len, &m), -2);
  EXPECT_STREQ(kr_last_error(), "too many network parameters");
  EXPECT_EQ(m, nullptr);
  std::free(buf);
}

TEST(SurrogateReader, HeaderNumbersIgnoreTheProcessLocale) {
  // A locale whose decimal separator is a comma must not change what "0.01" reads as.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
  // Copied into a string, since a later setlocale call may overwrite the buffer it returned.
  std::string old = std::setlocale(LC_ALL, nullptr);
  const char* got = nullptr;
  for (const char* n : names)
    if ((got = std::setlocale(LC_ALL, n)) != nullptr && std::strcmp(n, "C.UTF-8") != 0) break;
  char dir[] = "/tmp/krlocXXXXXX";
  const bool made = got == nullptr || std::strcmp(std::localeconv()->decimal_point, ",") != 0;
  if (made && mkdtemp(dir) != nullptr) {
    // Build a comma locale when the system has none installed.
    const std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      // glibc looks for locales in this directory before the system's, which makes the freshly
      // built one visible to setlocale.
      setenv("LOCPATH", dir, 1);
      got = std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
  }
  if (got != nullptr) { EXPECT_STREQ(std::localeconv()->decimal_point, ","); }
  auto m = load_fixture("kind1.krsur");
  // Restored ahead of the checks: ASSERT_TRUE leaves the test at once, and a comma locale would
  // then stay on for the tests that follow.
  std::setlocale(LC_ALL, old.c_str());
  unsetenv("LOCPATH");
  if (made) std::system((std::string("rm -rf ") + dir).c_str());
  ASSERT_TRUE(m);
  // Number parsing that follows the locale would stop at the point and read 0 here.
  EXPECT_EQ(m->ys, 0.01);
  EXPECT_EQ(m->lo[3], -0.02);
  EXPECT_EQ(m->dims[1], 12);
}

// Accepted oddities of the header, taken from the same table by case name. The assertions look
// into the model's fields, as the status alone would not show how a number was read.
TEST(SurrogateReader, HeaderReadingDetails) {
  auto table = hostile_table();
  auto find = [&](const std::string& n) -> Model {
    for (auto& c : table)
      if (c.name == n) return krsur::load(c.image);
    ADD_FAILURE() << n;
    return nullptr;
  };
  auto m = find("kind 1.9 is kind 1");
  EXPECT_EQ(m->kind, 1);
  m = find("two dims lines append");
  // Three layers need four widths, so dims runs from index 0 to 3 once both lines are joined.
  EXPECT_EQ(m->nlayers, 3);
  EXPECT_EQ(m->dims[1], 12);
  EXPECT_EQ(m->dims[3], 1);
  m = find("hexadecimal numbers");
  // The double nearest to 0.01, written out exactly: 1.28 x 2^-7.
  EXPECT_EQ(m->ys, 0x1.47ae147ae147bp-7);
  m = find("fc with more than 8 numbers");
  EXPECT_EQ(m->fc[1], 1.0);
  EXPECT_EQ(m->fc[2], 9.0);
  EXPECT_EQ(m->fc[7], 9.0);  // numbers after the eighth are ignored
  m = find("carriage returns end words");
  EXPECT_EQ(m->hi[5], 2.0);
}



// Gives each test its own temporary directory and removes it afterwards with all that the test put
// there, so files of parallel or earlier runs cannot be met.
class SurrogateFile : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/krsurXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
};

TEST_F(SurrogateFile, LoadsRegularFilesOnly) {
  kr_surrogate* const sentinel = reinterpret_cast<kr_surrogate*>(uintptr_t{0x99});
  kr_surrogate* m = nullptr;
  ASSERT_EQ(kr_surrogate_load_file(fixture_path("kind7.krsur").c_str(), &m), 0) << kr_last_error();
  int32_t kind = 0;
  kr_surrogate_info(m, &kind, nullptr, nullptr, nullptr);
  EXPECT_EQ(kind, 7);
  kr_surrogate_free(m);

  // Not reset between the refused calls below, so the one comparison at the end covers all of
  // them.
  m = sentinel;
  EXPECT_EQ(kr_surrogate_load_file((dir + "/missing").c_str(), &m), -2);
  EXPECT_STREQ(kr_last_error(), "cannot open model file");
  // A directory can be opened for reading on Linux, so it takes a check of the file type to give
  // this message rather than the one above.
  EXPECT_EQ(kr_surrogate_load_file(dir.c_str(), &m), -2);
  EXPECT_STREQ(kr_last_error(), "not a regular file");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(kr_surrogate_load_file(fifo.c_str(), &m), -2);  // must not wait for a writer
  EXPECT_STREQ(kr_last_error(), "not a regular file");
  EXPECT_EQ(kr_surrogate_load_file("/dev/null", &m), -2);
  EXPECT_STREQ(kr_last_error(), "not a regular file");
  const std::string empty = dir + "/empty";
  std::ofstream(empty).close();
  // An empty file is a regular one, so it passes the file checks and is refused by the image check
  // with a different message.
  EXPECT_EQ(kr_surrogate_load_file(empty.c_str(), &m), -2);
  EXPECT_STREQ(kr_last_error(), "not an .krsur model");
  const std::string big = dir + "/big";
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 2^28 + 1 = 268435457 bytes. Setting the length alone writes no data, so the test needs
    // hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 28) + 1), 0);  // sparse
    ::close(fd);
  }
  EXPECT_EQ(kr_surrogate_load_file(big.c_str(), &m), -2);
  EXPECT_STREQ(kr_last_error(), "model file too large");
  EXPECT_EQ(kr_surrogate_load_file(nullptr, &m), -2);
  EXPECT_STREQ(kr_last_error(), "NULL argument");
  EXPECT_EQ(m, sentinel);
}

TEST(SurrogateAllocation, EveryLoadAllocationFailureGivesMinusFour) {
  auto img = read_bytes(fixture_path("kind5.krsur"));
  // k = 0 fails the first allocation of the load and k = 1 the second. Both must give the same
  // status and leave no model behind.
  for (int64_t k = 0; k < 2; ++k) {
    kr::surrogate_fail_allocation_after(k);
    kr_surrogate* m = nullptr;
    EXPECT_EQ(kr_surrogate_load_mem(img.data(), img.size(), &m), -4);
    EXPECT_STREQ(kr_last_error(), "kr_surrogate_load_mem: out of memory");
    EXPECT_EQ(m, nullptr);
  }
  // -1 switches the hook off; left armed, it could fail an allocation in a later test.
  kr::surrogate_fail_allocation_after(-1);
}

}  // namespace
