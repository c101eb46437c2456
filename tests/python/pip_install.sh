#!/usr/bin/env bash
# Installs the package from the source tree as docs/python.md says (pip,
# no build isolation, no package index) into a fresh virtual environment
# that sees the system's numpy, then tracks a second of clicks with it.
# Usage: pip_install.sh PYTHON SOURCE_DIR WORK_DIR
set -euo pipefail
python=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/env"
PULSOR_PIP_BUILD_DIR="$work/build" "$work/env/bin/pip" install --quiet --no-build-isolation --no-index "$source"
cd "$work"
"$work/env/bin/python" - <<'PY'
import numpy as np
import pulsor
assert pulsor.__file__.startswith(__import__("sys").prefix), pulsor.__file__
y = np.zeros(44100 * 8, np.float32)
y[::22050] = 1.0  # clicks at 120 BPM
beats = pulsor.track(y, 44100)
assert len(beats) > 5, beats
print("installed pulsor tracks", len(beats), "beats")
PY
