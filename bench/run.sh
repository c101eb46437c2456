#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark suite in one command: installs the peer libraries when they
# are missing (Debian packages, benchmark-only), builds the benchmarks in their
# own build tree, runs every program with repetitions and prints the medians:
# real-time factors and ratios to aubio and QM DSP, the FFT against FFTW and
# KissFFT, the frame cost against the bank's size, each fast path against
# the plain code it replaces, and blocks of silence against blocks of music.
# It also builds the previous code (a git commit, in its own build tree) and
# times it against the current code in the same run, times the pulsor command
# on the benchmark music written as a WAV file (whole-process CPU time)
# against QM DSP's beat pipeline and the previous command, and measures one
# core's memory bandwidth as the yardstick of the largest bank.
#
#   bench/run.sh            full suite: ten minutes of audio, 5 repetitions
#   bench/run.sh --quick    one minute of audio, 3 repetitions
#
# Environment: PULSOR_BENCH_BUILD_DIR (default build-bench next to bench/),
# PULSOR_BENCH_BUILD_TYPE (RelWithDebInfo), PULSOR_BENCH_REPETITIONS,
# PULSOR_BENCH_SECONDS (audio length), PULSOR_BENCH_JOBS (8),
# PULSOR_BENCH_PREVIOUS (the previous code's commit, default 1665fe8; empty:
# no comparison with it).
# The machine should be otherwise idle; the figures are medians, and the
# ratios compare programs measured in the same run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${PULSOR_BENCH_BUILD_DIR:-$root/build-bench}
build_type=${PULSOR_BENCH_BUILD_TYPE:-RelWithDebInfo}
jobs=${PULSOR_BENCH_JOBS:-8}
reps=${PULSOR_BENCH_REPETITIONS:-5}
previous=${PULSOR_BENCH_PREVIOUS-1665fe8}
if [[ "${1:-}" == "--quick" ]]; then
    export PULSOR_BENCH_SECONDS=${PULSOR_BENCH_SECONDS:-60}
    reps=${PULSOR_BENCH_REPETITIONS:-3}
elif [[ $# -gt 0 ]]; then
    echo "usage: $0 [--quick]" >&2
    exit 2
fi

packages=(cmake g++ pkg-config python3 libbenchmark-dev libaubio-dev libqm-dsp-dev libfftw3-dev libkissfft-dev
          libsndfile1-dev)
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
      -DPULSOR_BUILD_BENCH=ON -DPULSOR_BUILD_TESTS=OFF -DPULSOR_BUILD_TOOL=ON \
      -DPULSOR_BUILD_ADAPTERS=OFF > "$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; exit 1; }
programs=()
for p in bench_realtime bench_fft bench_scaling bench_fast_paths bench_denormals bench_bandwidth; do
    [[ -f "$here/$p.cpp" ]] && programs+=("$p")
done
cmake --build "$build" -j "$jobs" --target Pulsor pulsor bench_write_music bench_qm_beats bench_unit_on_file \
    "${programs[@]}"

# The previous code: its bundle and its command, built from git in a tree of
# their own (kept between runs of the same commit).
previous_bundle=""
previous_tool=""
if [[ -n "$previous" ]] && git -C "$root" rev-parse --verify -q "$previous^{commit}" > /dev/null; then
    prev_dir="$build/previous-$previous"
    if [[ ! -f "$prev_dir/src/CMakeLists.txt" ]]; then
        rm -rf "$prev_dir/src"
        mkdir -p "$prev_dir/src"
        git -C "$root" archive "$previous" | tar -x -C "$prev_dir/src"
    fi
    cmake -S "$prev_dir/src" -B "$prev_dir/build" "${generator[@]}" -DCMAKE_BUILD_TYPE="$build_type" \
          -DPULSOR_BUILD_TESTS=OFF -DPULSOR_BUILD_ADAPTERS=OFF -DPULSOR_BUILD_TOOL=ON \
          > "$prev_dir/configure.log" 2>&1 || { cat "$prev_dir/configure.log" >&2; exit 1; }
    cmake --build "$prev_dir/build" -j "$jobs" --target Pulsor pulsor
    previous_bundle="$prev_dir/build/bundle/Pulsor.so"
    previous_tool="$prev_dir/build/bin/pulsor"
elif [[ -n "$previous" ]]; then
    echo "previous code $previous is not a commit here: no comparison with it" >&2
fi

results="$build/results"
mkdir -p "$results"
rm -f "$results"/*.json
for p in "${programs[@]}"; do
    echo "== $p"
    # Repetitions interleaved in random order: the current and the previous
    # code (and the peers) alternate instead of running one after the other.
    PULSOR_BENCH_PREVIOUS_BUNDLE="$previous_bundle" \
    "$build/bench/$p" --benchmark_repetitions="$reps" --benchmark_display_aggregates_only=true \
        --benchmark_enable_random_interleaving=true \
        --benchmark_out="$results/$p.json" --benchmark_out_format=json
done

echo "== pulsor track (whole process) against QM DSP and the previous command"
music="$results/music.wav"
"$build/bench/bench_write_music" "$music"
q() { printf '%q' "$1"; }  # tool_cpu.py splits each command as a shell would
commands=("pulsor=$(q "$build/bin/pulsor") track -q -o $(q "$results/beats.txt") $(q "$music")"
          "pulsor_live=$(q "$build/bin/pulsor") track --live -q -o $(q "$results/beats_live.txt") $(q "$music")"
          "qm=$(q "$build/bench/bench_qm_beats") $(q "$music")"
          "unit_alone=$(q "$build/bench/bench_unit_on_file") $(q "$build/bundle/Pulsor.so") $(q "$music")")
if [[ -n "$previous_tool" ]]; then
    commands+=("pulsor_previous=$(q "$previous_tool") track -q -o $(q "$results/beats_previous.txt") $(q "$music")")
fi
python3 "$here/tool_cpu.py" --reps "$reps" --out "$results/tool_cpu.json" "${commands[@]}"
if [[ -n "$previous_tool" ]] && ! cmp -s "$results/beats.txt" "$results/beats_previous.txt" &&
   ! cmp -s "$results/beats_live.txt" "$results/beats_previous.txt"; then
    echo "note: the previous command's beats differ from the current command's, in both modes" >&2
fi
rm -f "$music"

echo
echo "== Summary (audio: ${PULSOR_BENCH_SECONDS:-600} s, $reps repetitions, build $build_type)"
python3 "$here/summarize.py" "$results"/*.json
