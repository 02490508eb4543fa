#!/usr/bin/env bash
# Sets the machine up, builds the project and runs the example program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
"$ROOT/scripts/build.sh" main
"$ROOT/build/main/examples/kiv_hello"
