#!/usr/bin/env python3
"""Prints an apt source entry for another suite of the system's Debian archive,
copied from the system's own entry for <codename> (same mirror, components and
key), so that no host name is written into the repository.

Usage: derive_apt_source.py <codename> <suite>
  bookworm bookworm-backports   the backports of the installed release
  bookworm trixie               the next release (read by a private apt only)"""
import glob
import sys


def deb822_entries(text):
    entry = {}
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if entry:
                yield entry
            entry = {}
            continue
        if line[0] in " \t":
            continue
        key, _, value = line.partition(":")
        entry[key.strip()] = value.strip()


def one_line_entries(text):
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if len(words) < 4 or words[0] != "deb":
            continue
        options = ""
        if words[1].startswith("["):
            end = next(i for i, w in enumerate(words) if w.endswith("]"))
            options = " ".join(words[1:end + 1])
            words = [words[0]] + words[end + 1:]
        signed_by = ""
        for opt in options.strip("[]").split():
            if opt.startswith("signed-by="):
                signed_by = opt.split("=", 1)[1]
        yield {"Types": "deb", "URIs": words[1], "Suites": words[2],
               "Components": " ".join(words[3:]), "Signed-By": signed_by}


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: derive_apt_source.py <codename> <suite>\n")
        return 2
    codename, suite = sys.argv[1], sys.argv[2]
    entries = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        entries += list(deb822_entries(open(path).read()))
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            entries += list(one_line_entries(open(path).read()))
        except FileNotFoundError:
            pass
    for e in entries:
        if "deb" in e.get("Types", "").split() and codename in e.get("Suites", "").split() \
                and e.get("Enabled", "yes") != "no":
            print("Types: deb")
            print("URIs: " + e["URIs"])
            print("Suites: " + suite)
            print("Components: " + e.get("Components", "main"))
            if e.get("Signed-By"):
                print("Signed-By: " + e["Signed-By"])
            return 0
    sys.stderr.write("no Debian source entry for %s found\n" % codename)
    return 1


if __name__ == "__main__":
    sys.exit(main())
