// kr_indicators_cuda: its argument checks (in this process, where no GPU module exists), and with
// stand-in modules of the tests' own, the parameter blocks, the pass-through status, the
// certificate record and the module's search order, each scenario in a process of its own.
#include <gtest/gtest.h>
#include <korvane.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Bars in the default shape, 2 series of 10. A test that changes the shape must keep nsym * nbar
// within N or resize the columns.
constexpr int N = 20;

// The defaults form a valid sma call with window 5, so a test alters just the argument it is
// about.
struct Call {
  int32_t kind = 1;
  IndicatorShape shape{2, 10, 100, 0};
  std::vector<int64_t> high = std::vector<int64_t>(N, 12), low = std::vector<int64_t>(N, 8),
                       x = std::vector<int64_t>(N, 10), volume = std::vector<int64_t>(N, 3);
  // The length of ip is passed as it is even when null_ip hides the pointer, which makes "null
  // with a count above zero" expressible.
  std::vector<int32_t> ip{5};
  std::vector<double> dp;
  bool no_high = false, no_low = false, no_x = false, no_volume = false, no_out = false, null_ip = false,
       null_dp = false;
  // Room for three planes, the largest number of outputs among the kinds called here.
  double out[3 * N];

  kr_status run() {
    return kr_indicators_cuda(kind, &shape, no_high ? nullptr : high.data(), no_low ? nullptr : low.data(),
                              no_x ? nullptr : x.data(), no_volume ? nullptr : volume.data(),
                              null_ip ? nullptr : ip.data(), static_cast<uint32_t>(ip.size()),
                              null_dp || dp.empty() ? nullptr : dp.data(), static_cast<uint32_t>(dp.size()),
                              no_out ? nullptr : out, 0);
  }
};

// Returns what the command printed, or an empty string when no shell could be started. The exit
// status is dropped, so callers judge a run by its text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// Value of the first "key=" in the text, or "?" when there is none, which matches no expected
// value. Values run to the end of the line, but rc stops at the space because more follows it:
// "rc=7 err=[...]" yields "7". With no terminator, substr clips to the end of the text.
std::string field(const std::string& text, const std::string& key) {
  size_t at = text.find(key + "=");
  if (at == std::string::npos) return "?";
  at += key.size() + 1;
  size_t end = text.find('\n', at);
  if (key == "rc") end = text.find(' ', at);
  return text.substr(at, end - at);
}

// A directory holding a copy of libkorvane.so, and optionally a module next to it.
struct Scene {
  std::string dir, path_dir;
  Scene() {
    // mkdtemp writes the chosen name over the X characters, so the templates must be writable
    // arrays and not string literals.
    char t1[] = "/tmp/kr_cuda_XXXXXX", t2[] = "/tmp/kr_cuda_path_XXXXXX";
    dir = mkdtemp(t1);
    path_dir = mkdtemp(t2);
    // The engine looks for the module beside its own file, so it has to be loaded from this
    // directory and not from the build tree.
    copy(KR_LIB_PATH, dir + "/libkorvane.so");
  }
  ~Scene() { run("rm -rf '" + dir + "' '" + path_dir + "'"); }
  // ASSERT_EQ needs a function returning void, which a constructor is not; a failed copy is
  // reported but the calling test carries on.
  static void copy(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::system(("cp '" + from + "' '" + to + "'").c_str()), 0);
  }
  std::string probe(const std::string& args, const std::string& env = "") const {
    // The inherited LD_LIBRARY_PATH is replaced, so a module installed on the machine's own path
    // cannot be picked up through it. Extra variables go before the program name, where env takes
    // them as assignments, and stderr is merged so that loader messages appear in failures.
    return run("env -u LD_LIBRARY_PATH LD_LIBRARY_PATH='" + path_dir + "' " + env + " " KR_CUDA_PROBE " '" + dir +
               "/libkorvane.so' " + args + " 2>&1");
  }
};

const char* kMissing = "ind_cuda: CUDA module not installed or has no indicators";

}  // namespace

