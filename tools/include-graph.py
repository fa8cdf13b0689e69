#!/usr/bin/env python3
"""Prints the folder-level include graph of src/ and fails on a circle or an include that runs back up.

The layers, lowest first:
  platform            the Linux stand-ins; includes nothing of the program
  core                settings, log, utilities; may include platform
  engine/tags         the tag readers; may include core and platform
  plugins/*           the mail, contact and photo scanners beside the engine; they include core and platform
                      only, and reach the engine through its interfaces unit (engine/zuqScanEngineIntf.h) alone
  engine              the duplicate engine; it meets the plug-ins' classes in its bridge unit
                      (engine/zuqScanEngineBridge) alone
  imaging             the picture decoder over Qt's image plug-ins (Qt Gui), which the program installs
                      into the engine
  ui, plugins/*/ui    the windows
  . (src/main.cpp)    the program

It also lists circles between units (a unit is the .h/.cpp pair of one name), within a folder and across the
folders of one layer (ui and ui/dialogs): unit A includes B's header while B's unit includes A's header. Those
are reported, and fail the check with --strict-units, as does a dialog (ui/dialogs) that includes the main window
or one of its parts: the dialogs take what they need from the small shared window units.

Usage: tools/include-graph.py [--src DIR] [--strict-units]
Exit code 0 when the graph is clean, 1 otherwise.
"""
import argparse
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# Rank of each folder; a folder may include folders of a lower rank only (and itself).
RANKS = {
    "platform": 0,
    "core": 1,
    "engine/tags": 2,
    "plugins": 2,
    "engine": 3,
    "imaging": 3.5,
    "ui": 4,
    ".": 5,
}
# The one header through which a lower layer may reach a higher one.
UPWARD_ALLOWED = {
    ("plugins", "engine"): {"engine/zuqScanEngineIntf.h"},
}
# The one unit from which a layer may include a lower neighbour beside it (file name without extension).
DOWNWARD_ONLY_FROM = {
    ("engine", "plugins"): {"engine/zuqScanEngineBridge"},
}

# The main window and its parts (ui/<name>), which no dialog includes.
# A dialog that must reach the window sets or calls an entry of the shared table in ui/zuqMainDialogs.h.
MAIN_WINDOW_UNITS = ("zuqMain", "zuqMainParts", "zuqMainScan", "zuqMainActions", "zuqMainLists", "zuqMainLook",
                     "zuqMainPreview")


def layer(folder):
    """The layer name of a folder (plugins/mail -> plugins, plugins/mail/ui -> ui)."""
    parts = folder.split("/")
    if parts[0] == "plugins":
        return "ui" if "ui" in parts[2:] else "plugins"
    if folder.startswith("engine/tags"):
        return "engine/tags"
    if parts[0] in RANKS:
        return parts[0]
    return folder


def read_includes(src):
    """(folder, file) -> list of included paths relative to src, for every .h/.cpp below src."""
    result = {}
    for root, _dirs, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            incs = []
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if m and os.path.exists(os.path.join(src, m.group(1))):
                        incs.append(m.group(1))
            result[rel] = incs
    return result


