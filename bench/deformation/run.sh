#!/usr/bin/env bash
# The deformation steps of this build beside another build's, turn by turn on
# the same machine:
#   bench/deformation/run.sh [--before OTHER_BUILD] [--rounds N]
#   bench/deformation/run.sh --callgrind [--before OTHER_BUILD] [--cloth N]
# OTHER_BUILD is another tree's build directory (its bench/deformation program
# built from this source). The first form prints each figure's median over
# the rounds of CPU time of the whole process (which other processes sharing
# the machine disturb less than wall time); the second, each step's
# instruction count under valgrind's callgrind (lavapipe on one thread, a
# cloth of --cloth vertices a side, 64 by default), which they do not
# disturb at all. With --before, the other build's figures and the ratio
# (this / other; above 1 is slower).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PROGRAM=bench/deformation/kiv_bench_deformation
NEW="$ROOT/build/main/$PROGRAM"
OLD=""
ROUNDS=5
CALLGRIND=0
CLOTH=64
while [ $# -gt 0 ]; do
    case "$1" in
        --before) OLD="$2/$PROGRAM"; shift 2 ;;
        --rounds) ROUNDS="$2"; shift 2 ;;
        --callgrind) CALLGRIND=1; shift ;;
        --cloth) CLOTH="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

if [ "$CALLGRIND" = 1 ]; then
    # One JSON line per build: each figure's instructions (millions), from the
    # dump the program asks callgrind for after it.
    for build in new old; do
        program="$NEW"; [ "$build" = old ] && program="$OLD"
        [ -n "$program" ] || continue
        rm -f "$OUT"/cg*
        LP_NUM_THREADS=0 valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$OUT/cg" \
            "$program" --cloth "$CLOTH" --repeats 3 > "$OUT/log" 2>&1
        python3 - "$OUT" >> "$OUT/$build" <<'PY'
import glob, json, sys
figures = {}
for path in glob.glob(sys.argv[1] + "/cg.*"):
    label, total = None, 0
    for line in open(path):
        if line.startswith("desc: Trigger: Client Request: "):
            label = line.split("Client Request: ", 1)[1].strip()
        elif line.startswith("totals:"):
            total = int(line.split()[1])
    if label:
        figures[label + " (Mi)"] = total / 1e6
print(json.dumps(dict(sorted(figures.items()))))
PY
    done
else
    for round in $(seq "$ROUNDS"); do
        "$NEW" | tail -n 1 >> "$OUT/new"
        if [ -n "$OLD" ]; then "$OLD" | tail -n 1 >> "$OUT/old"; fi
    done
fi
python3 - "$OUT/new" "${OLD:+$OUT/old}" <<'PY'
import json, statistics, sys
def medians(path):
    runs = [json.loads(line) for line in open(path)]
    return {k: statistics.median(r[k] for r in runs) for k in runs[0]}
new = medians(sys.argv[1])
old = medians(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
print(f"{'figure':<62}{'this':>10}" + (f"{'other':>10}{'ratio':>8}" if old else ""))
for k, v in new.items():
    line = f"{k:<62}{v:>10.3f}"
    if old and k in old:
        line += f"{old[k]:>10.3f}{v / old[k]:>8.3f}"
    print(line)
PY
