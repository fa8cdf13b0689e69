#!/usr/bin/env python3
"""Runs twinlark-scan and the command-line duplicate finders on the same tree and prints a table.

For every tool: median wall time, median CPU time (user + system), peak memory (max RSS) over several runs and
that peak per file of the tree, the tool's start-up floor (its peak on an empty folder) and the peak above it per
file, and whether its duplicate groups equal Twinlark's. The runs are interleaved
(every tool once, then every tool again, ...), so a slow spell of a shared machine falls on all tools alike.
Groups are compared as sets of paths after leaving out what the tools are known to treat differently on
purpose: empty files, and paths that are symbolic links or lie behind a linked folder (the peers do not follow
links).

Cold runs (--cold) come after all warm ones: before each, the tree's file data leaves the page cache, by
default through twinlark-bench-evict (posix_fadvise(POSIX_FADV_DONTNEED) on every file: works without the
right to drop the machine's caches and leaves other work on the machine alone; folders and inodes stay
cached), or with --cold-method drop through /proc/sys/vm/drop_caches (needs root).

  tools/bench/run-bench.py --tree DIR [--runs 5] [--build build] [--cold] [--modes 0,1]
  tools/bench/run-bench.py --preset small --trees tools/bench/trees   (generates the tree first if missing)
  tools/bench/run-bench.py --workload million --trees /work/benchdata  (million, prefix, big, deep, wide)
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


_KEPT = {}


def kept_path(p, root, real_root):
    """The path's real form when it counts in the comparison (no link, not behind one, not empty), else None.
    Remembered, as every tool names the same files."""
    hit = _KEPT.get(p, False)
    if hit is not False:
        return hit
    res = None
    try:
        real = os.path.realpath(p)
        if not os.path.islink(p) and real == os.path.join(real_root, os.path.relpath(p, root)) \
                and os.path.getsize(p) != 0:
            res = real
    except OSError:
        pass
    _KEPT[p] = res
    return res


def normalise(groups, root):
    """Set of frozensets: links, paths behind linked folders and empty files left out; singletons dropped."""
    real_root = os.path.realpath(root)
    out = set()
    for g in groups:
        keep = [k for k in (kept_path(p, root, real_root) for p in g) if k]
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


def evict_tree(evict, tree):
    return subprocess.run([evict, tree], stderr=subprocess.DEVNULL, check=False).returncode == 0


def count_files(tree):
    n = 0
    for _, _, files in os.walk(tree):
        n += len(files)
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tree", help="the tree to scan")
    ap.add_argument("--preset", help="generate (once) and use this preset: tiny, small or large")
    ap.add_argument("--workload", help="generate (once) and use this workload: million, prefix, big, deep, wide")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--trees", default=os.path.join(HERE, "trees"), help="where generated trees live")
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--modes", default="0,1", help="Twinlark comparison modes to run")
    ap.add_argument("--cold", action="store_true", help="also cold-cache runs of each tool")
    ap.add_argument("--cold-runs", type=int, default=1)
    ap.add_argument("--cold-method", choices=["evict", "drop"], default="evict",
                    help="evict: the tree's file data only (posix_fadvise); drop: all caches (root)")
    ap.add_argument("--no-warm", action="store_true", help="leave out the warm runs (cold ones only)")
    ap.add_argument("--peers", default=",".join(PEERS))
    args = ap.parse_args()

    scan = os.path.join(args.build, "tools", "twinlark-scan", "twinlark-scan")
    if not os.path.exists(scan):
        scan = os.path.join(args.build, "tools", "twinlark-scan")
    gen = os.path.join(args.build, "tools", "bench", "twinlark-bench-tree")
    gen_workload = os.path.join(args.build, "tools", "bench", "twinlark-bench-workload")
    evict = os.path.join(args.build, "tools", "bench", "twinlark-bench-evict")
    tree = args.tree
    if not tree and args.workload:
        tree = os.path.join(args.trees, f"{args.workload}-{args.seed}")
        if not os.path.isdir(tree):
            os.makedirs(args.trees, exist_ok=True)
            subprocess.run([gen_workload, "--workload", args.workload, "--seed", str(args.seed), "--out", tree],
                           check=True)
    if not tree:
        if not args.preset:
            ap.error("give --tree, --preset or --workload")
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

    total_files = count_files(tree)
    runs = 0 if args.no_warm else args.runs
    meas = {name: ([], [], []) for name, _, _, _ in tools}
    outs = {name: None for name, _, _, _ in tools}
    if runs:
        # Warm the page cache once, so every tool starts alike.
        subprocess.run(["sh", "-c", 'find "$1" -type f -print0 | xargs -0 -P 8 -n 512 cat > /dev/null', "sh", tree], check=False)
    for r in range(runs):
        for name, cmd, out, parse in tools:
            w, c, m, rc = run_measured(cmd, out)
            if rc not in (0, 1) and not name.startswith("fdupes"):
                print(f"# {name} exited with {rc}", file=sys.stderr)
            meas[name][0].append(w)
            meas[name][1].append(c)
            meas[name][2].append(m)
            if r == 0:
                outs[name] = normalise(parse(out), tree)

    # Cold runs come after all warm ones, so that no warm run starts behind an emptied cache.
    cold = {name: ([], [], []) for name, _, _, _ in tools}
    if args.cold:
        for _ in range(args.cold_runs):
            for name, cmd, out, parse in tools:
                ok = drop_caches() if args.cold_method == "drop" else evict_tree(evict, tree)
                if not ok:
                    print(f"# the cache could not be emptied before {name}; cold run left out", file=sys.stderr)
                    continue
                w, c, m, _ = run_measured(cmd, out)
                cold[name][0].append(w)
                cold[name][1].append(c)
                cold[name][2].append(m)
                if outs[name] is None:
                    outs[name] = normalise(parse(out), tree)

    # Each tool's start-up floor: its peak on an empty folder, which the memory per file is reckoned above.
    empty = tempfile.mkdtemp(prefix="twinlark-bench-empty-")
    floor = {}
    for name, cmd, out, _ in tools:
        _, _, m, _ = run_measured([empty if a == tree else a for a in cmd], out)
        floor[name] = m
    os.rmdir(empty)

    reference = outs[tools[0][0]] if tools else None
    rows = []
    for name, _, _, _ in tools:
        walls, cpus, rss = meas[name]
        cw, cc, cm = cold[name]
        groups = outs[name] if outs[name] is not None else set()
        peak = max(rss + cm) if rss + cm else 0
        rows.append([name, statistics.median(walls) if walls else None, statistics.median(cpus) if cpus else None,
                     peak, len(groups), groups == reference,
                     statistics.median(cw) if cw else None, statistics.median(cc) if cc else None])

    print(f"Tree: {shown_path(tree)} ({total_files} files), {runs} warm runs each, interleaved, "
          f"{os.cpu_count()} cores" + (f"; {args.cold_runs} cold run(s) each ({args.cold_method})" if args.cold else ""))
    print(f"Twinlark: {reader_threads(tree)} reading threads; "
          f"the walk lists folders ahead on 2 more, up to {max(0, min(os.cpu_count() or 1, 8) - 1)} while it waits "
          "for listings")
    head = ("| tool | median wall s | median CPU s | peak RSS MiB | bytes per file | start-up MiB | bytes per file above "
            "it | groups | same groups as Twinlark |")
    if args.cold:
        head += " cold wall s | cold CPU s |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    fmt = lambda v: f"{v:.3f}" if v is not None else "n/a"
    for name, wall, cpu, rss, ng, same, cwall, ccpu in rows:
        per_file = rss * 1024 / total_files if total_files else 0
        above = max(0, rss - floor[name]) * 1024 / total_files if total_files else 0
        line = (f"| {name} | {fmt(wall)} | {fmt(cpu)} | {rss / 1024:.1f} | {per_file:.0f} | {floor[name] / 1024:.1f} | "
                f"{above:.0f} | {ng} | {'yes' if same else 'NO'} |")
        if args.cold:
            line += f" {fmt(cwall)} | {fmt(ccpu)} |"
        print(line)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