TEST(CudaExport, Refusals) {
  // Every case spoils one thing in a valid call. The limits are tested at their edge: 65536 x 2^37
  // is exactly 2^53, which is already refused, and the negative ema tick shows that the magnitude
  // counts. INT64_MIN is the hard case for a magnitude check, as its absolute value does not fit
  // in int64_t.
  struct Case {
    const char* what;
    std::function<void(Call&)> set;
    const char* msg;
  } cases[] = {
      {"scale 0", [](Call& c) { c.shape.scale = 0; }, "indicators: scale must be in [1, 2^31]"},
      {"scale 2^31 + 1", [](Call& c) { c.shape.scale = (INT64_C(1) << 31) + 1; }, "indicators: scale must be in [1, 2^31]"},
      {"nsym < 0", [](Call& c) { c.shape.nsym = -1; }, "indicators: nsym and nbar must be >= 0"},
      {"x null", [](Call& c) { c.no_x = true; }, "ind_cuda: bad argument"},
      {"out null", [](Call& c) { c.no_out = true; }, "ind_cuda: bad argument"},
      {"nip 0", [](Call& c) { c.ip.clear(); }, "ind_cuda: bad argument"},
      {"nip 5", [](Call& c) { c.ip = {5, 0, 0, 0, 0}; }, "ind_cuda: bad argument"},
      {"ndp 5", [](Call& c) { c.dp = {1, 1, 1, 1, 1}; }, "ind_cuda: bad argument"},
      {"ip null", [](Call& c) { c.null_ip = true; }, "ind_cuda: bad argument"},
      {"dp null", [](Call& c) { c.dp = {1.0}; c.null_dp = true; }, "ind_cuda: bad argument"},
      {"window 0", [](Call& c) { c.ip = {0}; }, "ind_cuda: window must be in [1, 65536]"},
      {"window 65537", [](Call& c) { c.kind = 6; c.ip = {65537}; }, "ind_cuda: window must be in [1, 65536]"},
      {"wma", [](Call& c) { c.kind = 3; }, "ind_cuda: kind not on the GPU path"},
      {"macd", [](Call& c) { c.kind = 8; c.ip = {12, 26, 9}; }, "ind_cuda: kind not on the GPU path"},
      {"kind 0", [](Call& c) { c.kind = 0; }, "ind_cuda: kind not on the GPU path"},
      {"vwap without high", [](Call& c) { c.kind = 15; c.no_high = true; }, "ind_cuda: vwap needs high, low, volume"},
      {"vwap without low", [](Call& c) { c.kind = 15; c.no_low = true; }, "ind_cuda: vwap needs high, low, volume"},
      {"vwap without volume", [](Call& c) { c.kind = 15; c.no_volume = true; }, "ind_cuda: vwap needs high, low, volume"},
      {"tick 2^46", [](Call& c) { c.x[7] = INT64_C(1) << 46; }, "ind_cuda: |ticks| must be below 2^46"},
      {"rsi tick x window", [](Call& c) { c.kind = 7; c.ip = {65536}; c.x[3] = INT64_C(1) << 37; },
       "ind_cuda: max |ticks| x window must be below 2^53"},
      {"ema tick x window", [](Call& c) { c.kind = 2; c.ip = {65536}; c.x[3] = -(INT64_C(1) << 37); },
       "ind_cuda: max |ticks| x window must be below 2^53"},
      {"vwap tick", [](Call& c) { c.kind = 15; c.ip = {0}; c.x[0] = INT64_MIN; }, "ind_cuda: |ticks| must be below 2^46"},
  };
  for (const Case& k : cases) {
    Call c;
    k.set(c);
    EXPECT_EQ(c.run(), -2) << k.what;
    EXPECT_STREQ(kr_last_error(), k.msg) << k.what;
  }
  // Nearly everything is null or zero here, yet the message names the shape: it is checked before
  // the other arguments.
  EXPECT_EQ(kr_indicators_cuda(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), -2);
  EXPECT_STREQ(kr_last_error(), "indicators: NULL shape");
}

