#!/usr/bin/env bash
# Builds what the frame benchmark needs (the native program in build/main, the
# Python modules for 3.11, which has torch, in build/py311, linked with
# build/main's engine) and runs it.
# Arguments go to bench_frame.py (--images DIR, --quick).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
JOBS="${KIV_BUILD_JOBS:-$(nproc)}"
# The 3.11 modules link build/main's engine, which scripts/build.sh brings up to
# date first.
KIV_JOBS="$JOBS" "$ROOT/scripts/build.sh" py311
cmake --build "$ROOT/build/main" -j "$JOBS" --target kiv_bench_frame
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
PYTHONPATH="$ROOT/build/py311/python" "$ROOT/.venv/py311/bin/python" "$ROOT/bench/frame/bench_frame.py" \
    --native "$ROOT/build/main/bench/frame/kiv_bench_frame" "$@"
