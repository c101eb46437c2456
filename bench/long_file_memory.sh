#!/usr/bin/env bash
# Peak resident memory and run time of `pulsor track` on a two-hour file
# against a one-minute one: the tool streams its input, so the two peaks
# should be about the same. The files are generated with sox in a temporary
# folder and removed afterwards (the two-hour one is 1.3 GB).
#   bench/long_file_memory.sh [path/to/pulsor]
set -euo pipefail
pulsor=${1:-build/bin/pulsor}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Stereo CD audio: a pink-noise burst every half second (120 BPM).
make_track() {  # seconds, path
    sox -n -r 44100 -c 2 -b 16 "$2" synth 0.5 pinknoise fade 0 0.5 0.45 repeat $(( $1 * 2 - 1 ))
}
for seconds in 60 7200; do
    make_track "$seconds" "$work/track.wav"
    size=$(du -h "$work/track.wav" | cut -f1)
    /usr/bin/time -f "${seconds} s of audio (${size}): %M KB peak resident, %e s wall, exit %x" \
        "$pulsor" track "$work/track.wav" -o "$work/beats.txt" --tempo-curve "$work/curve.csv"
    echo "  $(wc -l < "$work/beats.txt") beats, $(wc -l < "$work/curve.csv") tempo-curve rows"
    rm -f "$work/track.wav"
done
