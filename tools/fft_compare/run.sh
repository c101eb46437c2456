#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares the transforms of this tree with those of another commit bit for
# bit (see compare.cpp). Usage: tools/fft_compare/run.sh [COMMIT] [TRIALS]
# (default: main, 300 trials per size). Exits 1 when any transform differs.
set -eu
commit=${1:-main}
trials=${2:-300}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/old" "$work/obj"
git -C "$root" archive "$commit" source/plugins/fft | tar -x -C "$work/old"
flags="-std=c++17 -O2 -ffp-contract=off -fno-fast-math"
rename="-Dpulsor=pulsor_old -DfftComplex=old_fftComplex -Drealfft=old_realfft -DfftRealfast=old_fftRealfast"
rename="$rename -DifftRealfast=old_ifftRealfast -DfftReleaseScratch=old_fftReleaseScratch"
for f in "$work"/old/source/plugins/fft/*.cpp; do
  # shellcheck disable=SC2086
  c++ $flags $rename -I"$work/old/source" -c "$f" -o "$work/obj/old_$(basename "$f").o"
done
for f in "$root"/source/plugins/fft/*.cpp; do
  # shellcheck disable=SC2086
  c++ $flags -I"$root/source" -c "$f" -o "$work/obj/new_$(basename "$f").o"
done
c++ -O2 "$root/tools/fft_compare/compare.cpp" "$work"/obj/*.o -o "$work/compare"
echo "this tree against $commit:"
"$work/compare" "$trials"