// Without a module every valid call is -3, however often it is made; the arguments are checked
// before the module is looked for.
TEST(CudaExport, WithoutTheModule) {
  // Valid calls near the refused ones: the product 65536 x 2^37 that rsi and ema reject is
  // accepted for sma, and window 0 is accepted for vwap, where it means per session.
  struct Case {
    const char* what;
    std::function<void(Call&)> set;
  } cases[] = {
      {"sma", [](Call&) {}},
      {"nip 4, ndp 0", [](Call& c) { c.ip = {5, 0, 0, 0}; }},
      {"vwap per session", [](Call& c) { c.kind = 15; c.ip = {0}; }},
      {"sma with a large product", [](Call& c) { c.ip = {65536}; c.x[3] = INT64_C(1) << 37; }},
      {"bbands", [](Call& c) { c.kind = 5; c.dp = {1.5}; }},
  };
  // The second round shows that a failed lookup keeps giving the same status and sets the message
  // again.
  for (int round = 0; round < 2; ++round) {
    for (const Case& k : cases) {
      Call c;
      k.set(c);
      EXPECT_EQ(c.run(), -3) << k.what;
      EXPECT_STREQ(kr_last_error(), kMissing) << k.what;
    }
  }
}

// The loader runs once: a module installed after the first call is not seen by the process.
TEST(CudaExport, LookedUpOncePerProcess) {
  Scene s;
  // The probe is given a module and the place to install it. The module stays in the scene
  // afterwards, which is what the fresh process at the end loads.
  const std::string out = s.probe(std::string("twice ") + KR_FAKE_CUDA_A + " '" + s.dir + "/libkorvane_cuda.so'");
  size_t first = out.find("rc=-3");
  ASSERT_NE(first, std::string::npos) << out;
  // Searching from first + 1 demands a second -3, the answer given after the module was installed.
  EXPECT_NE(out.find("rc=-3", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find(kMissing), std::string::npos) << out;
  // A fresh process finds it.
  EXPECT_EQ(field(s.probe("call 1 1 0"), "rc"), "0");
}

TEST(CudaExport, ParameterBlocksReachTheModule) {
  Scene s;
  Scene::copy(KR_FAKE_CUDA_A, s.dir + "/libkorvane_cuda.so");
  struct Case {
    const char* args;
    const char* out;  // id, kind, nsym, nbar, scale, ints[4], dbl[4], flag, x[0], high[0], low[0], volume[0]
  } cases[] = {
      {"call 5 1 0", "1,5,2,10,100,5,0,0,0,2,2,0,0,42,1000,2000,500,7"},
      {"call 5 1 1", "1,5,2,10,100,5,0,0,0,1.5,2,0,0,42,1000,2000,500,7"},
      {"call 4 2 0", "1,4,2,10,100,5,1,0,0,2,2,0,0,42,1000,2000,500,7"},
      {"call 7 4 4", "1,7,2,10,100,5,1,7,9,1.5,0.25,3,4,42,1000,2000,500,7"},
      {"call 15 1 0", "1,15,2,10,100,5,0,0,0,2,2,0,0,42,1000,2000,500,7"},
  };
  for (const Case& c : cases) {
    const std::string out = s.probe(c.args);
    EXPECT_EQ(field(out, "rc"), "0") << c.args << ": " << out;
    EXPECT_EQ(field(out, "out"), c.out) << c.args;
  }
}

TEST(CudaExport, ModuleStatusPassesThrough) {
  Scene s;
  Scene::copy(KR_FAKE_CUDA_A, s.dir + "/libkorvane_cuda.so");
  const std::string out = s.probe("call 1 1 0", "KR_FAKE_CUDA_RC=7");
  EXPECT_EQ(field(out, "rc"), "7") << out;
  EXPECT_NE(out.find("err=[ind_cuda: device error]"), std::string::npos) << out;
  const std::string neg = s.probe("call 2 1 0", "KR_FAKE_CUDA_RC=-9");
  EXPECT_EQ(field(neg, "rc"), "-9") << neg;
}

// The engine library's directory first, then the library search path; a module there without
// the entry point stops the search for that file name, and the next name is tried.
TEST(CudaExport, SearchOrder) {
  {
    Scene s;  // only on the search path
    Scene::copy(KR_FAKE_CUDA_B, s.path_dir + "/libkorvane_cuda.so");
    EXPECT_EQ(field(s.probe("call 1 1 0"), "out").substr(0, 2), "2,");
  }
  {
    Scene s;  // in both places: the directory wins
    Scene::copy(KR_FAKE_CUDA_A, s.dir + "/libkorvane_cuda.so");
    Scene::copy(KR_FAKE_CUDA_B, s.path_dir + "/libkorvane_cuda.so");
    EXPECT_EQ(field(s.probe("call 1 1 0"), "out").substr(0, 2), "1,");
  }
  {
    Scene s;  // the directory's module lacks the entry point: the path's .so is not consulted
    Scene::copy(KR_FAKE_CUDA_NONE, s.dir + "/libkorvane_cuda.so");
    Scene::copy(KR_FAKE_CUDA_B, s.path_dir + "/libkorvane_cuda.so");
    const std::string out = s.probe("call 1 1 0");
    EXPECT_EQ(field(out, "rc"), "-3") << out;
  }
  {
    Scene s;  // ... but the next file name is
    Scene::copy(KR_FAKE_CUDA_NONE, s.dir + "/libkorvane_cuda.so");
    // The same module B under another file name; the name alone makes the difference from the
    // scene before.
    Scene::copy(KR_FAKE_CUDA_B, s.path_dir + "/libkorvane_cuda.dylib");
    EXPECT_EQ(field(s.probe("call 1 1 0"), "out").substr(0, 2), "2,");
  }
}

TEST(CudaExport, CertificateRecord) {
  Scene s;
  Scene::copy(KR_FAKE_CUDA_A, s.dir + "/libkorvane_cuda.so");
  {
    const std::string out = s.probe("cert 4");
    const std::string json = field(out, "json");
    EXPECT_NE(json.find("\"name\":\"ind_rolling_var\",\"n\":20"), std::string::npos) << json;
    EXPECT_NE(json.find("\"params\":{\"nsym\":2,\"nbar\":10,\"scale\":100,\"w\":5,\"p1\":1,\"d0\":0,\"d1\":0}"),
              std::string::npos)
        << json;
    // The 20 ticks of 64 bits are recorded as 40 words of 32 bits.
    EXPECT_NE(json.find("{\"name\":\"x\",\"type\":\"i32\",\"len\":40"), std::string::npos) << json;
    // The probe prints a digest for each output plane, and the record must carry the same one
    // under the matching output name.
    for (int p = 0; p < 3; ++p) {
      const std::string name = "\"name\":\"out" + std::to_string(p) + "\",\"type\":\"f64\",\"len\":20,\"sha256\":\"" +
                               field(out, "plane" + std::to_string(p)) + "\"";
      EXPECT_NE(json.find(name), std::string::npos) << name << "\n" << json;
    }
    EXPECT_NE(json.find("\"path\":\"cuda\""), std::string::npos) << json;
  }
  {
    const std::string json = field(s.probe("cert 5"), "json");
    EXPECT_NE(json.find("\"name\":\"ind_bbands\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"w\":5,\"p1\":0,\"d0\":1.5,\"d1\":2}"), std::string::npos) << json;
  }
  {
    const std::string json = field(s.probe("cert 1"), "json");
    EXPECT_NE(json.find("\"name\":\"ind_sma\""), std::string::npos) << json;
    // sma has a single output, so no second one may be recorded. The name check before it ensures
    // that a record was found at all.
    EXPECT_EQ(json.find("\"out1\""), std::string::npos) << json;
  }
  {
    // A vwap call succeeds but leaves no entry in the certificate.
    const std::string out = s.probe("cert 15");
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_NE(field(out, "json").find("\"calls\":[]"), std::string::npos) << out;
  }
}
