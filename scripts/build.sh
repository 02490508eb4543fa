#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh <kind>
#   main    warnings as errors, C++ tests, benchmarks, Python modules for the
#           newest supported interpreter (3.12, else 3.11)       -> build/main
#   py311   the Python modules only, for Python 3.11, linked with the engine
#           libraries and resources of build/main (built first)  -> build/py311
#   asan    C++ tests under AddressSanitizer and UBSan            -> build/asan
#   fuzz    libFuzzer targets (only they), built with clang       -> build/fuzz
# KIV_JOBS sets the number of parallel compile jobs (default: every core).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KIND="${1:-main}"
JOBS="${KIV_JOBS:-$(nproc)}"
# Also for the builds that a build starts itself (build/py311 brings build/main's
# engine up to date first).
export CMAKE_BUILD_PARALLEL_LEVEL="$JOBS"

. "$ROOT/scripts/pythons.sh"
main_python() { echo "$(kiv_main_venv "$ROOT")/bin/python"; }

# Sets ARGS (the configure arguments) and TARGETS (what to build; all when empty)
# of a kind.
settings() {
    TARGETS=()
    case "$1" in
        main)
            ARGS=(-DKIV_WERROR=ON -DPython_EXECUTABLE="$(main_python)") ;;
        engine)
            # The main tree, only its engine libraries and resources.
            settings main
            TARGETS=(--target kiv_engine) ;;
        py311)
            ARGS=(-DKIV_WERROR=ON -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_CXX_ONLY_TOOLS=OFF
                  -DPython_EXECUTABLE="$ROOT/.venv/py311/bin/python" -DKIV_ENGINE_BUILD_DIR="$ROOT/build/main") ;;
        asan)
            ARGS=(-DKIV_WERROR=ON -DKIV_SANITIZE=ON -DKIV_BUILD_PYTHON=OFF -DKIV_BUILD_BENCH=OFF
                  -DCMAKE_BUILD_TYPE=Debug) ;;
        fuzz)
            ARGS=(-DKIV_FUZZ=ON -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_PYTHON=OFF -DKIV_BUILD_CXX_ONLY_TOOLS=OFF
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo)
            TARGETS=(--target kiv_fuzz_targets) ;;
        *) echo "unknown build kind: $1" >&2; exit 2 ;;
    esac
}

build() {
    local kind="$1" tree="$2"
    settings "$kind"
    echo "[build] $kind -> $tree"
    cmake -S "$ROOT" -B "$tree" -G Ninja "${ARGS[@]}" >/dev/null
    cmake --build "$tree" -j "$JOBS" "${TARGETS[@]}"
}

case "$KIND" in
    main|py311|asan|fuzz) ;;
    *) echo "unknown build kind: $KIND" >&2; exit 2 ;;
esac
if [ "$KIND" = py311 ]; then
    # The engine the 3.11 modules link: configured and up to date in build/main
    # before build/py311 is configured against it.
    build engine "$ROOT/build/main"
fi
build "$KIND" "$ROOT/build/$KIND"
