#!/usr/bin/env bash
# Measures pulsor live's timing at JACK buffers of 64, 256 and 1024 frames on
# private dummy servers (44.1 kHz): JACK's reported capture latency of the
# input's connection and playback latency of the outputs (jack_lsp -l), and
# the DSP load of one instance while the demo track plays (the callback's
# share of the cycle from pulsor live's summary); then the engine's own
# figures without JACK (bench live_latency: the pulse against click onsets,
# the prediction's horizon, the clock's jitter). Build with
# -DPULSOR_BUILD_BENCH=ON first. Not a test: the numbers depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PULSOR_BUILD_DIR:-build}
source tools/live_jack.sh
bench="$build/bench/live_latency"
for f in "$pulsor" "$player" "$bench"; do
  [ -x "$f" ] || { echo "live_latency: $f is missing; build with JACK, liblo and PULSOR_BUILD_BENCH=ON" >&2; exit 1; }
done
"$pulsor" demo --quiet --write "$work/demo.wav" >/dev/null
# jack_lsp -l prints "port <dir> latency = [ MIN MAX ] frames".
latency() { jack_lsp -s "$server" -l "$1" | awk -v want="$2" '$0 ~ want { gsub(/[\[\]]/, ""); print $(NF-2) "-" $(NF-1); exit }'; }
echo "JACK latencies in frames (min-max); the pulse port is connected to system:playback_1"
printf '%6s | %-22s | %-22s | %-22s | %s\n' buffer "capture latency, in" "playback latency, pulse" "playback latency, midi" "callback share of the cycle"
for period in 64 256 1024; do
  start_dummy_server "pulsor_latency_$period" 44100 "$period"
  "$pulsor" live --quiet --connect system:capture_1 2>"$work/live.err" &
  live_pid=$!
  for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^pulsor:midi$' && break; sleep 0.1; done
  jack_connect pulsor:pulse system:playback_1
  "$player" "$server" "$work/demo.wav" pulsor:in >/dev/null
  cap=$(latency pulsor:in "capture latency")
  play=$(latency pulsor:pulse "playback latency")
  midi=$(latency pulsor:midi "playback latency")
  stop_processes
  load=$(grep -o 'callback [^;]*$' "$work/live.err" | tail -1)
  xruns=$(grep -o '[0-9]* xruns' "$work/live.err" | tail -1)
  printf '%6s | %-22s | %-22s | %-22s | %s (%s)\n' "$period" "$cap" "$play" "$midi" "${load:-?}" "${xruns:-?}"
done
echo
"$bench"
