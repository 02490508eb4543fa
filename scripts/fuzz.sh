#!/usr/bin/env bash
# Runs every fuzz target built in build/fuzz (scripts/build.sh fuzz) for the given
# number of seconds each, on a fresh copy of its seed corpus. Exits non-zero when
# any target finds a crash, a leak, a timeout or a sanitizer report.
# Usage: scripts/fuzz.sh <seconds>
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:?usage: scripts/fuzz.sh <seconds>}"
LIST="$ROOT/build/fuzz/fuzz_targets.txt"
WORK="$ROOT/tests/fuzz/corpus-work"

if [ ! -f "$LIST" ]; then
    echo "[fuzz] no fuzz targets in build/fuzz: run scripts/build.sh fuzz first" >&2
    exit 2
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

failed=0
count=0
while read -r name exe seeds dict; do
    [ -n "${name:-}" ] || continue
    count=$((count + 1))
    if [ ! -x "$exe" ]; then
        echo "[fuzz] $name: $exe was not built" >&2
        failed=1
        continue
    fi
    corpus="$WORK/$name"
    rm -rf "$corpus" "$WORK/$name-"*
    mkdir -p "$corpus"
    cp -R "$seeds/." "$corpus/"
    args=(-max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
          -artifact_prefix="$WORK/$name-")
    if [ -n "${dict:-}" ] && [ -f "$dict" ]; then args+=(-dict="$dict"); fi
    echo "[fuzz] $name for ${SECONDS_EACH}s"
    log="$WORK/$name.log"
    if ! "$exe" "${args[@]}" "$corpus" >"$log" 2>&1; then
        echo "[fuzz] $name FAILED; last lines of $log:" >&2
        tail -n 60 "$log" >&2
        failed=1
        continue
    fi
    # A sanitizer that reported without stopping the run still fails it.
    if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:" "$log"; then
        echo "[fuzz] $name reported a problem; see $log" >&2
        grep -nE "ERROR:|runtime error:" "$log" | head -n 20 >&2
        failed=1
        continue
    fi
    grep -E "^stat::number_of_executed_units|^Done " "$log" | sed "s/^/[fuzz] $name: /" || true
done <"$LIST"

if [ "$count" -eq 0 ]; then
    echo "[fuzz] fuzz_targets.txt lists no target" >&2
    exit 2
fi
exit "$failed"
