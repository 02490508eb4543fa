#!/usr/bin/env bash
# Sets the machine up, builds the project and runs the examples: the core start-up
# and shut-down program, then a scene authored in Python and saved as a scene file.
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
