#!/usr/bin/env python3
"""The build scripts/run.sh makes takes the program, its filter host, its viewer module
and the shipped plug-ins, and nothing of the tests, benchmarks, tools or fuzzers.

Reads the targets run.sh names (its `scripts/build.sh TARGET...` line) and follows them
through the dependency graph that the build files of BUILD_DIR hold (the Makefile
generator's CMakeFiles/Makefile2, or build.ninja through `ninja -t commands`).

Usage: check_program_build.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys

REQUIRED = ["quillomere", "quillomere-filterhost", "quillomere-viewer", "qm_plugin_chunked",
            "qm_plugin_decompress", "qm_plugin_basehref", "qm_plugin_linefilter"]
FOREIGN = ("tests/", "bench/", "tools/", "fuzz/")


def run_targets(source):
    with open(os.path.join(source, "scripts", "run.sh"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*(?:exec\s+)?scripts/build\.sh\s+(.*)$", line.split("#")[0])
            if m:
                return m.group(1).split()
    return []


def makefile_closure(build, roots):
    """Target folders (relative to BUILD_DIR, e.g. tests/e2e/CMakeFiles/tst_x.dir)
    that building the roots builds."""
    edges = {}
    names = {}
    with open(os.path.join(build, "CMakeFiles", "Makefile2"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^(\S+\.dir)/all: (\S+\.dir)/all$", line.strip())
            if m:
                edges.setdefault(m.group(1), []).append(m.group(2))
            m = re.match(r"^(\S+): (\S+\.dir)/rule$", line.strip())
            if m:
                names[m.group(1)] = m.group(2)
    seen = set()
    todo = []
    for r in roots:
        if r not in names:
            sys.exit(f"run.sh builds '{r}', which the build files do not know")
        todo.append(names[r])
    while todo:
        d = todo.pop()
        if d not in seen:
            seen.add(d)
            todo.extend(edges.get(d, []))
    # Folder of the target in the build tree mirrors its folder in the sources.
    return {(os.path.dirname(os.path.dirname(d)), os.path.basename(d)[:-4]) for d in seen}


def ninja_closure(build, roots):
    out = subprocess.run(["ninja", "-C", build, "-t", "commands", *roots], check=True,
                         capture_output=True, text=True).stdout
    found = set()
    for m in re.finditer(r"(\S+)/CMakeFiles/([^/\s]+)\.dir/", out):
        found.add((m.group(1) if m.group(1) != "." else "", m.group(2)))
    for m in re.finditer(r"\sCMakeFiles/([^/\s]+)\.dir/", out):
        found.add(("", m.group(1)))
    return found


def main():
    source, build = sys.argv[1], sys.argv[2]
    roots = run_targets(source)
    if not roots:
        sys.exit("scripts/run.sh names no target for scripts/build.sh: it would build everything")
    if os.path.exists(os.path.join(build, "CMakeFiles", "Makefile2")):
        built = makefile_closure(build, roots)
    elif os.path.exists(os.path.join(build, "build.ninja")):
        built = ninja_closure(build, roots)
    else:
        sys.exit(f"{build}: no build files of a known generator")
    faults = [f"  {folder}/{name}" for folder, name in sorted(built)
              if (folder + "/").startswith(FOREIGN)]
    names = {name for _, name in built}
    missing = [n for n in REQUIRED if n not in names]
    if faults:
        print("scripts/run.sh builds targets of the tests, benchmarks or tools:", *faults, sep="\n")
    if missing:
        print("scripts/run.sh does not build:", *missing)
    if faults or missing:
        return 1
    print(f"scripts/run.sh builds {len(built)} targets: " + ", ".join(sorted(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
