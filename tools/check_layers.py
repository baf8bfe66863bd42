#!/usr/bin/env python3
"""Checks the engine's include layering.

A module is a .h/.cpp pair in a folder under engine/; the folder gives its
layer (FOLDER_LAYER), with no exceptions.  Module A depends on module B when
a file of A includes B's header.  Every dependency must go to the same layer
or a lower one, and the dependencies must hold no loop.  Prints each
violation as file:line and exits 1 when there is one.

Usage: check_layers.py ENGINE_DIR
       check_layers.py --readme README.md   the README's layer table is this map
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# Bottom to top.  The README's layer table shows the same map (--readme).
LAYERS = ["base", "graphics", "render", "device", "raster", "interpreter", "job"]
FOLDER_LAYER = {
    "core": "base",
    "graphics": "graphics",
    "render": "render",
    "device": "device",
    "raster": "raster",
    "graphics/interp": "interpreter",
    "core/job": "job",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+(?:/[a-z_]+)*/[A-Za-z0-9_]+)\.h"')


def layer_of(module):
    return FOLDER_LAYER.get(module.rsplit("/", 1)[0])


def scan(engine_dir):
    """Answers {module: [(dep, file, line)]} for the modules under engine_dir."""
    deps = {}
    for path, dirs, names in os.walk(engine_dir):
        dirs.sort()
        folder = os.path.relpath(path, engine_dir).replace(os.sep, "/")
        if folder == ".":
            continue
        for name in sorted(names):
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp"):
                continue
            module = folder + "/" + stem
            deps.setdefault(module, [])
            file = os.path.join(path, name)
            with open(file, encoding="utf-8") as f:
                for n, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if m and m.group(1) != module:
                        deps[module].append((m.group(1), file, n))
    return deps


def check(engine_dir):
    deps = scan(engine_dir)
    problems = []
    for module, edges in deps.items():
        mine = layer_of(module)
        if mine is None:
            problems.append(f"{module}: no layer for its folder")
            continue
        for dep, file, line in edges:
            if dep not in deps:
                continue  # platform/ and the like lie outside the engine
            theirs = layer_of(dep)
            if theirs is not None and LAYERS.index(theirs) > LAYERS.index(mine):
                problems.append(f"{file}:{line}: {module} ({mine}) includes {dep} ({theirs}), a higher layer")
    # Loops: a depth-first walk that reports each back edge with its cycle.
    state = {}
    stack = []

    def walk(module):
        state[module] = 1
        stack.append(module)
        for dep, file, line in deps[module]:
            if dep not in deps:
                continue
            if state.get(dep) == 1:
                cycle = stack[stack.index(dep):] + [dep]
                problems.append(f"{file}:{line}: include loop {' -> '.join(cycle)}")
            elif dep not in state:
                walk(dep)
        stack.pop()
        state[module] = 2

    for module in sorted(deps):
        if module not in state:
            walk(module)
    return problems


def may_include(layer):
    """The README's words for the layers a layer may include."""
    i = LAYERS.index(layer)
    if i == 0:
        return LAYERS[0]
    if i == 1:
        return ", ".join(LAYERS[:2])
    if i == len(LAYERS) - 1:
        return "all"
    return f"{LAYERS[0]} to {layer}"


def check_readme(readme):
    """The README's layer table, row by row against LAYERS and FOLDER_LAYER."""
    rows = []
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if line.replace(" ", "").startswith("|layer|folders|"):
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                rows.append([c.strip() for c in row.strip().strip("|").split("|")])
            break
    if not rows:
        return [f"{readme}: no table headed | layer | folders | ..."]
    problems = []
    if [r[0] for r in rows] != LAYERS:
        problems.append(f"{readme}: layers {[r[0] for r in rows]}, the checker has {LAYERS}")
    told = {}
    for r in rows:
        for folder in re.findall(r"engine/([a-z_/]+)", r[1]):
            told[folder.rstrip("/")] = r[0]
        said = r[3] if len(r) > 3 else ""
        if r[0] in LAYERS and said != may_include(r[0]):
            problems.append(f"{readme}: layer {r[0]} may include '{said}', the checker: '{may_include(r[0])}'")
    if told != FOLDER_LAYER:
        problems.append(f"{readme}: folders {told}, the checker has {FOLDER_LAYER}")
    return problems


def self_test():
    """The checker must catch an upward include and a loop."""
    cases = [
        ({"core/a.h": "", "core/a.cpp": '#include "core/a.h"\n'}, 0),
        ({"core/a.h": '#include "render/b.h"\n', "render/b.h": ""}, 1),
        ({"core/a.h": '#include "core/b.h"\n', "core/b.cpp": '#include "core/a.h"\n', "core/b.h": ""}, 1),
        # The nested folders: the job layer sees everything, base never sees it.
        ({"core/job/j.cpp": '#include "graphics/interp/k.h"\n', "graphics/interp/k.h": '#include "core/a.h"\n',
          "core/a.h": ""}, 0),
        ({"core/a.h": '#include "core/job/j.h"\n', "core/job/j.h": ""}, 1),
        ({"graphics/interp/k.h": '#include "core/job/j.h"\n', "core/job/j.h": ""}, 1),
        ({"raster/r.h": '#include "graphics/interp/k.h"\n', "graphics/interp/k.h": ""}, 1),
        ({"elsewhere/x.h": ""}, 1),  # a folder with no layer
    ]
    ok = True
    for files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            found = len(check(root))
            if (found > 0) != (expected > 0):
                print(f"self-test: {sorted(files)} gave {found} problems, expected {expected}")
                ok = False
    # The README check: the table as it must read, then with one slip each.
    table = ["| layer | folders | what | may include |", "|---|---|---|---|"]
    for layer in LAYERS:
        folders = ", ".join("engine/" + f for f, l in FOLDER_LAYER.items() if l == layer)
        table.append(f"| {layer} | {folders} | modules | {may_include(layer)} |")
    good = "\n".join(["# Engine", ""] + table + ["", "after"]) + "\n"
    slips = [
        good.replace("engine/graphics/interp", "engine/graphics/interpreters"),
        good.replace("| base to raster |", "| base to device |"),
        good.replace("| render |", "| renders |"),
        good.replace("| layer | folders |", "| layers | folders |"),
    ]
    for text, expected in [(good, 0)] + [(t, 1) for t in slips]:
        with tempfile.TemporaryDirectory() as root:
            readme = os.path.join(root, "README.md")
            with open(readme, "w", encoding="utf-8") as f:
                f.write(text)
            found = len(check_readme(readme))
            if (found > 0) != (expected > 0):
                print(f"self-test: README check gave {found} problems, expected {expected}:\n{text}")
                ok = False
    return ok


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(sys.argv) == 3 and sys.argv[1] == "--readme":
        problems = check_readme(sys.argv[2])
        for p in problems:
            print(p)
        return 1 if problems else 0
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
