"""Writes the typing stub of one of the project's extension modules with
nanobind's stub generator. Usage:

    kiv_stubgen.py <module directory> <module> <stub file> [<module imported first> ...]

The signatures of a module can name the classes of another (the renderer's
trace_ray takes the SDK's float3); the binding library names such a class by
its Python name only once the module that registers it has been imported, so
those modules are imported first, from the same directory.

Two things the generator writes in a form type checkers refuse are written
through a pattern file instead:
- an enumeration member exported as a module attribute is declared as that
  member (`Opacity: EMaterialProperty = EMaterialProperty.Opacity`), not as the
  number a flag member reads as;
- a flag enumeration's __str__ and __repr__ are int's own and are left to the
  standard library's stubs, instead of an alias to a method declared after it."""

import enum
import importlib
import os
import re
import sys
import tempfile


def pattern_entries(module):
    entries = []
    prefix = re.escape(module.__name__)
    for name, value in vars(module).items():
        if isinstance(value, enum.Enum) and not name.startswith("_"):
            cls = type(value).__name__
            entries.append(f"^{prefix}\\.{re.escape(name)}$:\n    {name}: {cls} = {cls}.{value.name}\n")
        elif isinstance(value, type) and issubclass(value, enum.Flag):
            for method in ("__str__", "__repr__"):
                if method in vars(value):
                    entries.append(f"^{prefix}\\.{re.escape(name)}\\.{method}$:\n\n")
    return "".join(entries)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    directory, name, stub, *first = sys.argv[1:]
    sys.path.insert(0, directory)
    for other in first:
        importlib.import_module(other)
    module = importlib.import_module(name)
    from nanobind.stubgen import main as stubgen

    with tempfile.TemporaryDirectory() as scratch:
        patterns = os.path.join(scratch, "patterns.txt")
        with open(patterns, "w", encoding="utf-8") as f:
            f.write(pattern_entries(module))
        stubgen(["-q", "-p", patterns, "-m", name, "-o", stub])


if __name__ == "__main__":
    main()
