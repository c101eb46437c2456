#!/usr/bin/env bash
# Installs what is missing, builds the bundle and the pulsor command in ./build,
# and tracks the bundled demo track.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target pulsor Pulsor
./build/bin/pulsor demo "$@"
