#!/usr/bin/env bash
# Provides Vulkan headers with the final video-encode API (VK_KHR_video_encode_queue
# and VK_KHR_video_encode_h264 in vulkan_core.h, Vulkan 1.3.274 and later) for a
# system whose own headers are older (Debian 12 ships 1.3.239).
#
# Debian 13's libvulkan-dev is fetched by a private apt (its own sources, lists and
# cache under build/vulkan-headers/apt, a source entry derived from the system's
# own Debian entry, the archive signatures checked as usual) and unpacked into
# build/vulkan-headers; nothing is installed and the system's apt state is left
# alone. CMake takes the headers from there (cmake/KivVulkanHeaders.cmake). Where
# the system headers already carry the API (Debian 13) nothing is done.
# Quick when the headers are already in place. Needs no root: the CMake configure
# runs it by itself where the system's headers are too old (a pip install too).
#
# Usage: scripts/vulkan_headers.sh [directory]   (default: build/vulkan-headers)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '[setup] %s\n' "$*"; }

DEST="${1:-$ROOT/build/vulkan-headers}"
SUITE=trixie
PACKAGE=libvulkan-dev

# True when the vulkan_core.h under the given include directory has the final
# H.264 encode API.
has_final_encode_api() {
    grep -qs '^#define VK_KHR_video_encode_h264 1' "$1/vulkan/vulkan_core.h"
}

if has_final_encode_api /usr/include; then
    say "Vulkan headers: the system's carry the video-encode API"
    exit 0
fi
if has_final_encode_api "$DEST/usr/include" && [ -f "$DEST/usr/include/vk_video/vulkan_video_codec_h264std_encode.h" ]; then
    say "Vulkan headers: $(cat "$DEST/version" 2>/dev/null || echo present) in $DEST"
    exit 0
fi

. /etc/os-release
CODENAME="${VERSION_CODENAME:-}"
if [ -z "$CODENAME" ]; then
    say "error: the system's Vulkan headers lack the video-encode API and the release has no codename"
    exit 1
fi

say "Vulkan headers: fetching $PACKAGE from $SUITE with a private apt"
APT="$DEST/apt"
rm -rf "$APT"
mkdir -p "$APT/sources.list.d" "$APT/preferences.d" "$APT/state/lists/partial" \
         "$APT/cache/archives/partial" "$APT/download"
: >"$APT/sources.list"
: >"$APT/state/status"
python3 "$ROOT/scripts/derive_apt_source.py" "$CODENAME" "$SUITE" >"$APT/sources.list.d/$SUITE.sources"

# apt drops to its own user for downloads; it needs to write the partial folders.
if id _apt >/dev/null 2>&1; then
    chown -R _apt "$APT/state/lists/partial" "$APT/cache/archives/partial" "$APT/download" 2>/dev/null || true
fi

APT_OPTS=(
    -o "Dir::Etc::SourceList=$APT/sources.list"
    -o "Dir::Etc::SourceParts=$APT/sources.list.d"
    -o "Dir::Etc::Preferences=$APT/preferences"
    -o "Dir::Etc::PreferencesParts=$APT/preferences.d"
    -o "Dir::State=$APT/state"
    -o "Dir::State::status=$APT/state/status"
    -o "Dir::Cache=$APT/cache"
    -o "Acquire::Languages=none"
    -o "Acquire::PDiffs=false"
    -o "APT::Get::List-Cleanup=false"
)
apt-get -q "${APT_OPTS[@]}" update >"$APT/update.log" 2>&1 || {
    cat "$APT/update.log" >&2
    say "error: the private apt could not read $SUITE"
    exit 1
}
# apt-get download checks the file against the signed index it came from.
(cd "$APT/download" && apt-get -q "${APT_OPTS[@]}" download "$PACKAGE" >"$APT/download.log" 2>&1) || {
    cat "$APT/download.log" >&2
    say "error: could not download $PACKAGE from $SUITE"
    exit 1
}
DEB="$(ls "$APT/download"/"$PACKAGE"_*.deb 2>/dev/null | head -n 1)"
if [ -z "$DEB" ]; then
    say "error: apt reported no $PACKAGE package"
    exit 1
fi
# The file is the package apt listed: name, architecture and the index's hash.
NAME="$(dpkg-deb -f "$DEB" Package)"
VERSION="$(dpkg-deb -f "$DEB" Version)"
ARCH="$(dpkg-deb -f "$DEB" Architecture)"
WANT_SHA="$(apt-cache "${APT_OPTS[@]}" show "$PACKAGE=$VERSION" 2>/dev/null | sed -n 's/^SHA256: //p' | head -n 1)"
HAVE_SHA="$(sha256sum "$DEB" | cut -d' ' -f1)"
if [ "$NAME" != "$PACKAGE" ] || [ "$ARCH" != "$(dpkg --print-architecture)" ] || [ -z "$WANT_SHA" ] ||
    [ "$WANT_SHA" != "$HAVE_SHA" ]; then
    say "error: $DEB is not the $PACKAGE the signed index lists"
    exit 1
fi

UNPACK="$DEST/unpack"
rm -rf "$UNPACK" "$DEST/usr"
dpkg-deb -x "$DEB" "$UNPACK"
if ! has_final_encode_api "$UNPACK/usr/include"; then
    rm -rf "$UNPACK"
    say "error: $PACKAGE $VERSION lacks the video-encode API"
    exit 1
fi
# Only the headers are used: the library itself stays the system's loader.
mkdir -p "$DEST/usr"
mv "$UNPACK/usr/include" "$DEST/usr/include"
rm -rf "$UNPACK" "$APT"
echo "$PACKAGE $VERSION" >"$DEST/version"
say "Vulkan headers: $PACKAGE $VERSION unpacked into $DEST"
