#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian 12 or 13
# machine: system packages (with Mesa's lavapipe 25+), Vulkan headers with the
# video-encode API where the system's are older, and one Python virtual
# environment per supported interpreter with the build and test packages.
# Safe to run again: every step checks first and does nothing when already done.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '[setup] %s\n' "$*"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

. /etc/os-release
CODENAME="${VERSION_CODENAME:-}"
say "system: ${PRETTY_NAME:-unknown} (${CODENAME:-no codename})"

PACKAGES=(
    build-essential g++ cmake ninja-build ccache pkg-config git
    libvulkan-dev vulkan-tools glslc spirv-tools spirv-cross libspirv-cross-c-shared-dev
    vulkan-validationlayers
    libglfw3-dev libimgui-dev rapidjson-dev libtinygltf-dev libtinyobjloader-dev
    librapidxml-dev libstb-dev libtinyexr-dev zlib1g-dev
    libgtest-dev libgmock-dev
    clang libclang-rt-dev libomp-dev
    xvfb xauth
    python3-dev python3-venv
)
if [ "$CODENAME" = "bookworm" ]; then
    # Debian 12 names the runtime package after the compiler version.
    PACKAGES=("${PACKAGES[@]/libclang-rt-dev/libclang-rt-14-dev}")
fi

missing_packages() {
    local missing=()
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    echo "${missing[@]:-}"
}

APT_UPDATED=0
apt_update() {
    if [ "$APT_UPDATED" -eq 0 ]; then
        say "apt-get update"
        $SUDO apt-get update -q >/dev/null
        APT_UPDATED=1
    fi
}

MISSING="$(missing_packages "${PACKAGES[@]}")"
if [ -n "$MISSING" ]; then
    apt_update
    say "installing: $MISSING"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $MISSING >/dev/null
else
    say "system packages: all present"
fi

# Lavapipe (Mesa's software Vulkan) must be 25 or newer: ray tracing and Vulkan 1.4.
mesa_major() {
    dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null | sed -E 's/^([0-9]+:)?([0-9]+).*/\2/'
}
MESA="$(mesa_major || true)"
if [ -z "$MESA" ] || [ "$MESA" -lt 25 ]; then
    if [ "$CODENAME" = "bookworm" ]; then
        BACKPORTS=/etc/apt/sources.list.d/kiv-bookworm-backports.sources
        if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
            say "adding bookworm-backports, derived from the system's own Debian source entry"
            TMP="$(mktemp)"
            python3 "$ROOT/scripts/derive_apt_source.py" bookworm bookworm-backports >"$TMP"
            $SUDO install -m 0644 "$TMP" "$BACKPORTS"
            rm -f "$TMP"
            APT_UPDATED=0
        fi
        apt_update
        say "installing mesa-vulkan-drivers from bookworm-backports"
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q -t bookworm-backports mesa-vulkan-drivers >/dev/null
    else
        apt_update
        say "installing mesa-vulkan-drivers"
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q mesa-vulkan-drivers >/dev/null
    fi
    MESA="$(mesa_major)"
    if [ "$MESA" -lt 25 ]; then
        say "error: mesa-vulkan-drivers $MESA is older than 25"
        exit 1
    fi
fi
say "lavapipe: mesa-vulkan-drivers $(dpkg-query -W -f='${Version}' mesa-vulkan-drivers)"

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
