#!/usr/bin/env bash
# Installs what is missing on a Debian machine, builds libkorvane and runs the demo.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$here/build"
"$here/build/examples/korvane_demo" "$here/build/engine/libkorvane.so"
