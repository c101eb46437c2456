#!/usr/bin/env bash
# CPU time of `pulsor track` in its offline mode (the default) against
# --live on the same file, the two run in turn five times; prints each
# mode's median user+system seconds and the ratio of the medians. The
# 200 s test file (a drum-like pattern at 120 BPM, with sox) is generated
# in a temporary folder and removed afterwards.
#   bench/offline_cost.sh [path/to/pulsor] [FILE]
set -euo pipefail
pulsor=${1:-build/bin/pulsor}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=${2:-}
if [ -z "$input" ]; then
    input=$work/track.wav
    # A low thump on every beat and a noise tick on every eighth note.
    sox -n -r 44100 -c 1 -b 16 "$work/beat.wav" synth 0.25 sine 60 fade 0 0.25 0.2 : \
        synth 0.25 whitenoise fade 0 0.25 0.24 gain -12
    sox "$work/beat.wav" "$input" repeat 399
fi
cpu() {  # the user+system seconds of one run
    /usr/bin/time -f "%U %S" "$@" -q "$input" -o "$work/out.txt" 2>&1 >/dev/null | awk '{print $1 + $2}'
}
offline=() live=()
for _ in 1 2 3 4 5; do
    offline+=("$(cpu "$pulsor" track)")
    live+=("$(cpu "$pulsor" track --live)")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
mo=$(median "${offline[@]}") ml=$(median "${live[@]}")
echo "offline: ${mo} s   live: ${ml} s   offline/live: $(awk -v a="$mo" -v b="$ml" 'BEGIN { printf "%.2f", a / b }')"
