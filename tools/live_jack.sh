# Sourced by the pulsor live scripts (tools/live_demo.sh, tools/live_latency.sh):
# a work directory and the cleanup of the processes they start, and a private
# JACK server on the dummy driver. Expects $build set.
pulsor="$build/bin/pulsor"
player="$build/tests/live/pulsor_jack_play"
work=$(mktemp -d)
jack_pid="" live_pid=""
cleanup() {
  [ -n "$live_pid" ] && kill "$live_pid" 2>/dev/null || true
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_dummy_server STEM RATE PERIOD: starts jackd on the dummy driver under
# a private name (exported as JACK_DEFAULT_SERVER, pid in jack_pid). JACK has
# few server slots per machine: while none is free, it tries again.
start_dummy_server() {
  local attempt
  for attempt in $(seq 30); do
    server="$1_$$_$attempt"
    JACK_NO_AUDIO_RESERVATION=1 jackd -n "$server" -d dummy -r "$2" -p "$3" >"$work/jackd.log" 2>&1 &
    jack_pid=$!
    export JACK_DEFAULT_SERVER="$server"
    for _ in $(seq 100); do
      kill -0 "$jack_pid" 2>/dev/null || break
      jack_lsp >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
    jack_pid=""
    sleep 2
  done
  echo "jackd does not start: $(head -1 "$work/jackd.log")" >&2
  return 1
}

# stop_processes: ends pulsor live (SIGINT) and the server.
stop_processes() {
  if [ -n "$live_pid" ]; then kill -INT "$live_pid"; wait "$live_pid" || true; live_pid=""; fi
  if [ -n "$jack_pid" ]; then kill "$jack_pid"; wait "$jack_pid" 2>/dev/null || true; jack_pid=""; fi
}
