#!/usr/bin/python3
# A read-write passthrough view of a folder for tests, as a network or user-space file system shows one: every
# call goes to the same path below the source folder. With --cache SECONDS the daemon answers getattr from a cache
# of its own for that long (as sshfs does), and the kernel keeps entries and attributes as long; without it the
# kernel keeps them for libfuse's default second and the daemon caches nothing. With --by-inode the daemon holds
# each file it was asked about open by its inode and opens that, as a passthrough working on inodes does: a file
# renamed at the source still opens under its old name in the view, and the view passes the source's inode numbers.
# With --unplug-after K --unplug-flag FILE the view plays a stick pulled mid-way: while FILE exists, it counts the
# files opened, and once more than K were, every call fails with ENOTCONN, as a user-space driver whose device
# went away answers; once FILE is removed the view answers again (the stick plugged in again).
# With --kernel-cache the kernel keeps a file's pages across opens (as sshfs -o kernel_cache does): a file rewritten
# at the source reads as it was until those pages are dropped.
# Usage: cachingview.py SOURCE MOUNTPOINT [--cache SECONDS] [--by-inode] [--kernel-cache]
#   [--unplug-after K --unplug-flag FILE] (returns once mounted; unmount to end)
import errno
import os
import sys
import time

import fusepy


class View(fusepy.Operations):
    def __init__(self, root, cache, by_inode, unplug_after=None, unplug_flag=None):
        self.root = root
        self.cache = cache
        self.attrs = {}
        self.by_inode = by_inode
        self.held = {}
        self.unplug_after = unplug_after
        self.unplug_flag = unplug_flag
        self.opened = set()

    def __call__(self, op, *args):
        if self.unplug_flag is not None and op not in ('init', 'destroy'):
            if not os.path.exists(self.unplug_flag):
                self.opened.clear()
            else:
                if op == 'open':
                    self.opened.add(args[0])
                if len(self.opened) > self.unplug_after:
                    raise fusepy.FuseOSError(errno.ENOTCONN)
        return super().__call__(op, *args)

    def _full(self, path):
        return os.path.join(self.root, path.lstrip('/'))

    def _forget(self, *paths):
        for p in paths:
            self.attrs.pop(p, None)

    def getattr(self, path, fh=None):
        hit = self.attrs.get(path)
        if hit and time.monotonic() - hit[0] < self.cache:
            return hit[1]
        try:
            if self.by_inode and path in self.held:
                st = os.fstat(self.held[path])
            else:
                st = os.lstat(self._full(path))
                if self.by_inode and path != '/':
                    self.held[path] = os.open(self._full(path), os.O_PATH | os.O_NOFOLLOW)
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)
        attrs = {k: getattr(st, k) for k in ('st_mode', 'st_nlink', 'st_size', 'st_uid', 'st_gid', 'st_atime',
                                             'st_mtime', 'st_ctime', 'st_ino')}
        if self.cache > 0:
            self.attrs[path] = (time.monotonic(), attrs)
        return attrs

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self._full(path))

    def open(self, path, flags):
        if self.by_inode and path in self.held:
            return os.open('/proc/self/fd/%d' % self.held[path], flags & ~(os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW))
        return os.open(self._full(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def create(self, path, mode, fi=None):
        self._forget(path)
        return os.open(self._full(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._full(path), length)

    def release(self, path, fh):
        os.close(fh)

    def flush(self, path, fh):
        return 0

    def unlink(self, path):
        self._forget(path)
        os.unlink(self._full(path))

    def rename(self, old, new):
        self._forget(old, new)
        os.rename(self._full(old), self._full(new))

    def link(self, target, source):
        self._forget(target, source)
        os.link(self._full(source), self._full(target))

    def symlink(self, target, source):
        os.symlink(source, self._full(target))

    def readlink(self, path):
        return os.readlink(self._full(path))

    def mkdir(self, path, mode):
        os.mkdir(self._full(path), mode)

    def rmdir(self, path):
        os.rmdir(self._full(path))

    def chmod(self, path, mode):
        self._forget(path)
        os.chmod(self._full(path), mode)

    def utimens(self, path, times=None):
        self._forget(path)
        os.utime(self._full(path), times)

    def statfs(self, path):
        st = os.statvfs(self._full(path))
        return {k: getattr(st, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree',
                                            'f_files', 'f_flag', 'f_frsize', 'f_namemax')}


def main():
    source, point, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    cache = float(rest[rest.index('--cache') + 1]) if '--cache' in rest else 0.0
    by_inode = '--by-inode' in rest
    unplug_after = int(rest[rest.index('--unplug-after') + 1]) if '--unplug-after' in rest else None
    unplug_flag = rest[rest.index('--unplug-flag') + 1] if '--unplug-flag' in rest else None
    options = {'foreground': False, 'fsname': 'cachingview'}
    if cache > 0:
        options.update(attr_timeout=cache, entry_timeout=cache)
    if by_inode:
        options.update(use_ino=True)
    if '--kernel-cache' in rest:
        options.update(kernel_cache=True)
    fusepy.FUSE(View(os.path.realpath(source), cache, by_inode, unplug_after, unplug_flag), point, **options)


if __name__ == '__main__':
    main()
