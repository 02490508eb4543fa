#!/usr/bin/env bash
# Builds what the frame benchmark needs (the native program in build/main, the
# Python modules for 3.11, which has torch, in build/py311) and runs it.
# Arguments go to bench_frame.py (--images DIR, --quick).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
JOBS="${KIV_BUILD_JOBS:-$(nproc)}"
. "$ROOT/scripts/pythons.sh"
if [ ! -f "$ROOT/build/main/build.ninja" ]; then
    cmake -S "$ROOT" -B "$ROOT/build/main" -G Ninja -DKIV_WERROR=ON \
        -DPython_EXECUTABLE="$(kiv_main_venv "$ROOT")/bin/python" >/dev/null
fi
cmake --build "$ROOT/build/main" -j "$JOBS" --target kiv_bench_frame
if [ ! -f "$ROOT/build/py311/build.ninja" ]; then
    cmake -S "$ROOT" -B "$ROOT/build/py311" -G Ninja -DKIV_WERROR=ON -DKIV_BUILD_TESTS=OFF \
        -DKIV_BUILD_CXX_ONLY_TOOLS=OFF -DPython_EXECUTABLE="$ROOT/.venv/py311/bin/python" >/dev/null
fi
cmake --build "$ROOT/build/py311" -j "$JOBS"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
PYTHONPATH="$ROOT/build/py311/python" "$ROOT/.venv/py311/bin/python" "$ROOT/bench/frame/bench_frame.py" \
    --native "$ROOT/build/main/bench/frame/kiv_bench_frame" "$@"
