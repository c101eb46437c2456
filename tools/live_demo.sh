#!/usr/bin/env bash
# pulsor live on the demo track, without a sound card: starts a private JACK
# server on the dummy driver, plays the synthesised demo track into pulsor
# live's input and prints the beats it finds. Build first (./tools/test.sh or
# cmake --build build). Ends by itself after the track (about 20 s).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PULSOR_BUILD_DIR:-build}
pulsor="$build/bin/pulsor"
player="$build/tests/live/pulsor_jack_play"
for f in "$pulsor" "$player"; do
  [ -x "$f" ] || { echo "live_demo: $f is missing; build with JACK and liblo first" >&2; exit 1; }
done
command -v jackd >/dev/null || { echo "live_demo: jackd is missing (Debian package jackd2)" >&2; exit 1; }
server="pulsor_demo_$$"
work=$(mktemp -d)
jack_pid="" live_pid=""
cleanup() {
  [ -n "$live_pid" ] && kill "$live_pid" 2>/dev/null || true
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$pulsor" demo --quiet --write "$work/demo.wav" >/dev/null
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$server" -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
export JACK_DEFAULT_SERVER="$server"
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
"$pulsor" live --log "$work/live.csv" &
live_pid=$!
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^pulsor:in$' && break; sleep 0.1; done
"$player" "$server" "$work/demo.wav" pulsor:in
sleep 1
kill -INT "$live_pid"
wait "$live_pid" || true
live_pid=""
