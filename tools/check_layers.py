#!/usr/bin/env python3
"""Checks the engine's include layering.

A module is a .h/.cpp pair under engine/<folder>/.  Module A depends on
module B when a file of A includes B's header.  Every dependency must go
to the same layer or a lower one, and the dependencies must hold no loop.
Prints each violation as file:line and exits 1 when there is one.

Usage: check_layers.py ENGINE_DIR
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# Bottom to top.  The README's layout section shows the same map.
LAYERS = ["base", "graphics", "render", "device", "raster", "interpreter", "job"]
FOLDER_LAYER = {
    "core": "base",
    "graphics": "graphics",
    "render": "render",
    "device": "device",
    "raster": "raster",
}
# Modules that sit in another layer than their folder's.
MODULE_LAYER = {
    "core/job_driver": "job",
    "core/job_header": "job",
    "core/exports": "job",
    # The interpreters' page modules read the band status and are handed page
    # output by the job driver.
    "graphics/kl_dict": "interpreter",
    "graphics/kl_lex": "interpreter",
    "graphics/kl_commands": "interpreter",
    "graphics/hpgl_job": "interpreter",
    "raster/packbits": "base",  # a codec with no engine includes; the input stream and the recorder use it
    "raster/rot_table": "base",  # a table of positions with no engine includes; the server link maps offsets by it
    "raster/raster_lines": "graphics",  # reads raster records of the list; the band renderer draws from it
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+/[A-Za-z0-9_]+)\.h"')


def layer_of(module):
    if module in MODULE_LAYER:
        return MODULE_LAYER[module]
    return FOLDER_LAYER.get(module.split("/")[0])


def scan(engine_dir):
    """Answers {module: [(dep, file, line)]} for the modules under engine_dir."""
    deps = {}
    for folder in sorted(os.listdir(engine_dir)):
        path = os.path.join(engine_dir, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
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


def self_test():
    """The checker must catch an upward include and a loop."""
    cases = [
        ({"core/a.h": "", "core/a.cpp": '#include "core/a.h"\n'}, 0),
        ({"core/a.h": '#include "render/b.h"\n', "render/b.h": ""}, 1),
        ({"core/a.h": '#include "core/b.h"\n', "core/b.cpp": '#include "core/a.h"\n', "core/b.h": ""}, 1),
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
    return ok


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
