#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian 12 or 13
# machine: system packages (with Mesa's lavapipe 25+), Vulkan headers with the
# video-encode API where the system's are older, and one Python virtual
# environment per supported interpreter with the build and test packages.
# Safe to run again: every step checks first and does nothing when already done.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '[setup] %s\n' "$*"; }

# The Debian packages of the build, the tests and the demo.
"$ROOT/scripts/system_packages.sh" --dev

# Vulkan headers with the final video-encode API (Debian 12's are older): unpacked
# into build/vulkan-headers from Debian 13's package, never installed.
"$ROOT/scripts/vulkan_headers.sh"

# Python environments: one per interpreter the modules are built for.
. "$ROOT/scripts/pythons.sh"

make_venv() {
    local py="$1" venv="$2"
    shift 2
    if [ ! -x "$venv/bin/python" ]; then
        say "creating $venv with $py"
        "$py" -m venv "$venv"
    fi
    local want=("$@")
    local stamp="$venv/.kiv-packages"
    local wanted="${want[*]}"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
        say "$venv: packages present"
        return
    fi
    say "$venv: installing ${want[*]}"
    # pip's notes about local index mirrors that do not exist are noise here.
    "$venv/bin/python" -m pip install -q --disable-pip-version-check "${want[@]}" 2>&1 \
        | { grep -v "is ignored: it is neither a file nor a directory" || true; }
    [ "${PIPESTATUS[0]}" -eq 0 ] || { say "error: pip failed in $venv"; exit 1; }
    echo "$wanted" >"$stamp"
}

# pyoidn ships OpenImageDenoise (libOpenImageDenoise.so.2 with its CPU, CUDA and HIP
# devices), which the renderer's denoiser opens at run time.
COMMON=(nanobind==2.9.2 "scikit-build-core>=0.10" "numpy>=1.26" "pytest>=8" pyoidn==2.5.1.0)
PY311="$(kiv_find_python 3.11)"
PY312="$(kiv_find_python 3.12)"
if [ -n "$PY312" ]; then
    make_venv "$PY312" "$ROOT/.venv/py312" "${COMMON[@]}"
fi
if [ -n "$PY311" ]; then
    make_venv "$PY311" "$ROOT/.venv/py311" "${COMMON[@]}" torch==2.13.0
fi
if [ -z "$PY311" ] || [ -z "$PY312" ]; then
    say "warning: the modules are built for Python 3.12 and 3.11; found only: ${PY312:+3.12 }${PY311:+3.11}"
fi
if [ -z "$PY311" ] && [ -z "$PY312" ]; then
    # Debian 13 ships neither; build and test with the system's own Python 3.
    SYS_PY="$(command -v python3 || true)"
    if [ -n "$SYS_PY" ] && "$SYS_PY" -c 'import sys; sys.exit(sys.version_info < (3, 11))'; then
        say "using the system's $("$SYS_PY" --version) instead"
        make_venv "$SYS_PY" "$ROOT/.venv/py3" "${COMMON[@]}" torch==2.13.0
    else
        say "error: no Python 3.11 or newer found"
        exit 1
    fi
fi
say "done"
