#!/usr/bin/env python3
"""Checks that a process holds one copy of the platform layer.

    check_one_platform.py LIBPLATFORM FILE...

Every FILE (a library or a program) must load LIBPLATFORM and define none of
the functions and data that LIBPLATFORM exports: a copy of its own would
hold a second message handler, system personality and hardware.  No FILE
exports the old hardware entries (WcHardware..., WcSimulatorReload) either.
Answers 1, listing what it found, when a file breaks the rule.
"""
import os
import subprocess
import sys

OLD_ENTRIES = ("WcHardware", "WcSimulator")


def symbols(path, dynamic):
    """(kind, name) of the symbols a file defines."""
    args = ["nm", "--defined-only"] + (["-D"] if dynamic else []) + [path]
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0 and "no symbols" not in out.stderr:
        raise SystemExit(f"{path}: nm failed: {out.stderr.strip()}")
    found = []
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            found.append((parts[1], parts[2]))
    return found


def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True)
    return [line.split("[", 1)[1].rstrip("]") for line in out.stdout.splitlines() if "(NEEDED)" in line]


def check(platform_lib, files):
    # Functions and data of the platform's own (not inline copies, which are weak).
    own = {name for kind, name in symbols(platform_lib, True) if kind in "TDBR"}
    if not own:
        return [f"{platform_lib}: exports nothing"]
    problems = []
    for path in files:
        name = os.path.basename(path)
        if not os.path.isfile(path):
            problems.append(f"{path}: not built")
            continue
        if os.path.basename(platform_lib) not in needed(path):
            problems.append(f"{name}: does not load {os.path.basename(platform_lib)}")
        copies = sorted({n for kind, n in symbols(path, False) if kind not in "UuWwVv" and n in own})
        if copies:
            problems.append(f"{name}: defines {len(copies)} platform symbols, e.g. {copies[0]}")
        old = sorted({n for _, n in symbols(path, True) if n.startswith(OLD_ENTRIES)})
        if old:
            problems.append(f"{name}: exports {', '.join(old)}")
    return problems


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(argv[1], argv[2:])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
