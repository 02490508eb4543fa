# Sourced by the scripts: finds an interpreter of a given Python version.
# Looks on PATH first, then in pyenv's versions directory. Prints nothing when
# no working interpreter of that version exists.
kiv_find_python() {
    local ver="$1" cand
    local cands=()
    if command -v "python$ver" >/dev/null 2>&1; then cands+=("$(command -v "python$ver")"); fi
    local pyenv_root="${PYENV_ROOT:-$HOME/.pyenv}"
    for cand in "$pyenv_root"/versions/"$ver"*/bin/python"$ver" /usr/bin/python"$ver" /usr/local/bin/python"$ver"; do
        [ -x "$cand" ] && cands+=("$cand")
    done
    for cand in "${cands[@]}"; do
        if "$cand" -c "import sys, sysconfig; assert sys.version_info[:2] == tuple(map(int, '$ver'.split('.'))); import os; assert os.path.exists(sysconfig.get_paths()['include'] + '/Python.h')" >/dev/null 2>&1; then
            # Resolve launchers such as pyenv's shims to the interpreter itself.
            "$cand" -c "import sys; print(sys.executable)"
            return
        fi
    done
}

# The virtual environment the main build uses: 3.12 where it exists, else 3.11,
# else the system's Python 3 (see setup.sh).
kiv_main_venv() {
    local root="$1" v
    for v in py312 py311 py3; do
        if [ -x "$root/.venv/$v/bin/python" ]; then echo "$root/.venv/$v"; return; fi
    done
}
