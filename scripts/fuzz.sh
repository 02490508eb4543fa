#!/usr/bin/env bash
# Runs every fuzz target built in build/fuzz (scripts/build.sh fuzz) for the given
# number of seconds each, on a fresh copy of its seed corpus, as many at once as
# there are cores (KIV_FUZZ_JOBS sets another number): each target still fuzzes
# for its full time, on a core of its own. Reports in the list's order. Exits
# non-zero when any target finds a crash, a leak, a timeout, a sanitizer report,
# or an input that takes more than 1 GiB in one allocation (none of the few
# kilobytes a fuzzer writes describes that much; a file that declares more than
# it holds does) or more than 4 GiB of resident memory.
# Usage: scripts/fuzz.sh <seconds>
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:?usage: scripts/fuzz.sh <seconds>}"
JOBS="${KIV_FUZZ_JOBS:-$(nproc)}"
LIST="$ROOT/build/fuzz/fuzz_targets.txt"
WORK="$ROOT/tests/fuzz/corpus-work"

if [ ! -f "$LIST" ]; then
    echo "[fuzz] no fuzz targets in build/fuzz: run scripts/build.sh fuzz first" >&2
    exit 2
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Fuzzes one target; its verdict goes to <name>.verdict (ok, or what failed) and
# what the run printed to <name>.log.
fuzz_target() {
    local name="$1" exe="$2" seeds="$3" dict="$4"
    local corpus="$WORK/$name" log="$WORK/$name.log" verdict="$WORK/$name.verdict"
    if [ ! -x "$exe" ]; then
        echo "$exe was not built" >"$verdict"
        return
    fi
    rm -rf "$corpus" "$WORK/$name-"*
    mkdir -p "$corpus"
    cp -R "$seeds/." "$corpus/"
    local args=(-max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=1024 -print_final_stats=1
                -artifact_prefix="$WORK/$name-")
    if [ -n "$dict" ] && [ -f "$dict" ]; then args+=(-dict="$dict"); fi
    if ! "$exe" "${args[@]}" "$corpus" >"$log" 2>&1; then
        echo "failed" >"$verdict"
    # A sanitizer that reported without stopping the run still fails it.
    elif grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:" "$log"; then
        echo "reported" >"$verdict"
    else
        echo "ok" >"$verdict"
    fi
}

mkdir -p "$WORK"
names=()
running=0
while read -r name exe seeds dict; do
    [ -n "${name:-}" ] || continue
    names+=("$name")
    rm -f "$WORK/$name.verdict"
    if [ "$running" -ge "$JOBS" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    echo "[fuzz] $name for ${SECONDS_EACH}s"
    fuzz_target "$name" "$exe" "$seeds" "${dict:-}" &
    running=$((running + 1))
done <"$LIST"
wait

if [ "${#names[@]}" -eq 0 ]; then
    echo "[fuzz] fuzz_targets.txt lists no target" >&2
    exit 2
fi

failed=0
for name in "${names[@]}"; do
    log="$WORK/$name.log"
    verdict="$(cat "$WORK/$name.verdict" 2>/dev/null || echo "no verdict")"
    case "$verdict" in
        ok)
            grep -E "^stat::number_of_executed_units|^Done " "$log" | sed "s/^/[fuzz] $name: /" || true ;;
        failed)
            echo "[fuzz] $name FAILED; last lines of $log:" >&2
            tail -n 60 "$log" >&2
            failed=1 ;;
        reported)
            echo "[fuzz] $name reported a problem; see $log" >&2
            grep -nE "ERROR:|runtime error:" "$log" | head -n 20 >&2
            failed=1 ;;
        *)
            echo "[fuzz] $name: $verdict" >&2
            failed=1 ;;
    esac
done
exit "$failed"