def find_cycles(graph):
    """Elementary circles of a small directed graph (each once, starting at its smallest node)."""
    cycles = []
    nodes = sorted(graph)

    def walk(start, node, path, seen):
        for nxt in sorted(graph.get(node, ())):
            if nxt == start:
                cycles.append(path + [start])
            elif nxt not in seen and nxt > start:
                seen.add(nxt)
                walk(start, nxt, path + [nxt], seen)
                seen.discard(nxt)

    for n in nodes:
        walk(n, n, [n], {n})
    return cycles


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--src", default=os.path.join(here, os.pardir, "src"))
    ap.add_argument("--strict-units", action="store_true")
    args = ap.parse_args()
    src = os.path.normpath(args.src)

    files = read_includes(src)
    edges = defaultdict(list)  # (from folder, to folder) -> [(file, include)]
    for rel, incs in files.items():
        frm = os.path.dirname(rel) or "."
        for inc in incs:
            to = os.path.dirname(inc) or "."
            if to != frm:
                edges[(frm, to)].append((rel, inc))

    problems = []
    print("Folder include graph of %s (from -> to: includes)" % src)
    for (frm, to), uses in sorted(edges.items()):
        lf, lt = layer(frm), layer(to)
        verdict = ""
        rf, rt = RANKS.get(lf), RANKS.get(lt)
        if rf is None or rt is None:
            verdict = "  UNKNOWN LAYER"
        elif rt > rf:
            allowed = UPWARD_ALLOWED.get((lf, lt), set())
            bad = [u for u in uses if u[1] not in allowed]
            if bad:
                verdict = "  UPWARD (%s)" % ", ".join(sorted({u[1] for u in bad}))
        elif rt == rf and lf != lt:
            verdict = "  SIDEWAYS"
        elif (lf, lt) in DOWNWARD_ONLY_FROM:
            allowed = DOWNWARD_ONLY_FROM[(lf, lt)]
            bad = [u for u in uses if os.path.splitext(u[0])[0] not in allowed]
            if bad:
                verdict = "  NOT THROUGH %s" % ", ".join(sorted(allowed))
        print("  %-14s -> %-14s %3d%s" % (frm, to, len(uses), verdict))
        if verdict:
            problems.append("%s -> %s:%s" % (frm, to, verdict))
            for f, inc in uses:
                print("      %s: %s" % (f, inc))

    # An include through the one header a lower layer may reach upward is that layer's door, not a dependency
    # on the layer above: it makes no circle.
    folder_graph = defaultdict(set)
    for (frm, to), uses in edges.items():
        allowed = UPWARD_ALLOWED.get((layer(frm), layer(to)), set())
        if all(inc in allowed for _f, inc in uses):
            continue
        folder_graph[frm].add(to)
    window_circles = []
    for c in find_cycles(folder_graph):
        # The windows are one layer in two folders: the main window's parts open the dialogs, and the dialogs
        # use the shared window units beside the main window. Such a circle is listed, not failed.
        if all(layer(f) == "ui" for f in c):
            window_circles.append(c)
        else:
            problems.append("folder circle: " + " -> ".join(c))
    if window_circles:
        print()
        print("Circles between folders of the window layer:")
        for c in window_circles:
            print("  " + " -> ".join(c))

    # Units: the .h/.cpp pair of one name, within one folder or between folders of one layer.
    unit_graph = defaultdict(set)
    for rel, incs in files.items():
        unit = os.path.splitext(rel)[0]
        for inc in incs:
            other = os.path.splitext(inc)[0]
            if other != unit and layer(os.path.dirname(other) or ".") == layer(os.path.dirname(unit) or "."):
                unit_graph[unit].add(other)
    unit_cycles = [c for c in find_cycles(unit_graph)]
    print()
    if unit_cycles:
        print("Circles between units:")
        for c in unit_cycles:
            print("  " + " -> ".join(c))
        if args.strict_units:
            problems.extend("unit circle: " + " -> ".join(c) for c in unit_cycles)
    else:
        print("No circle between units.")

    # The dialogs stand below the main window: they never reach into it or its parts.
    window_parts = {"ui/" + name for name in MAIN_WINDOW_UNITS}
    reaching = sorted((rel, inc) for rel, incs in files.items() if rel.startswith("ui/dialogs/")
                      for inc in incs if os.path.splitext(inc)[0] in window_parts)
    if reaching:
        print()
        print("Dialogs that include the main window or its parts:")
        for rel, inc in reaching:
            print("  %s: %s" % (rel, inc))
        if args.strict_units:
            problems.extend("dialog includes the main window: %s -> %s" % r for r in reaching)

    print()
    if problems:
        print("FAILED:")
        for p in problems:
            print("  " + p)
        return 1
    print("OK: no circle between folders, no include runs back up.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
