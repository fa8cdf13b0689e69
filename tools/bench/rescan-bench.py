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


def run_measured(cmd, env=None, cwd=None):
    """(wall s, cpu s, peak RSS KiB, block inputs in bytes, stdout) of cmd, through GNU time."""
    timer = shutil.which("time") or "/usr/bin/time"
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf, tempfile.TemporaryFile() as out:
        full = [timer, "-q", "-o", tf.name, "-f", "%M %U %S %I", "--"] + cmd
        start = time.monotonic()
        p = subprocess.run(full, stdout=out, stderr=subprocess.DEVNULL, env=env, cwd=cwd)
        wall = time.monotonic() - start
        f = tf.read().split()
        rss, cpu, inblock = int(f[-4]), float(f[-3]) + float(f[-2]), int(f[-1]) * 512
        out.seek(0)
        text = out.read()
    if p.returncode != 0:
        print("  (%s exited with %d)" % (os.path.basename(cmd[0]), p.returncode), file=sys.stderr)
    return wall, cpu, rss, inblock, text


def fmt(name, files, wall, cpu, rss, read, note=""):
    per = rss * 1024 / files if files else 0
    shown = "-" if read is None else "%.1f MiB" % (read / 1048576)
    print("  %-22s %8.2f s %8.2f s %8.1f MiB %6.0f B/file %12s  %s" % (name, wall, cpu, rss / 1024, per, shown, note))


def bench(n, args, build):
    work = args.work
    os.makedirs(work, exist_ok=True)
    # The scan leaves system folders (/var, /tmp among them) out: the image is mounted elsewhere.
    image, mnt = os.path.join(work, "image-%d" % n), os.path.join(args.mount_at, "mnt-%d" % n)
    os.makedirs(mnt, exist_ok=True)
    tree = os.path.join(mnt, "tree")
    if not os.path.ismount(mnt):
        if not os.path.exists(image):
            size = max(1 << 30, n * 16 * 1024)
            with open(image, "wb") as f:
                f.truncate(size)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-N", str(int(n * 1.2) + 50000), image], check=True)
        subprocess.run(["mount", "-o", "loop", image, mnt], check=True)
    if not os.path.isdir(tree):
        subprocess.run([os.path.join(build, "tools/bench/twinlark-bench-workload"), "--workload", "million",
                        "--files", str(n), "--out", tree], check=True)
        subprocess.run(["sync"])
        time.sleep(2)  # the cache keeps no file changed in the last moment before a scan
    scan = os.path.join(build, "tools/twinlark-scan")
    evict = os.path.join(build, "tools/bench/twinlark-bench-evict")
    print("\n%d files on ext4 (loop image), mode(s) %s" % (n, args.modes))
    print("  %-22s %10s %10s %12s %13s %12s" % ("", "wall", "CPU", "peak", "per file", "file bytes"))
    walk = ["find", tree, "-printf", "%i %s %T@ %C@\\n"]
    run_measured(walk)
    w = run_measured(walk)
    fmt("walk (find -printf)", n, w[0], w[1], w[2], None)
    for mode in args.modes.split(","):
        cache = tempfile.mkdtemp(prefix="twinlark-cache-", dir=work)
        env = dict(os.environ, XDG_CACHE_HOME=cache)
        cmd = [scan, "--all-files", "--mode", mode, tree]

        def twin(label, cold=False, note="", extra=()):
            if cold:
                subprocess.run([evict, tree], stdout=subprocess.DEVNULL)
            wall, cpu, rss, inblock, text = run_measured(cmd[:1] + list(extra) + cmd[1:], env=env)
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
        # The same scan saving its list: the peak should stay where the scan's own is.
        saved = os.path.join(cache, "list.dup")
        twin("mode %s cached, --save" % mode, extra=("--save", saved))
        if os.path.exists(saved):
            print("  %-22s the list: %.1f MiB" % ("", os.path.getsize(saved) / 1048576))
        # Every hundredth file gets new times (its bytes are the same): the scan reads those again.
        touched = 0
        for root, _, files in os.walk(tree):
            for name in files:
                touched += 1
                if touched % 100 == 0:
                    os.utime(os.path.join(root, name))
        time.sleep(2)
        t = twin("mode %s touched 1 %%" % mode)
        print("  %-22s %8.2fx walk wall, %.2fx walk CPU" % ("", t[0] / w[0], t[1] / max(w[1], 0.01)))
        twin("mode %s cached again" % mode)
        shutil.rmtree(cache)
    for peer, argv in (("fdupes", ["fdupes", "-r", "-q", tree]), ("jdupes", ["jdupes", "-r", "-q", tree]),
                       ("rdfind", ["rdfind", "-dryrun", "true", "-outputname", os.devnull, tree])):
        if peer not in args.peers.split(",") or not shutil.which(peer):
            continue
        run_measured(argv, cwd=work)
        wall, cpu, rss, _, _ = run_measured(argv, cwd=work)
        fmt(peer + " (warm)", n, wall, cpu, rss, None)
    if not args.keep:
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
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("rescan-bench: needs root (mkfs and mount of a loop image)")
    for n in args.files.split(","):
        bench(int(n), args, os.path.abspath(args.build))


if __name__ == "__main__":
    main()
