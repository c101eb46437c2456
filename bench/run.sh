#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark suite in one command: installs the peer libraries when they
# are missing (Debian packages, benchmark-only), builds the benchmarks in their
# own build tree, runs every program with repetitions and prints the medians:
# real-time factors and ratios to aubio and QM DSP, the FFT against FFTW and
# KissFFT, the frame cost against the bank's size, each fast path against
# the plain code it replaces, and blocks of silence against blocks of music.
#
#   bench/run.sh            full suite: ten minutes of audio, 5 repetitions
#   bench/run.sh --quick    one minute of audio, 3 repetitions
#
# Environment: PULSOR_BENCH_BUILD_DIR (default build-bench next to bench/),
# PULSOR_BENCH_BUILD_TYPE (RelWithDebInfo), PULSOR_BENCH_REPETITIONS,
# PULSOR_BENCH_SECONDS (audio length), PULSOR_BENCH_JOBS (8).
# The machine should be otherwise idle; the figures are medians, and the
# ratios compare programs measured in the same run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${PULSOR_BENCH_BUILD_DIR:-$root/build-bench}
build_type=${PULSOR_BENCH_BUILD_TYPE:-RelWithDebInfo}
jobs=${PULSOR_BENCH_JOBS:-8}
reps=${PULSOR_BENCH_REPETITIONS:-5}
if [[ "${1:-}" == "--quick" ]]; then
    export PULSOR_BENCH_SECONDS=${PULSOR_BENCH_SECONDS:-60}
    reps=${PULSOR_BENCH_REPETITIONS:-3}
elif [[ $# -gt 0 ]]; then
    echo "usage: $0 [--quick]" >&2
    exit 2
fi

packages=(cmake g++ pkg-config python3 libbenchmark-dev libaubio-dev libqm-dsp-dev libfftw3-dev libkissfft-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing packages: ${missing[*]}; run: sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

generator=()
command -v ninja > /dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE="$build_type" \
      -DPULSOR_BUILD_BENCH=ON -DPULSOR_BUILD_TESTS=OFF -DPULSOR_BUILD_TOOL=OFF \
      -DPULSOR_BUILD_ADAPTERS=OFF > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; exit 1; }
programs=()
for p in bench_realtime bench_fft bench_scaling bench_fast_paths bench_denormals; do
    [[ -f "$here/$p.cpp" ]] && programs+=("$p")
done
cmake --build "$build" -j "$jobs" --target Pulsor "${programs[@]}"

results="$build/results"
mkdir -p "$results"
rm -f "$results"/*.json
for p in "${programs[@]}"; do
    echo "== $p"
    "$build/bench/$p" --benchmark_repetitions="$reps" --benchmark_display_aggregates_only=true \
        --benchmark_out="$results/$p.json" --benchmark_out_format=json
done

echo
echo "== Summary (audio: ${PULSOR_BENCH_SECONDS:-600} s, $reps repetitions, build $build_type)"
python3 "$here/summarize.py" "$results"/*.json
