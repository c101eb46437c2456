#!/usr/bin/env bash
# Robustness jobs, after the plain build and tests:
#   1. every test built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (the sanitizer grid, the many-instance and long-run tests among them);
#   2. 60 s of libFuzzer from the checked-in seeds, shared among fuzz_pulsor,
#      fuzz_fft, fuzz_pulsor_large and fuzz_construct;
#   3. the bundle's blocks under clang's RealtimeSanitizer;
#   4. the thread tests (transforms, instances, plug-ins on several threads)
#      under ThreadSanitizer.
# Every job runs even if an earlier one failed; the exit status is non-zero
# if any did. Each builds in a directory of its own: PULSOR_ASAN_DIR,
# PULSOR_FUZZ_DIR, PULSOR_RTSAN_DIR and PULSOR_TSAN_DIR override their names,
# PULSOR_FUZZ_SECONDS the fuzzing time. Needs clang-14, libclang-rt-14-dev,
# libfuzzer-14-dev, clang-22, libclang-rt-22-dev and llvm (llvm-symbolizer)
# besides what the plain build needs.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
asan_dir=${PULSOR_ASAN_DIR:-build-asan}
fuzz_dir=${PULSOR_FUZZ_DIR:-build-fuzz}
rtsan_dir=${PULSOR_RTSAN_DIR:-build-rtsan}
tsan_dir=${PULSOR_TSAN_DIR:-build-tsan}
fuzz_seconds=${PULSOR_FUZZ_SECONDS:-60}
started=$SECONDS
failed=()
stage() { echo "== $1 ($((SECONDS - started)) s)"; }

asan_job() {
    stage "ASan+UBSan: build"
    cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPULSOR_SANITIZE=address,undefined &&
    cmake --build "$asan_dir" -j "$jobs" || return 1
    stage "ASan+UBSan: tests"
    bash .ci/clear-stale-jack.sh
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" --timeout 900
}

fuzz_job() {
    stage "fuzzing: build"
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPULSOR_BUILD_FUZZ=ON -DPULSOR_SANITIZE=address,undefined \
        -DPULSOR_BUILD_TESTS=OFF -DPULSOR_BUILD_TOOL=OFF -DPULSOR_BUILD_ADAPTERS=OFF &&
    cmake --build "$fuzz_dir" -j "$jobs" --target fuzz_pulsor fuzz_pulsor_large fuzz_construct fuzz_fft || return 1
    # The time is shared: the bounded unit target most, the transforms, the
    # large configurations and construction alone the rest.
    local status=0 job target share seeds
    for job in fuzz_pulsor:40:corpus fuzz_fft:25:corpus_fft fuzz_pulsor_large:20:corpus fuzz_construct:15:corpus; do
        IFS=: read -r target share seeds <<< "$job"
        local seconds=$(( fuzz_seconds * share / 100 > 1 ? fuzz_seconds * share / 100 : 1 ))
        stage "fuzzing: $target, ${seconds} s"
        mkdir -p "$fuzz_dir/corpus/$target" "$fuzz_dir/artifacts"
        "$fuzz_dir/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$fuzz_dir/artifacts/$target-" \
            "$fuzz_dir/corpus/$target" "fuzz/$seeds" || status=1
    done
    return $status
}

rtsan_job() {
    stage "RealtimeSanitizer: build"
    CC=clang-22 CXX=clang++-22 cmake -S . -B "$rtsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$rtsan_dir" -j "$jobs" --target rtsan_block_driver rtsan_live_engine_driver || return 1
    stage "RealtimeSanitizer: blocks"
    ctest --test-dir "$rtsan_dir" --output-on-failure -L rtsan
}

tsan_job() {
    stage "ThreadSanitizer: build"
    cmake -S . -B "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPULSOR_SANITIZE=thread &&
    cmake --build "$tsan_dir" -j "$jobs" --target test_plugins_fft test_end_to_end test_adapter_threads || return 1
    stage "ThreadSanitizer: thread tests"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/.ci/tsan.supp" \
        ctest --test-dir "$tsan_dir" --output-on-failure --no-tests=error -j 2 --timeout 600 \
        -R '^(TransformThreads|Threads|AdapterThreads)\.'
}

asan_job || failed+=("ASan+UBSan")
fuzz_job || failed+=("fuzzing")
rtsan_job || failed+=("RealtimeSanitizer")
tsan_job || failed+=("ThreadSanitizer")
stage "done"
if [ ${#failed[@]} -gt 0 ]; then
    echo "robustness: failed: ${failed[*]}" >&2
    exit 1
fi
