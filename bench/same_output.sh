#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whether two builds of the pulsor command give the same bytes: both are run
# on the same files in every output format, in both modes, with the tempo
# curve, the SVG plot, every event, the tempo command, standard input and a
# click track, and their outputs are compared file by file. For a change
# meant to alter speed only.
#   bench/same_output.sh OLD_PULSOR NEW_PULSOR FILE...
# Prints the outputs that differ; exit status 0 when none does, 1 otherwise.
# PULSOR_SAME_JOBS sets the files analysed at once (default 4).
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 OLD_PULSOR NEW_PULSOR FILE..." >&2
    exit 2
fi
old=$1 new=$2
shift 2
jobs=${PULSOR_SAME_JOBS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

outputs() {  # outputs PULSOR DIR FILE...: every output of PULSOR on the files, under DIR
    local pulsor=$1 dir=$2
    shift 2
    local mode format
    for mode in offline live; do
        local flag=()
        [ "$mode" = live ] && flag=(--live)
        for format in txt csv json labels; do
            mkdir -p "$dir/$mode-$format"
            "$pulsor" track "${flag[@]}" -q -j "$jobs" --format "$format" -o "$dir/$mode-$format/" "$@"
        done
        mkdir -p "$dir/$mode-extras"
        "$pulsor" track "${flag[@]}" -q -j "$jobs" --all-events --format json -o "$dir/$mode-extras/" \
            --tempo-curve "$dir/$mode-extras/%n.curve.csv" --plot "$dir/$mode-extras/%n.svg" "$@"
        "$pulsor" track "${flag[@]}" -q --click "$dir/$mode-extras/click.wav" -o "$dir/$mode-extras/click.txt" "$1"
        "$pulsor" track "${flag[@]}" -q - < "$1" > "$dir/$mode-extras/stdin.txt"
    done
    for format in txt csv json; do
        mkdir -p "$dir/tempo-$format"
        "$pulsor" tempo -q -j "$jobs" --format "$format" -o "$dir/tempo-$format/" "$@"
    done
}

outputs "$old" "$work/old" "$@"
outputs "$new" "$work/new" "$@"
count=$(find "$work/old" -type f | wc -l)
if diff -rq "$work/old" "$work/new"; then
    echo "same output: $count files, $# inputs"
else
    echo "the outputs differ (above), of $count files" >&2
    exit 1
fi
