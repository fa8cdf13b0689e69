#!/usr/bin/env python3
"""Builds the Debian package with CPack into a fresh folder and checks what Debian asks of it: the program, its
menu entry, a machine-readable copyright file with the text of every licence it names, a changelog and a manual
page compressed as Debian compresses them, description lines within 80 characters; and, where lintian is
installed, that lintian reports neither an error nor a warning.

Usage: package_test.py BUILD_DIR VERSION
"""
import gzip
import json
import math
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
from pathlib import Path

BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 else Path('build')
VERSION = sys.argv[2] if len(sys.argv) > 2 else ''
DOC = 'usr/share/doc/twinlark/'


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='twinlark-package-')
        out = Path(cls.tmp.name)
        run('cpack', '--config', str(BUILD / 'CPackConfig.cmake'), '-G', 'DEB', '-B', str(out / 'cpack'))
        debs = list((out / 'cpack').glob('*.deb'))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = out / 'root'
        run('dpkg-deb', '-x', str(cls.deb), str(cls.root))
        cls.control = run('dpkg-deb', '-f', str(cls.deb)).stdout
        cls.listing = run('dpkg-deb', '-c', str(cls.deb)).stdout

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_contents(self):
        for path in ['usr/bin/twinlark', 'usr/lib/twinlark/twinlark', 'usr/lib/twinlark/Languages/de.lng',
                     'usr/share/applications/twinlark.desktop', 'usr/share/icons/hicolor/scalable/apps/twinlark.svg',
                     DOC + 'copyright', DOC + 'changelog.gz', 'usr/share/man/man1/twinlark.1.gz',
                     'usr/bin/twinlark-cli', 'usr/share/man/man1/twinlark-cli.1.gz', DOC + 'cli-json.md',
                     'usr/lib/twinlark/modules/libtwinlark-sound.so',
                     'usr/lib/twinlark/modules/libtwinlark-pictures.so']:
            self.assertTrue((self.root / path).exists() or (self.root / path).is_symlink(), path)
        self.assertEqual(Path(self.root / 'usr/bin/twinlark').readlink(), Path('../lib/twinlark/twinlark'))
        # Nothing of the build or of the tests comes along.
        self.assertNotRegex(self.listing, r'test_|CMakeFiles|\.a$')

    def test_installed_command_line_loads_the_sound_and_picture_modules_beside_it(self):
        # The same-music and similar-pictures modes of the installed command line find their decoder modules in
        # lib/twinlark, wherever the package's tree lies, and nothing of the build tree; the files modes load none of
        # FFmpeg or the picture formats.
        cli = self.root / 'usr/bin/twinlark-cli'
        env = {'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8'}
        with tempfile.TemporaryDirectory(prefix='twinlark-package-run-') as tmp:
            for name in ['home', 'config', 'cache', 'data', 'state', 'music']:
                Path(tmp, name).mkdir()
            env.update(HOME=tmp + '/home', XDG_CONFIG_HOME=tmp + '/config', XDG_CACHE_HOME=tmp + '/cache',
                       XDG_DATA_HOME=tmp + '/data', XDG_STATE_HOME=tmp + '/state')
            frames = bytearray()
            seed, phase = 7, 0.0
            for _ in range(24):  # twelve seconds of notes changing every half second
                seed = (seed * 1664525 + 1013904223) % 2**32
                step = 2 * math.pi * 220.0 * 2 ** ((seed >> 28) / 12.0) / 22050
                for k in range(11025):
                    phase += step
                    frames += struct.pack('<h', int((0.4 * math.sin(phase) + 0.2 * math.sin(2 * phase)) * 20000))
            for name in ['a.wav', 'b.wav']:
                with wave.open(str(Path(tmp, 'music', name)), 'wb') as w:
                    w.setnchannels(1)
                    w.setsampwidth(2)
                    w.setframerate(22050)
                    w.writeframes(bytes(frames))
            out = run(str(cli), 'scan', '--all-files', '--mode', '15', tmp + '/music', env=env).stdout
            report = json.loads(out)
            self.assertEqual(len(report['groups']), 1, out)
            self.assertEqual(report['not_scanned']['unreadable_file_count'], 0, out)
            # The similar-pictures mode finds its picture module there too.
            Path(tmp, 'pictures').mkdir()
            width, height = 64, 48
            rows = b''
            for y in reversed(range(height)):
                row = b''.join(bytes([x * 255 // width, y * 255 // height, (x * y) % 256]) for x in range(width))
                rows += row + b'\0' * ((4 - len(row) % 4) % 4)
            bmp = (b'BM' + struct.pack('<IIIIiiHHIIiiII', 54 + len(rows), 0, 54, 40, width, height, 1, 24, 0,
                                       len(rows), 2835, 2835, 0, 0) + rows)
            for name in ['a.bmp', 'b.bmp']:
                Path(tmp, 'pictures', name).write_bytes(bmp)
            out = run(str(cli), 'scan', '--all-files', '--mode', '14', tmp + '/pictures', env=env).stdout
            report = json.loads(out)
            self.assertEqual(len(report['groups']), 1, out)
            self.assertEqual(report['not_scanned']['unreadable_file_count'], 0, out)
        libraries = run(str(cli), '--help', env=dict(env, LD_TRACE_LOADED_OBJECTS='1')).stdout
        self.assertNotRegex(libraries, r'libavcodec|libchromaprint|libX11|libQt6Gui|libjpeg|libtiff|libwebp|libpng|libgif')

    def test_description_lines_within_the_limit(self):
        fields = re.search(r'^Description: (.*?)(?=^\S|\Z)', self.control, re.S | re.M).group(0).splitlines()
        self.assertGreater(len(fields), 1)
        for line in fields:
            self.assertLessEqual(len(line), 80, line)
        self.assertTrue(all(line.startswith(' ') for line in fields[1:]))

    def test_copyright_is_machine_readable_with_every_licence_text(self):
        text = (self.root / DOC / 'copyright').read_text(encoding='utf-8')
        paragraphs = [p for p in text.split('\n\n') if p.strip()]
        self.assertTrue(paragraphs[0].startswith(
            'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'))
        used, texts = set(), {}
        for p in paragraphs[1:]:
            lines = p.splitlines()
            fields = {l.split(':', 1)[0]: l.split(':', 1)[1].strip() for l in lines if re.match(r'^[A-Za-z-]+:', l)}
            if 'Files' in fields:
                self.assertIn('Copyright', fields, p)
                used.add(fields['License'])
            elif 'License' in fields:
                body = [l for l in lines[1:] if l.startswith(' ')]
                texts[fields['License']] = '\n'.join(body)
        self.assertIn('GPL-3+', used)
        self.assertEqual(used - set(texts), set())
        self.assertIn('either version 3 of the License', texts['GPL-3+'])
        self.assertIn('/usr/share/common-licenses/GPL-3', texts['GPL-3+'])

    def test_changelog_and_manual_page(self):
        changelog = gzip.decompress((self.root / DOC / 'changelog.gz').read_bytes()).decode()
        version = re.search(r'^Version: (.*)$', self.control, re.M).group(1)
        self.assertEqual(version, VERSION)
        self.assertTrue(changelog.startswith(f'twinlark ({version}) '), changelog)
        self.assertRegex(changelog, r'\n -- .+ <.+@.+>  \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\n')
        page = gzip.decompress((self.root / 'usr/share/man/man1/twinlark.1.gz').read_bytes()).decode()
        self.assertTrue(page.startswith('.TH TWINLARK 1 '), page[:40])
        self.assertIn(f'"Twinlark {version}"', page)
        # Compressed without a name or a time, so every build gives the same bytes.
        for gz in [DOC + 'changelog.gz', 'usr/share/man/man1/twinlark.1.gz', 'usr/share/man/man1/twinlark-cli.1.gz']:
            head = (self.root / gz).read_bytes()[:10]
            self.assertEqual(head[3] & 0x08, 0, gz)  # no file name
            self.assertEqual(head[4:8], b'\0\0\0\0', gz)  # no time

    @unittest.skipUnless(shutil.which('lintian'), 'lintian is not installed')
    def test_lintian_reports_no_error_or_warning(self):
        result = subprocess.run(['lintian', '--fail-on', 'error,warning', str(self.deb)], capture_output=True,
                                text=True)
        tags = [l for l in result.stdout.splitlines() if re.match(r'^[EW]: ', l)]
        self.assertEqual(tags, [], result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0], '-v'])
