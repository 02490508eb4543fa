#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh <kind>
#   main    warnings as errors, C++ tests, benchmarks, Python modules for the
#           newest supported interpreter (3.12, else 3.11)       -> build/main
#   py311   the Python modules only, for Python 3.11              -> build/py311
#   asan    C++ tests under AddressSanitizer and UBSan            -> build/asan
#   fuzz    libFuzzer targets, built with clang                   -> build/fuzz
# KIV_JOBS sets the number of parallel compile jobs (default: every core).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KIND="${1:-main}"
JOBS="${KIV_JOBS:-$(nproc)}"

. "$ROOT/scripts/pythons.sh"
main_python() { echo "$(kiv_main_venv "$ROOT")/bin/python"; }

case "$KIND" in
    main)
        ARGS=(-DKIV_WERROR=ON -DPython_EXECUTABLE="$(main_python)") ;;
    py311)
        ARGS=(-DKIV_WERROR=ON -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_CXX_ONLY_TOOLS=OFF
              -DPython_EXECUTABLE="$ROOT/.venv/py311/bin/python") ;;
    asan)
        ARGS=(-DKIV_WERROR=ON -DKIV_SANITIZE=ON -DKIV_BUILD_PYTHON=OFF -DKIV_BUILD_BENCH=OFF
              -DCMAKE_BUILD_TYPE=Debug) ;;
    fuzz)
        ARGS=(-DKIV_FUZZ=ON -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_PYTHON=OFF -DKIV_BUILD_CXX_ONLY_TOOLS=OFF
              -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    *) echo "unknown build kind: $KIND" >&2; exit 2 ;;
esac

BUILD="$ROOT/build/$KIND"
echo "[build] $KIND -> $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja "${ARGS[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
