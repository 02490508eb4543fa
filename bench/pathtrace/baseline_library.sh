#!/usr/bin/env bash
# Builds the renderer's shader library as it was at another commit, for the
# path-tracing bench's baseline (KIV_BENCH_BASELINE):
#   bench/pathtrace/baseline_library.sh <commit> <output directory> [build directory]
# The shaders of <commit> are compiled as the build compiles them (glslc, the
# commit's manifest) and packed with the build's kiv_shader_packer into
# <output directory>/kiv_sl.slbin.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
COMMIT="${1:?commit}"
OUT="${2:?output directory}"
BUILD="${3:-$ROOT/build/main}"
PACKER="$(find "$BUILD" -name kiv_shader_packer -type f | head -n 1)"
[ -x "$PACKER" ] || { echo "no kiv_shader_packer under $BUILD: build it first" >&2; exit 1; }

SRC="$(mktemp -d)"
trap 'rm -rf "$SRC"' EXIT
git -C "$ROOT" archive "$COMMIT" shaders | tar -x -C "$SRC"
trim() {
    local s="$1"
    s="${s#"${s%%[![:space:]]*}"}"
    printf '%s' "${s%"${s##*[![:space:]]}"}"
}
mkdir -p "$OUT/spv"
while IFS='|' read -r slot stage source entry name defines; do
    slot="$(trim "$slot")"
    if [ -z "$slot" ] || [ "${slot:0:1}" = "#" ]; then continue; fi
    stage="$(trim "$stage")"
    source="$(trim "$source")"
    args=()
    for d in ${defines:-}; do args+=("-D$d"); done
    glslc --target-env=vulkan1.2 -fshader-stage="$stage" -I "$SRC/shaders" "${args[@]}" \
          -o "$OUT/spv/slot_$slot.spv" "$SRC/shaders/$source"
done < "$SRC/shaders/manifest.txt"
"$PACKER" "$SRC/shaders/manifest.txt" "$OUT/spv" "$OUT"
