#!/usr/bin/env python3
"""Runs twinlark-scan and the command-line duplicate finders on the same tree and prints a table.

For every tool: median wall time, median CPU time (user + system), peak memory (max RSS) over several runs, and
whether its duplicate groups equal Twinlark's. Groups are compared as sets of paths after leaving out what the
tools are known to treat differently on purpose: empty files, and paths that are symbolic links or lie behind a
linked folder (the peers do not follow links).

  tools/bench/run-bench.py --tree DIR [--runs 5] [--build build] [--cold] [--modes 0,1]
  tools/bench/run-bench.py --preset small --trees tools/bench/trees   (generates the tree first if missing)
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PEERS = ["jdupes", "rmlint", "fdupes", "rdfind"]


def run_measured(cmd, stdout_path):
    """Runs cmd with stdout to a file; returns (wall seconds, cpu seconds, max RSS in KiB, exit code).

    The tool is started through GNU time when it is there: a child forked straight from this script starts
    with the script's own (large) memory, which the kernel counts into the child's peak RSS."""
    timer = shutil.which("time") or ("/usr/bin/time" if os.path.exists("/usr/bin/time") else None)
    with open(stdout_path, "wb") as out, tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        full = [timer, "-q", "-o", tf.name, "-f", "%M %U %S", "--"] + cmd if timer else cmd
        start = time.monotonic()
        proc = subprocess.Popen(full, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        cpu, rss = usage.ru_utime + usage.ru_stime, usage.ru_maxrss
        if timer:
            try:
                fields = tf.read().split()
                rss, cpu = int(fields[-3]), float(fields[-2]) + float(fields[-1])
            except (ValueError, IndexError):
                pass
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, cpu, rss, proc.returncode


def blank_line_groups(path):
    groups, cur = [], []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            if raw:
                cur.append(os.fsdecode(raw))
            elif cur:
                groups.append(cur)
                cur = []
    if cur:
        groups.append(cur)
    return groups


def rmlint_groups(json_path):
    groups = []
    with open(json_path) as f:
        for e in json.load(f):
            if e.get("type") != "duplicate_file":
                continue
            if e.get("is_original") or not groups:
                groups.append([])
            groups[-1].append(e["path"])
    return groups


def rdfind_groups(path):
    by_id = {}
    with open(path, "rb") as f:
        for raw in f:
            if raw.startswith(b"#"):
                continue
            parts = raw.rstrip(b"\n").split(b" ", 7)
            if len(parts) < 8:
                continue
            by_id.setdefault(abs(int(parts[1])), []).append(os.fsdecode(parts[7]))
    return list(by_id.values())


def twinlark_groups(path):
    with open(path) as f:
        data = json.load(f)
    return [[i["path"] for i in g["items"]] for g in data["groups"]]


def normalise(groups, root):
    """Set of frozensets: links, paths behind linked folders and empty files left out; singletons dropped."""
    real_root = os.path.realpath(root)
    out = set()
    for g in groups:
        keep = []
        for p in g:
            try:
                if os.path.islink(p) or os.path.realpath(p) != os.path.join(real_root, os.path.relpath(p, root)):
                    continue
                if os.path.getsize(p) == 0:
                    continue
            except OSError:
                continue
            keep.append(os.path.realpath(p))
        if len(keep) > 1:
            out.add(frozenset(keep))
    return out


def reader_threads(tree):
    """The engine's number of reading threads for files on the tree's disk: one per core (at most 16), or at
    most 4 on a spinning disk that is not a virtual one."""
    cores = max(1, min(16, os.cpu_count() or 1))
    dev = os.stat(tree).st_dev
    base = f"/sys/dev/block/{os.major(dev)}:{os.minor(dev)}"
    for disk in ("", "/.."):
        try:
            with open(base + disk + "/queue/rotational") as f:
                flag = f.read().strip()
        except OSError:
            continue
        if flag != "1":
            return cores
        try:
            with open(base + disk + "/uevent") as f:
                event = f.read()
        except OSError:
            event = ""
        virtual = "DEVNAME=vd" in event or "DEVNAME=xvd" in event
        return cores if virtual else min(4, cores)
    return cores


def shown_path(path):
    """The tree as the table heading names it: relative to the repository, so that no machine's own folders
    show; a tree outside the repository by its name alone."""
    rel = os.path.relpath(os.path.realpath(path), os.path.realpath(REPO))
    if rel == os.pardir or rel.startswith(os.pardir + os.sep):
        return os.path.basename(os.path.normpath(path))
    return rel


def drop_caches():
    try:
        subprocess.run(["sync"], check=False)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tree", help="the tree to scan")
    ap.add_argument("--preset", help="generate (once) and use this preset: tiny, small or large")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--trees", default=os.path.join(HERE, "trees"), help="where generated trees live")
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--modes", default="0,1", help="Twinlark comparison modes to run")
    ap.add_argument("--cold", action="store_true", help="also one cold-cache run each (needs root)")
    ap.add_argument("--peers", default=",".join(PEERS))
    args = ap.parse_args()

    scan = os.path.join(args.build, "tools", "twinlark-scan", "twinlark-scan")
    if not os.path.exists(scan):
        scan = os.path.join(args.build, "tools", "twinlark-scan")
    gen = os.path.join(args.build, "tools", "bench", "twinlark-bench-tree")
    tree = args.tree
    if not tree:
        if not args.preset:
            ap.error("give --tree or --preset")
        tree = os.path.join(args.trees, f"{args.preset}-{args.seed}")
        if not os.path.isdir(tree):
            os.makedirs(args.trees, exist_ok=True)
            subprocess.run([gen, "--preset", args.preset, "--seed", str(args.seed), "--out", tree], check=True)
    tree = os.path.abspath(tree)

    work = tempfile.mkdtemp(prefix="twinlark-bench-")
    tools = []
    for m in [m for m in args.modes.split(",") if m]:
        out = os.path.join(work, f"twinlark-{m}.json")
        tools.append((f"twinlark-scan mode {m}", [scan, "--mode", m, "--all-files", tree], out, twinlark_groups))
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if not shutil.which(p):
            print(f"# {p} is not installed (apt-get install {p}); left out", file=sys.stderr)
            continue
        out = os.path.join(work, f"{p}.out")
        if p == "jdupes":
            tools.append(("jdupes", ["jdupes", "-r", "-H", "-q", tree], out, blank_line_groups))
        elif p == "fdupes":
            tools.append(("fdupes", ["fdupes", "-r", "-H", "-q", tree], out, blank_line_groups))
        elif p == "rmlint":
            js = os.path.join(work, "rmlint.json")
            tools.append(("rmlint", ["rmlint", tree, "-T", "df", "--hardlinked", "-o", f"json:{js}"], out,
                          lambda _o, js=js: rmlint_groups(js)))
        elif p == "rdfind":
            res = os.path.join(work, "rdfind.txt")
            tools.append(("rdfind", ["rdfind", "-outputname", res, "-removeidentinode", "false",
                                     "-ignoreempty", "true", "-followsymlinks", "false", tree], out,
                          lambda _o, res=res: rdfind_groups(res)))

    # Warm the page cache once, so every tool starts alike.
    subprocess.run(["sh", "-c", 'find "$1" -type f -print0 | xargs -0 cat > /dev/null', "sh", tree], check=False)

    rows = []
    reference = None
    for name, cmd, out, parse in tools:
        walls, cpus, rss = [], [], []
        for _ in range(args.runs):
            w, c, m, rc = run_measured(cmd, out)
            if rc not in (0, 1) and not name.startswith("fdupes"):
                print(f"# {name} exited with {rc}", file=sys.stderr)
            walls.append(w)
            cpus.append(c)
            rss.append(m)
        groups = normalise(parse(out), tree)
        if reference is None:
            reference = groups
        rows.append([name, statistics.median(walls), statistics.median(cpus), max(rss), len(groups),
                     groups == reference, None])

    # Cold runs come after all warm ones, so that no warm run starts behind a dropped cache.
    if args.cold:
        for row, (name, cmd, out, parse) in zip(rows, tools):
            if drop_caches():
                row[6] = run_measured(cmd, out)[0]

    total_files = sum(len(f) for _, _, f in os.walk(tree))
    print(f"Tree: {shown_path(tree)} ({total_files} names), {args.runs} runs each, {os.cpu_count()} cores, "
          "warm page cache")
    print(f"Twinlark: {reader_threads(tree)} reading threads; the walk lists folders ahead on "
          f"{max(0, min(os.cpu_count() or 1, 8) - 1)} more")
    head = "| tool | median wall s | median CPU s | peak RSS MiB | groups | same groups as Twinlark |"
    if args.cold:
        head += " cold wall s |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for name, wall, cpu, rss, ng, same, cold in rows:
        line = f"| {name} | {wall:.3f} | {cpu:.3f} | {rss / 1024:.1f} | {ng} | {'yes' if same else 'NO'} |"
        if args.cold:
            line += f" {cold:.3f} |" if cold is not None else " n/a |"
        print(line)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
