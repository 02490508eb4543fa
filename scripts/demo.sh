#!/usr/bin/env bash
# Sets the machine up, builds the project and runs the examples: the core start-up
# and shut-down program, a scene authored in Python and saved as a scene file, that
# scene rendered by the renderer module into build/demo/frame.ppm, and a robotics
# loop driving poses and cameras from torch tensors into build/demo/robot_loop/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
"$ROOT/scripts/build.sh" main
"$ROOT/build/main/examples/kiv_hello"
. "$ROOT/scripts/pythons.sh"
PY="$(kiv_main_venv "$ROOT")/bin/python"
mkdir -p "$ROOT/build/demo"
PYTHONPATH="$ROOT/build/main/python" "$PY" "$ROOT/examples/author_scene.py" "$ROOT/build/demo/sample_scene.json"
echo "[demo] scene written to build/demo/sample_scene.json"

# Frames come back as torch tensors: render with an interpreter that has torch
# (PyTorch is installed for Python 3.11; the 3.12 environment has none).
if "$PY" -c "import torch" >/dev/null 2>&1; then
    RENDER_PY="$PY"; RENDER_PATH="$ROOT/build/main/python"
else
    "$ROOT/scripts/build.sh" py311
    RENDER_PY="$ROOT/.venv/py311/bin/python"; RENDER_PATH="$ROOT/build/py311/python"
fi
PYTHONPATH="$RENDER_PATH" "$RENDER_PY" "$ROOT/examples/render_scene.py" \
    "$ROOT/build/demo/sample_scene.json" "$ROOT/build/demo/frame.ppm"
echo "[demo] frame written to build/demo/frame.ppm"
PYTHONPATH="$RENDER_PATH" "$RENDER_PY" "$ROOT/examples/robot_loop.py" "$ROOT/build/demo/robot_loop" 48
echo "[demo] robot loop frames written to build/demo/robot_loop/"
