"""Cost of one call into the engine through the Python modules, beside Python
calls of C functions measured in the same run.

The engine call is a started KivRenderer's `update()` with nothing to update:
what every call of the modules pays on its way into the engine and back
(standard output written out first, the interpreter lock released and taken
again, the renderer's thread and fork checks). Beside it, in the same process:
a C method that does nothing (`bytearray().clear()`), the Python floor of any
call, and `sys.stdout.flush()` with nothing to write, the first thing an engine
call does. Every figure is the best round of `--rounds` rounds of `--calls`
calls, in a process of its own pinned to one core, with standard output a pipe
(as in a program piped into another, or a job's log collector); `--processes`
processes per set of modules, one set after the other in turn.

Usage (bench/calls/run.sh builds the modules and runs this under 3.12 and 3.11):
    PYTHONPATH=build/main/python .venv/py312/bin/python bench/calls/bench_calls.py \
        [--before-modules OTHER_BUILD/python] [--rounds 5] [--calls 200000] [--processes 3]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

FIGURES = ("no-op C call", "stdout.flush()", "update()")


def best_per_call(function, calls, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def child(calls, rounds):
    """Runs in a process of its own, standard output a pipe to the parent."""
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    import kiv_py_renderer as kr

    params = kr.BridgeStartupParams()
    params.maxViewportWidth = params.maxViewportHeight = 16
    params.renderMode = kr.ERenderMode.Forward
    renderer = kr.KivRenderer()
    renderer.startup(params)
    if not renderer.update():
        raise SystemExit("update() of a started renderer returned False")
    figures = {
        "no-op C call": best_per_call(bytearray().clear, calls, rounds),
        "stdout.flush()": best_per_call(sys.stdout.flush, calls, rounds),
        "update()": best_per_call(renderer.update, calls, rounds),
    }
    renderer.shutdown()
    # The result is the last line: the engine's own lines come before it.
    print(json.dumps({"figures": figures, "module": kr.__file__}))


def measure(modules, calls, rounds):
    env = dict(os.environ, PYTHONPATH=modules)
    env.pop("PYTHONUNBUFFERED", None)
    result = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "--calls", str(calls),
                             "--rounds", str(rounds)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, check=False)
    lines = result.stdout.strip().splitlines()
    if result.returncode != 0 or not lines:
        raise SystemExit("the measuring process for %s failed (status %d):\n%s%s" %
                         (modules, result.returncode, result.stdout, result.stderr))
    reply = json.loads(lines[-1])
    if os.path.dirname(os.path.realpath(reply["module"])) != os.path.realpath(modules):
        raise SystemExit("%s was imported instead of the modules in %s" % (reply["module"], modules))
    return reply["figures"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before-modules", help="another build's module directory (an earlier engine), measured "
                        "in turn with this one")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=200000)
    parser.add_argument("--processes", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.calls, args.rounds)
        return

    now = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
    if not now:
        raise SystemExit("PYTHONPATH names no module directory (build/main/python or build/py311/python)")
    sets = [("now", now)] + ([("before", args.before_modules)] if args.before_modules else [])
    runs = {name: [] for name, _ in sets}
    for _ in range(args.processes):
        for name, modules in sets:
            runs[name].append(measure(modules, args.calls, args.rounds))

    print("Cost of one call in ns, Python %s: best of %d rounds of %d calls in each of %d processes, "
          "one core each, standard output a pipe" % (sys.version.split()[0], args.rounds, args.calls,
                                                      args.processes))
    for name, modules in sets:
        print("%s (%s):" % (name, modules))
        for figure in FIGURES:
            values = [run[figure] * 1e9 for run in runs[name]]
            print("  %-16s %s   median %.0f" % (figure, "  ".join("%6.0f" % v for v in values),
                                                statistics.median(values)))
        update = statistics.median(run["update()"] for run in runs[name])
        floor = statistics.median(run["no-op C call"] for run in runs[name])
        print("  update() over the no-op C call: %.1f" % (update / floor))
    if args.before_modules:
        now_update = statistics.median(run["update()"] for run in runs["now"])
        before_update = statistics.median(run["update()"] for run in runs["before"])
        print("update(), now over before (medians): %.3f" % (now_update / before_update))


if __name__ == "__main__":
    main()
