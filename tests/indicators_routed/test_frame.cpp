// The routed kernels in the tile frame: the same bits in every build, thread count, tile position
// and tile fill; empty shapes, unknown kinds, missing outputs, allocation failure, and the entry's
// handling of the last-error text.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "routed_helpers.h"

namespace {

// Runs the same requests under different builds, thread counts, batch shapes and sets of outputs,
// and checks the statuses 0, -2 and -4. Most comparisons use digests of the output bits, so even a
// different NaN payload shows. series_of cuts one series out of the tick columns and part cuts the
// same range out of an output column, which lets a series run alone be held against its place in
// the batch. The armed allocation failure and the last-error text outlive a single call, so the
// tests using them depend on call order.
rtest::Hlc series_of(const rtest::Hlc& d, int64_t s, int64_t nbar) {
  rtest::Hlc r;
  const auto from = static_cast<std::ptrdiff_t>(s * nbar), to = static_cast<std::ptrdiff_t>((s + 1) * nbar);
  r.high.assign(d.high.begin() + from, d.high.begin() + to);
  r.low.assign(d.low.begin() + from, d.low.begin() + to);
  r.close.assign(d.close.begin() + from, d.close.begin() + to);
  return r;
}

// Series s occupies elements s * nbar up to (s + 1) * nbar: with nbar 1500, series 2 is 3000 to
// 4499. s must be below the number of series in v.
std::vector<double> part(const std::vector<double>& v, int64_t s, int64_t nbar) {
  return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(s * nbar), v.begin() + static_cast<std::ptrdiff_t>((s + 1) * nbar));
}

// Nine series of 1500 bars (two blocks of the default length, partial tiles in every build): each
// build and thread count gives the scalar single-thread bits, and every series computed alone
// (a tile of one, repeated in every lane) gives its bits within the batch.
TEST(Frame, BuildsThreadsAndTiles) {
  const int64_t nsym = 9, nbar = 1500;
  const rtest::Hlc d = rtest::mixed(nsym, nbar);
  const std::vector<rtest::Call> calls = rtest::sample_calls();
  std::vector<rtest::Result> ref;
  // The path is set before the reference runs, and ref[i] then holds the result for calls[i].
  kr_set_cpu_path("scalar");
  for (rtest::Call c : calls) {
    c.threads = 1;
    ref.push_back(rtest::run(c, d, nsym));
    ASSERT_EQ(ref.back().status, 0) << rtest::kind_name(c) << " " << ref.back().error;
  }
  krtest::for_each_build([&](const std::string& b) {
    for (size_t i = 0; i < calls.size(); ++i) {
      for (int32_t threads : {1, 0, 3}) {
        rtest::Call c = calls[i];
        c.threads = threads;
        const rtest::Result r = rtest::run(c, d, nsym);
        EXPECT_EQ(rtest::digest(r), rtest::digest(ref[i])) << b << " " << rtest::kind_name(c) << " threads " << threads;
      }
      for (int64_t s = 0; s < nsym; ++s) {
        const rtest::Result one = rtest::run(calls[i], series_of(d, s, nbar), 1);
        // Each output is compared separately, because the lone run has nbar values per column and
        // the reference has nsym times as many.
        for (int k = 0; k < rtest::nout_of(calls[i].kind); ++k)
          EXPECT_EQ(rtest::digest(one.out[k]), rtest::digest(part(ref[i].out[k], s, nbar)))
              << b << " " << rtest::kind_name(calls[i]) << " series " << s << " out " << k;
      }
    }
  });
}

// Beyond one vector tile (16 and 32 series): the builds still agree.
TEST(Frame, ManyTilesAgree) {
  // 37 series make two tiles of 16 and five over, or one of 32 and five over, so the last tile is
  // partial at either width.
  const int64_t nsym = 37, nbar = 130;
  const rtest::Hlc d = rtest::mixed(nsym, nbar);
  for (const rtest::Call& c : rtest::sample_calls()) {
    std::vector<uint64_t> digests;
    krtest::for_each_build([&](const std::string&) { digests.push_back(rtest::digest(rtest::run(c, d, nsym))); });
    // The first build is the yardstick; a mismatch means two builds differ, not which of them is
    // wrong.
    for (uint64_t h : digests) EXPECT_EQ(h, digests[0]) << rtest::kind_name(c);
  }
}

