#!/usr/bin/env bash
# Installs the Debian packages that building and running the modules need on a
# Debian 12 or 13 machine: the compiler, CMake and Ninja, the Vulkan loader and
# headers, the shader compiler, the libraries the engine links, Python's headers
# and venv, and Mesa's lavapipe 25 or newer (from bookworm-backports on Debian 12,
# added from the system's own Debian source entry). With --dev it adds what the
# tests, the sanitizer and fuzz builds and the demo need as well.
# Runs apt through sudo when not run as root. Safe to run again: packages already
# installed are left alone.
#
# Usage: scripts/system_packages.sh [--dev]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '[setup] %s\n' "$*"; }

DEV=0
case "${1:-}" in
    "") ;;
    --dev) DEV=1 ;;
    *) echo "usage: scripts/system_packages.sh [--dev]" >&2; exit 2 ;;
esac

# Packages are installed as root: directly, through sudo, or not at all (a check
# that finds everything present needs neither).
need_root() {
    say "error: installing packages needs root: run this script as root, or install sudo" >&2
    exit 1
}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else SUDO="need_root"; fi
fi

. /etc/os-release
CODENAME="${VERSION_CODENAME:-}"
say "system: ${PRETTY_NAME:-unknown} (${CODENAME:-no codename})"

# Building and running the modules (what pip install needs).
PACKAGES=(
    build-essential g++ cmake ninja-build
    libvulkan-dev glslc libspirv-cross-c-shared-dev
    libglfw3-dev libimgui-dev rapidjson-dev libtinygltf-dev libtinyobjloader-dev
    librapidxml-dev libstb-dev libtinyexr-dev zlib1g-dev
    python3-dev python3-venv
)
# The tests, the sanitizer and fuzz builds, the demo and the tools around them.
DEV_PACKAGES=(
    ccache pkg-config git
    vulkan-tools spirv-tools spirv-cross vulkan-validationlayers
    libgtest-dev libgmock-dev
    clang libclang-rt-dev libomp-dev
    xvfb xauth
)
if [ "$DEV" -eq 1 ]; then PACKAGES+=("${DEV_PACKAGES[@]}"); fi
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
