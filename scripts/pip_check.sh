#!/usr/bin/env bash
# Installs the modules as the README tells a user to: pip install ".[torch]" from
# this tree into a fresh virtual environment (build/pip-check/env, made anew every
# run), then runs the authoring and rendering examples from a directory outside
# the tree with the installed modules, and checks what the install put in place:
# the modules, their resources and their typing stubs. PyTorch comes from the
# index pip is set up with; Python 3.11 is preferred, as the one the project's
# PyTorch is installed for (scripts/setup.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '[pip-check] %s\n' "$*"; }

. "$ROOT/scripts/pythons.sh"
PY="$(kiv_find_python 3.11)"
PY="${PY:-$(command -v python3)}"
WORK="$ROOT/build/pip-check"
rm -rf "$WORK"
mkdir -p "$WORK/run"
"$PY" -m venv "$WORK/env"

say "pip install \".[torch]\" with $("$PY" --version)"
start=$SECONDS
# pip's notes about local index mirrors that do not exist are noise here.
(cd "$ROOT" && "$WORK/env/bin/python" -m pip install -q --disable-pip-version-check ".[torch]") 2>&1 \
    | { grep -v "is ignored: it is neither a file nor a directory" || true; }
[ "${PIPESTATUS[0]}" -eq 0 ] || { say "error: pip install failed"; exit 1; }
say "installed in $((SECONDS - start)) s"

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
cd "$WORK/run"
"$WORK/env/bin/python" "$ROOT/examples/author_scene.py" scene.json
"$WORK/env/bin/python" "$ROOT/examples/render_scene.py" scene.json frame.ppm
"$WORK/env/bin/python" - <<'PY'
import os
import sysconfig

import numpy as np

import kiv_py_renderer
import kiv_py_sdk

site = sysconfig.get_paths()["platlib"]
for module in (kiv_py_sdk, kiv_py_renderer):
    # The installed modules, not the source tree's.
    assert os.path.dirname(module.__file__) == site, module.__file__
    stubs = os.path.join(site, module.__name__ + "-stubs")
    assert sorted(os.listdir(stubs)) == ["__init__.pyi", "py.typed"], stubs
assert os.path.isfile(os.path.join(site, "kiv_py_renderer_assets", "kiv_sl.slbin"))

magic, size, depth, pixels = open("frame.ppm", "rb").read().split(b"\n", 3)
width, height = map(int, size.split())
frame = np.frombuffer(pixels, np.uint8).reshape(height, width, 3)
assert (width, height) == (1280, 720), (width, height)
# The scene shows: the sky, the floor and three objects of their own colours.
assert len(np.unique(frame.reshape(-1, 3), axis=0)) > 1000
red = (frame[..., 0] > frame[..., 1].astype(int) + 60) & (frame[..., 0] > frame[..., 2].astype(int) + 60)
assert red.sum() > 1000, red.sum()
print("[pip-check] the installed modules render the authored scene")
PY
