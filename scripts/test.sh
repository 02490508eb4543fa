#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test:
#   C++ tests (warnings as errors), Python tests on 3.12 and 3.11, a pip install
#   into a fresh environment with the examples run on it, the C++ tests again under
#   AddressSanitizer and UBSan, and each fuzz target for a bounded time.
# Exits non-zero on the first failure.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
FUZZ_SECONDS="${KIV_FUZZ_SECONDS:-30}"
step() { printf '\n[test] == %s ==\n' "$*"; }

step "setup"
"$ROOT/scripts/setup.sh"

# Lavapipe and the validation layer want a runtime directory; a bare container has none.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"

step "build (warnings as errors)"
"$ROOT/scripts/build.sh" main

step "C++ tests"
ctest --test-dir "$ROOT/build/main" --output-on-failure -j "$JOBS" --timeout 900

run_pytest() {
    local venv="$1" pydir="$2"
    if [ -d "$ROOT/tests/python" ]; then
        step "Python tests with $("$venv/bin/python" --version)"
        PYTHONPATH="$pydir" "$venv/bin/python" -m pytest -q "$ROOT/tests/python"
    fi
}
. "$ROOT/scripts/pythons.sh"
MAIN_VENV="$(kiv_main_venv "$ROOT")"
run_pytest "$MAIN_VENV" "$ROOT/build/main/python"
if [ "$MAIN_VENV" = "$ROOT/.venv/py312" ] && [ -x "$ROOT/.venv/py311/bin/python" ]; then
    step "build Python modules for 3.11"
    "$ROOT/scripts/build.sh" py311
    run_pytest "$ROOT/.venv/py311" "$ROOT/build/py311/python"
fi

step "pip install into a fresh environment, and the examples with the installed modules"
"$ROOT/scripts/pip_check.sh"

step "build and C++ tests under AddressSanitizer and UBSan"
"$ROOT/scripts/build.sh" asan
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$JOBS" --timeout 1800

if [ -f "$ROOT/tests/fuzz/CMakeLists.txt" ]; then
    step "fuzz targets (${FUZZ_SECONDS}s each)"
    "$ROOT/scripts/build.sh" fuzz
    "$ROOT/scripts/fuzz.sh" "$FUZZ_SECONDS"
fi

step "all tests passed"
