#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the table generators need, when missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev python3 python3-mpmath
      libmpfr-dev clang libclang-rt-14-dev libfuzzer-14-dev libopenblas-dev
      locales-all)  # a comma-decimal locale, for the tests that formatting ignores the process locale
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
