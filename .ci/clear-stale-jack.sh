#!/usr/bin/env bash
# JACK keeps a registry of its servers in /dev/shm with eight slots, and a
# server that dies without unregistering (killed during a test run, or with
# its test) keeps its slot until a server of the same name starts again. The
# JACK tests start servers under fresh names, so on a machine that has run
# them many times the slots can all be held by dead servers and every new
# server fails with "Too many servers already active". When no JACK server is
# running the registry holds nothing live: remove it, and the semaphores of
# dead clients, so that JACK starts from a clean state.
set -euo pipefail
shopt -s nullglob
for comm in /proc/[0-9]*/comm; do
    name=$(cat "$comm" 2>/dev/null || true)
    if [ "$name" = jackd ] || [ "$name" = jackdmp ]; then
        echo "clear-stale-jack: a JACK server is running; its registry is left alone"
        exit 0
    fi
done
stale=(/dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack-[0-9]*)
if [ ${#stale[@]} -gt 0 ]; then
    rm -f -- "${stale[@]}"
    echo "clear-stale-jack: removed ${#stale[@]} files of dead JACK servers and clients"
fi
