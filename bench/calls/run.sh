#!/usr/bin/env bash
# Builds the Python modules (build/main's for its interpreter, and build/py311's
# for 3.11 where the main one is 3.12) and measures the cost of one engine call
# with each.
# Usage: bench/calls/run.sh [--before OTHER_CLONE] [bench_calls.py arguments]
#   --before OTHER_CLONE  a built clone of another commit, whose modules are
#                         measured in turn with these (its build/main/python and
#                         build/py311/python).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BEFORE=""
if [ "${1:-}" = "--before" ]; then
    BEFORE="$(cd "$2" && pwd)"
    shift 2
fi
. "$ROOT/scripts/pythons.sh"
MAIN_VENV="$(kiv_main_venv "$ROOT")"
"$ROOT/scripts/build.sh" main
SUITES=("$MAIN_VENV main")
if [ "$MAIN_VENV" = "$ROOT/.venv/py312" ] && [ -x "$ROOT/.venv/py311/bin/python" ]; then
    "$ROOT/scripts/build.sh" py311
    SUITES+=("$ROOT/.venv/py311 py311")
fi
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
for suite in "${SUITES[@]}"; do
    venv="${suite%% *}" tree="${suite#* }"
    before=()
    [ -n "$BEFORE" ] && before=(--before-modules "$BEFORE/build/$tree/python")
    PYTHONPATH="$ROOT/build/$tree/python" "$venv/bin/python" "$ROOT/bench/calls/bench_calls.py" \
        "${before[@]}" "$@"
done
