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

. "$ROOT/scripts/pythons.sh"
MAIN_VENV="$(kiv_main_venv "$ROOT")"
# The Python suites: the main build's interpreter, and 3.11 as well where the
# main one is 3.12 (its modules built in a tree of their own).
SUITES=("$MAIN_VENV $ROOT/build/main/python")
if [ "$MAIN_VENV" = "$ROOT/.venv/py312" ] && [ -x "$ROOT/.venv/py311/bin/python" ]; then
    step "build Python modules for 3.11"
    "$ROOT/scripts/build.sh" py311
    SUITES+=("$ROOT/.venv/py311 $ROOT/build/py311/python")
fi

step "C++ tests"
ctest --test-dir "$ROOT/build/main" --output-on-failure -j "$JOBS" --timeout 900

# Each suite runs in one process on one core, so the suites run side by side,
# each into a log of its own that is printed when both are done. Each saves its
# frames in a folder of its own.
if [ -d "$ROOT/tests/python" ]; then
    step "Python tests with $(for s in "${SUITES[@]}"; do "${s%% *}/bin/python" --version; done | paste -sd, -)"
    LOGS="$ROOT/build/python-tests"
    mkdir -p "$LOGS"
    pids=()
    for suite in "${SUITES[@]}"; do
        venv="${suite%% *}" pydir="${suite#* }"
        name="$(basename "$venv")"
        PYTHONPATH="$pydir" KIV_TEST_IMAGES="$ROOT/build/test_images/python-$name" \
            "$venv/bin/python" -m pytest -q "$ROOT/tests/python" >"$LOGS/$name.log" 2>&1 &
        pids+=("$!")
    done
    failed=0
    for i in "${!SUITES[@]}"; do
        venv="${SUITES[$i]%% *}"
        status=0
        wait "${pids[$i]}" || status=$?
        printf '\n[test] -- %s (exit %d) --\n' "$("$venv/bin/python" --version)" "$status"
        cat "$LOGS/$(basename "$venv").log"
        [ "$status" -eq 0 ] || failed=1
    done
    [ "$failed" -eq 0 ] || { echo "[test] Python tests failed" >&2; exit 1; }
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
