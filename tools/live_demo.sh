#!/usr/bin/env bash
# pulsor live on the demo track, without a sound card: starts a private JACK
# server on the dummy driver, plays the synthesised demo track into pulsor
# live's input and prints the beats it finds. Build first (./tools/test.sh or
# cmake --build build). Ends by itself after the track (about 20 s).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PULSOR_BUILD_DIR:-build}
source tools/live_jack.sh
for f in "$pulsor" "$player"; do
  [ -x "$f" ] || { echo "live_demo: $f is missing; build with JACK and liblo first" >&2; exit 1; }
done
command -v jackd >/dev/null || { echo "live_demo: jackd is missing (Debian package jackd2)" >&2; exit 1; }
"$pulsor" demo --quiet --write "$work/demo.wav" >/dev/null
start_dummy_server pulsor_demo 44100 256
"$pulsor" live --log "$work/live.csv" &
live_pid=$!
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^pulsor:in$' && break; sleep 0.1; done
"$player" "$server" "$work/demo.wav" pulsor:in
sleep 1
stop_processes
