#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Run as root, or as a user who may sudo.
set -euo pipefail
packages=(
  cmake g++ make pkg-config python3
  libgtest-dev libgmock-dev
  libsndfile1-dev libcairo2-dev
  lv2-dev lilv-utils lv2file sordi vamp-plugin-sdk vamp-examples
  python3-numpy python3-mir-eval sox
  python3-dev pybind11-dev python3-pybind11 python3-pytest python3-matplotlib
  python3-venv python3-setuptools python3-wheel
  clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-22 libclang-rt-22-dev llvm binutils
  jackd2 libjack-jackd2-dev liblo-dev liblo-tools
)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # jackd2 asks whether to raise realtime limits; answer no without a prompt
  # (debconf-set-selections comes with debconf, on every Debian system).
  echo 'jackd2 jackd/tweak_rt_limits boolean false' | $sudo debconf-set-selections
  $sudo apt-get update -qq
  # Through env: sudo does not pass the caller's environment on.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
