// The exported records keep their byte layout, and the registry's source folders their layering.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ta/include/ta.h"

static_assert(sizeof(TaInfo) == 72);
static_assert(offsetof(TaInfo, id) == 0 && offsetof(TaInfo, name) == 8 && offsetof(TaInfo, group) == 16);
static_assert(offsetof(TaInfo, description) == 24 && offsetof(TaInfo, input_mask) == 32);
static_assert(offsetof(TaInfo, nparams) == 36 && offsetof(TaInfo, noutputs) == 40);
static_assert(offsetof(TaInfo, output_class) == 44 && offsetof(TaInfo, flags) == 48 && offsetof(TaInfo, reserved1) == 52);
static_assert(sizeof(TaParamInfo) == 48);
static_assert(offsetof(TaParamInfo, type) == 8 && offsetof(TaParamInfo, default_value) == 16);
static_assert(offsetof(TaParamInfo, min_value) == 24 && offsetof(TaParamInfo, max_value) == 32);
static_assert(sizeof(TaOutputInfo) == 24 && offsetof(TaOutputInfo, type) == 8);
static_assert(sizeof(TaInputs) == 128);
static_assert(offsetof(TaInputs, x1) == 48 && offsetof(TaInputs, real0) == 56 && offsetof(TaInputs, periods) == 72);
static_assert(offsetof(TaInputs, bid) == 80 && offsetof(TaInputs, ask_size) == 104);
static_assert(offsetof(TaInputs, session) == 112 && offsetof(TaInputs, x1_shared) == 120);
static_assert(sizeof(kr::ta::TaParams) == 12 * 24);

TEST(TaRegistryFrame, EveryBuildHoldsTheSameTable) {
  const kr::ta::TaRegistry* s = kr::ta::ta_registry(kr::ta::kTaBuildScalar);
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b) {
    const kr::ta::TaRegistry* r = kr::ta::ta_registry(b);
    ASSERT_EQ(r->count, s->count);
    for (int32_t i = 0; i < r->count; ++i) EXPECT_STREQ(r->entries[i].name, s->entries[i].name);
  }
  EXPECT_STREQ(kr::ta::ta_registry(kr::ta::kTaBuildAvx2)->build_name, "avx2x4");
  EXPECT_STREQ(kr::ta::ta_registry(kr::ta::kTaBuildAvx512)->build_name, "avx512x8");
}

namespace {

struct TaInclude {
  std::string file;    // relative to engine/ta
  std::string folder;  // the folder of the file
  std::string target;  // the folder the include reaches into ("ta/<target>/...")
  std::string line;
};

// Every quoted include of engine/ta/<folder>/ that names another part of the registry.
std::vector<TaInclude> ta_includes() {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(KR_SOURCE_DIR) / "engine" / "ta";
  std::vector<TaInclude> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
    const fs::path rel = fs::relative(e.path(), root);
    if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end()) continue;  // files of engine/ta itself
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "#include \"ta/";
      if (line.rfind(key, 0) != 0) continue;
      const size_t from = key.size(), slash = line.find('/', from);
      if (slash == std::string::npos) continue;
      found.push_back({rel.string(), rel.begin()->string(), line.substr(from, slash - from), line});
    }
  }
  return found;
}

}  // namespace

// include/ is the ground: it reaches into no other folder. Family folders reach only into their
// own folder and the shared ones (include/, cores/, numerics/), never into each other.
TEST(TaSourceLayout, SharedHeadersAreTheGroundAndFamiliesKeepApart) {
  const std::vector<TaInclude> all = ta_includes();
  ASSERT_GT(all.size(), 100u) << "the sources were not found under " << KR_SOURCE_DIR;
  for (const TaInclude& i : all) {
    if (i.folder == "include") {
      EXPECT_EQ(i.target, "include") << i.file << ": " << i.line;
    } else {
      const bool shared = i.target == "include" || i.target == "cores" || i.target == "numerics";
      EXPECT_TRUE(shared || i.target == i.folder) << i.file << ": " << i.line;
    }
  }
}