TEST(Frame, EmptyShapesAndUnknownKinds) {
  // All three outputs point into this one buffer, so the check of its fill value at the end covers
  // the writes of every call above it.
  std::vector<double> buf(8, -7.0);
  double* out[3] = {buf.data(), buf.data() + 2, buf.data() + 4};
  const int64_t x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t w[4] = {2, 3, 2, 0};
  const double dp[4] = {1, 1, 0, 0};
  krtest::for_each_build([&](const std::string& b) {
    for (int32_t kind = 40; kind <= 55; ++kind) {
      int32_t st = krind::run_routed_job(kind, 3, 0, 1, 0, x, x, x, w, dp, out, 0);  // nbar 0
      EXPECT_EQ(st, 0) << b << " kind " << kind;
      st = krind::run_routed_job(kind, 0, 5, 1, 0, x, x, x, w, dp, out, 0);  // nsym 0
      EXPECT_EQ(st, 0) << b << " kind " << kind;
    }
    // 39 and 56 sit just outside the routed range 40 to 55. The shape is not empty here, so the
    // kind alone must keep the outputs untouched while the status stays 0.
    for (int32_t kind : {-1, 0, 22, 39, 56, 1000}) {
      EXPECT_EQ(krind::run_routed_job(kind, 1, 8, 1, 0, x, x, x, w, dp, out, 0), 0) << kind;
    }
    for (double v : buf) EXPECT_EQ(v, -7.0) << b;
  });
}

TEST(Frame, MissingOutputs) {
  const int64_t nsym = 5, nbar = 300;
  const rtest::Hlc d = rtest::mixed(nsym, nbar);
  krtest::for_each_build([&](const std::string& b) {
    for (const rtest::Call& c : rtest::sample_calls()) {
      const rtest::Result full = rtest::run(c, d, nsym);
      // For a kind with one output, the only round leaves all three pointers null, and just the
      // status is checked.
      for (int missing = 0; missing < rtest::nout_of(c.kind); ++missing) {
        std::vector<double> cols[3];
        double* outs[3] = {nullptr, nullptr, nullptr};
        for (int k = 0; k < rtest::nout_of(c.kind); ++k) {
          if (k == missing) continue;
          cols[k].assign(static_cast<size_t>(nsym * nbar), -1.0);
          outs[k] = cols[k].data();
        }
        // Calls the entry directly because rtest::run supplies every output of the kind; the
        // window must therefore be looked up here as run would do it.
        ASSERT_EQ(krind::run_routed_job(c.kind, nsym, nbar, c.scale, 0, d.high.data(), d.low.data(), d.close.data(), c.w,
                                        c.d, outs, rtest::registry_window(c.kind, c.w[0])),
                  0);
        for (int k = 0; k < rtest::nout_of(c.kind); ++k) {
          if (k == missing) continue;
          EXPECT_EQ(rtest::digest(cols[k]), rtest::digest(full.out[k])) << b << " " << rtest::kind_name(c);
        }
      }
      // No output at all: nothing to write, yet the tick limit is still tested.
      rtest::Hlc bad = d;
      // All three columns get the tick so that each kind meets it, whichever columns it reads.
      // 2^46 is the smallest magnitude refused.
      bad.high[7] = bad.low[7] = bad.close[7] = INT64_C(1) << 46;
      // The product window is 0, so the -2 comes from the magnitude bound and not from the product
      // bound.
      EXPECT_EQ(krind::run_routed_job(c.kind, nsym, nbar, c.scale, 0, bad.high.data(), bad.low.data(), bad.close.data(), c.w,
                                      c.d, nullptr, 0),
                -2)
          << rtest::kind_name(c);
    }
  });
}

TEST(Frame, ScratchFailureIsOutOfMemory) {
  const rtest::Hlc d = rtest::mixed(3, 100);
  krtest::for_each_build([&](const std::string& b) {
    for (rtest::Call c : rtest::sample_calls()) {
      c.threads = 1;
      krind::set_scratch_alloc_failures(1);
      const rtest::Result r = rtest::run(c, d, 3);
      // Disarmed before any check, so that the rerun below and later tests can allocate. r.error
      // is already a copy and keeps the text of the failed run.
      krind::set_scratch_alloc_failures(0);
      EXPECT_EQ(r.status, -4) << b << " " << rtest::kind_name(c);
      EXPECT_EQ(r.error, "ta: out of memory");
      EXPECT_EQ(rtest::run(c, d, 3).status, 0);
    }
  });
}

TEST(Frame, SuccessKeepsTheLastError) {
  const rtest::Hlc d = rtest::mixed(2, 50);
  rtest::Call c;
  c.kind = krind::kJobDema;
  c.w[0] = 3;
  rtest::Hlc bad = d;
  // INT64_MIN has no positive counterpart in int64, so its magnitude cannot be had by plain
  // negation.
  bad.close[10] = INT64_MIN;
  EXPECT_EQ(rtest::run(c, bad, 2).status, -2);
  const rtest::Result r = rtest::run(c, d, 2);
  EXPECT_EQ(r.status, 0);
  // The text is still that of the failed call before it, so only the status tells whether a call
  // succeeded.
  EXPECT_EQ(r.error, krind::kRoutedTickMessage);
}

}  // namespace
