#!/usr/bin/env python3
"""The rescan benchmark: how much of a second scan the checksum cache saves on trees of many small files.

For each size it makes an ext4 image (a sparse file, mounted through a loop device: not tmpfs), writes the
"million" workload of twinlark-bench-workload into it (files of 0-16 KiB, a quarter of them copies, folders of
about 120 files) and measures, side by side:

  walk         a metadata-only walk of the tree: find -printf of inode, size and both times (the floor of a rescan)
  first cold   twinlark-scan with an empty checksum cache, the files' data evicted from the page cache
  first warm   the same with the data cached
  cached       the second scan of the unchanged tree, answered from the cache (and what it read: none)
  touched 1 %  the scan after every hundredth file had its times moved (those are read again)
  peers        fdupes, jdupes and rdfind on the same tree, warm, where they are installed

Each line gives wall and CPU seconds, the peak memory (bytes per file too) and the bytes of file content the
scan read (twinlark-scan's own count; disk reads for the cold runs from the kernel's block-input count).

Needs root (mkfs, mount) and the build's twinlark-scan, twinlark-bench-workload and twinlark-bench-evict:

  sudo tools/bench/rescan-bench.py --files 250000,1000000 [--modes 0,1] [--work /var/tmp/twinlark-rescan]
  tools/bench/rescan-bench.py --tree /srv/image/tree [--tree ...]    # folders made before, on an image of their own

The peers run once each and are stopped after --peer-limit seconds (10 minutes). The cached scan's groups are
checked against the first scan's, path by path.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def run_measured(cmd, env=None, cwd=None, limit=None):
    """(wall s, cpu s, peak RSS KiB, block inputs in bytes, stdout) of cmd, through GNU time; with limit (seconds)
    the command is stopped there and wall is None."""
    timer = shutil.which("time") or "/usr/bin/time"
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf, tempfile.TemporaryFile() as out:
        full = [timer, "-q", "-o", tf.name, "-f", "%M %U %S %I", "--"] + cmd
        if limit:
            full = ["timeout", str(limit)] + full
        start = time.monotonic()
        p = subprocess.run(full, stdout=out, stderr=subprocess.DEVNULL, env=env, cwd=cwd)
        wall = time.monotonic() - start
        f = tf.read().split()
        if len(f) < 4:
            return None, None, None, None, b""
        rss, cpu, inblock = int(f[-4]), float(f[-3]) + float(f[-2]), int(f[-1]) * 512
        out.seek(0)
        text = out.read()
    if limit and p.returncode == 124:
        return None, cpu, rss, inblock, text
    if p.returncode != 0:
        print("  (%s exited with %d)" % (os.path.basename(cmd[0]), p.returncode), file=sys.stderr)
    return wall, cpu, rss, inblock, text


def groups_of(text):
    """The groups of a twinlark-scan report: each group's paths, in the report's order."""
    try:
        return [[i["path"] for i in g["items"]] for g in json.loads(text)["groups"]]
    except (ValueError, KeyError):
        return None


def read_files(paths):
    """(wall s, cpu s) of reading every byte of paths."""
    start, cpu0 = time.monotonic(), time.process_time()
    for path in paths:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass
    return time.monotonic() - start, time.process_time() - cpu0


def fmt(name, files, wall, cpu, rss, read, note=""):
    per = rss * 1024 / files if files else 0
    shown = "-" if read is None else "%.1f MiB" % (read / 1048576)
    print("  %-22s %8.2f s %8.2f s %8.1f MiB %6.0f B/file %12s  %s" % (name, wall, cpu, rss / 1024, per, shown, note))


def bench(n, args, build, trees=None):
    work = args.work
    os.makedirs(work, exist_ok=True)
    if trees:
        # Folders made before (on a loop image of their own): n is what they hold.
        n = sum(len(files) for t in trees for _, _, files in os.walk(t))
        image = mnt = None
    else:
        # The scan leaves system folders (/var, /tmp among them) out: the image is mounted elsewhere.
        image, mnt = os.path.join(work, "image-%d" % n), os.path.join(args.mount_at, "mnt-%d" % n)
        os.makedirs(mnt, exist_ok=True)
        trees = [os.path.join(mnt, "tree")]
        if not os.path.ismount(mnt):
            if not os.path.exists(image):
                size = max(1 << 30, n * 16 * 1024)
                with open(image, "wb") as f:
                    f.truncate(size)
                subprocess.run(["mkfs.ext4", "-q", "-F", "-N", str(int(n * 1.2) + 50000), image], check=True)
            subprocess.run(["mount", "-o", "loop", image, mnt], check=True)
        if not os.path.isdir(trees[0]):
            subprocess.run([os.path.join(build, "tools/bench/twinlark-bench-workload"), "--workload", "million",
                            "--files", str(n), "--out", trees[0]], check=True)
            subprocess.run(["sync"])
            time.sleep(2)  # the cache keeps no file changed in the last moment before a scan
    scan = os.path.join(build, "tools/twinlark-scan")
    evict = os.path.join(build, "tools/bench/twinlark-bench-evict")
    print("\n%d files on ext4 (loop image), mode(s) %s, load average %s" %
          (n, args.modes, " ".join(open("/proc/loadavg").read().split()[:3])))
    print("  %-22s %10s %10s %12s %13s %12s" % ("", "wall", "CPU", "peak", "per file", "file bytes"))
    walk = ["find"] + trees + ["-printf", "%i %s %T@ %C@\\n"]
    run_measured(walk)
    w = run_measured(walk)
    fmt("walk (find -printf)", n, w[0], w[1], w[2], None)
    for mode in args.modes.split(","):
        cache = tempfile.mkdtemp(prefix="twinlark-cache-", dir=work)
        env = dict(os.environ, XDG_CACHE_HOME=cache)
        cmd = [scan, "--all-files", "--mode", mode] + trees
        reports = {}

        def twin(label, cold=False, note="", extra=()):
            if cold:
                subprocess.run([evict, tree], stdout=subprocess.DEVNULL)
            wall, cpu, rss, inblock, text = run_measured(cmd[:1] + list(extra) + cmd[1:], env=env)
            reports[label] = groups_of(text)
            try:
                read = json.loads(text)["bytes_read"]
            except (ValueError, KeyError):
                read = None
            fmt(label, n, wall, cpu, rss, read if not cold else inblock, note)
            if read is None:
                print(text.decode(errors="replace")[:300], file=sys.stderr)
            return wall, cpu

        if args.cold:
            twin("mode %s first, cold" % mode, cold=True, note="(disk reads)")
            shutil.rmtree(cache)
            os.makedirs(cache)
        twin("mode %s first, warm" % mode)
        shutil.rmtree(cache)
        os.makedirs(cache)
        twin("mode %s fill cache" % mode)
        time.sleep(0.1)
        c = twin("mode %s cached" % mode)
        print("  %-22s %8.2fx walk wall, %.2fx walk CPU" % ("", c[0] / w[0], c[1] / max(w[1], 0.01)))
        first, cached = reports.get("mode %s fill cache" % mode), reports.get("mode %s cached" % mode)
        print("  %-22s groups of the cached scan %s the first scan's (%d groups)" %
              ("", "equal" if first is not None and first == cached else "DIFFER FROM", len(first or [])))
        # The same scan saving its list: the peak should stay where the scan's own is.
        saved = os.path.join(cache, "list.dup")
        twin("mode %s cached, --save" % mode, extra=("--save", saved))
        if os.path.exists(saved):
            print("  %-22s the list: %.1f MiB" % ("", os.path.getsize(saved) / 1048576))
        # Every hundredth file gets new times (its bytes are the same): the scan reads those again.
        touched = 0
        touched_paths = []
        for tree in trees:
            for root, _, files in os.walk(tree):
                for name in files:
                    touched += 1
                    if touched % 100 == 0:
                        os.utime(os.path.join(root, name))
                        touched_paths.append(os.path.join(root, name))
        time.sleep(2)
        t = twin("mode %s touched 1 %%" % mode)
        r = read_files(touched_paths)
        print("  %-22s %8.2f s %8.2f s  (reading the %d touched files on their own)" %
              ("read 1 %", r[0], r[1], len(touched_paths)))
        print("  %-22s %8.2fx walk + read 1 %% wall, %.2fx its CPU" %
              ("", t[0] / (w[0] + r[0]), t[1] / max(w[1] + r[1], 0.01)))
        twin("mode %s cached again" % mode)
        shutil.rmtree(cache)
    # The peers run once each (the tree is warm from the scans above), stopped at the time limit.
    for peer, argv in (("fdupes", ["fdupes", "-r", "-q"] + trees), ("jdupes", ["jdupes", "-r", "-q"] + trees),
                       ("rdfind", ["rdfind", "-dryrun", "true", "-outputname", os.devnull] + trees)):
        if peer not in args.peers.split(",") or not shutil.which(peer):
            continue
        wall, cpu, rss, _, _ = run_measured(argv, cwd=work, limit=args.peer_limit)
        if wall is None:
            print("  %-22s did not finish in %d min" % (peer + " (warm)", args.peer_limit // 60))
        else:
            fmt(peer + " (warm)", n, wall, cpu, rss, None)
    if not args.keep and image:
        subprocess.run(["umount", mnt])
        os.remove(image)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--files", default="250000,1000000", help="tree sizes, comma-separated")
    ap.add_argument("--modes", default="0,1")
    ap.add_argument("--work", default="/var/tmp/twinlark-rescan", help="where the images live (not tmpfs)")
    ap.add_argument("--mount-at", default="/srv/twinlark-rescan", help="where the images are mounted (not a system "
                    "folder, which the scan leaves out)")
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--peers", default="fdupes,jdupes,rdfind")
    ap.add_argument("--cold", action="store_true", help="also a cold first scan (file data evicted)")
    ap.add_argument("--keep", action="store_true", help="keep the images mounted for another run")
    ap.add_argument("--tree", action="append", default=[], help="measure these folders, made before, instead of "
                    "making an image (repeatable; --files is then ignored); they must be on a volume of their own")
    ap.add_argument("--peer-limit", type=int, default=600, help="seconds each peer may take (default 600)")
    args = ap.parse_args()
    if args.tree:
        bench(0, args, os.path.abspath(args.build), [os.path.abspath(t) for t in args.tree])
        return
    if os.geteuid() != 0:
        sys.exit("rescan-bench: needs root (mkfs and mount of a loop image)")
    for n in args.files.split(","):
        bench(int(n), args, os.path.abspath(args.build))


if __name__ == "__main__":
    main()
