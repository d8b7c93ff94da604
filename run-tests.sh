#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${KR_BUILD_DIR:-$here/build}"
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${KR_CMAKE_ARGS:-}
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${KR_CTEST_ARGS:-}
