#!/usr/bin/env python3
"""The include-graph check on small trees: a clean window layer passes, a unit circle or a dialog that includes
the main window fails it."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools", "include-graph.py")

# A main window with one part that opens a dialog; the dialog uses a shared window unit.
CLEAN_TREE = {
    "ui/zuqControlUtils.h": "",
    "ui/zuqControlUtils.cpp": '#include "ui/zuqControlUtils.h"\n',
    "ui/zuqMainParts.h": "",
    "ui/zuqMain.h": '#include "ui/zuqMainParts.h"\n',
    "ui/zuqMain.cpp": '#include "ui/zuqMain.h"\n#include "ui/zuqMainActions.h"\n',
    "ui/zuqMainActions.h": '#include "ui/zuqMainParts.h"\n',
    "ui/zuqMainActions.cpp": '#include "ui/zuqMainActions.h"\n#include "ui/dialogs/zuqDeleteDlg.h"\n',
    "ui/dialogs/zuqDeleteDlg.h": '#include "ui/zuqControlUtils.h"\n',
    "ui/dialogs/zuqDeleteDlg.cpp": '#include "ui/dialogs/zuqDeleteDlg.h"\n',
    "core/zuqSettings.h": "",
    "core/zuqSettings.cpp": '#include "core/zuqSettings.h"\n',
    # A plug-in reaches the engine through its interfaces header, and the engine meets it in its bridge.
    "engine/zuqScanEngineIntf.h": '#include "core/zuqSettings.h"\n',
    "engine/zuqScanEngineBridge.cpp": '#include "plugins/media/zuqScanner.h"\n',
    "plugins/media/zuqScanner.h": '#include "engine/zuqScanEngineIntf.h"\n',
}


def run(tree, strict=True):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        args = [sys.executable, TOOL, "--src", root] + (["--strict-units"] if strict else [])
        p = subprocess.run(args, capture_output=True, text=True)
        return p.returncode, p.stdout


class IncludeGraphTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run(CLEAN_TREE)
        self.assertEqual(code, 0, out)
        self.assertIn("No circle between units.", out)

    def test_faults_fail_only_when_strict(self):
        cases = [
            # A dialog that includes the main window: a circle through the part that opens it, and a reach upward.
            ("dialog includes the main window",
             {"ui/dialogs/zuqDeleteDlg.cpp": '#include "ui/zuqMain.h"\n'},
             ["unit circle: ui/dialogs/zuqDeleteDlg -> ui/zuqMain -> ui/zuqMainActions -> ui/dialogs/zuqDeleteDlg",
              "dialog includes the main window: ui/dialogs/zuqDeleteDlg.cpp -> ui/zuqMain.h"]),
            # A dialog no part opens still may not reach into a part.
            ("dialog includes a part",
             {"ui/dialogs/zuqWaitProgress.cpp": '#include "ui/zuqMainActions.h"\n'},
             ["dialog includes the main window: ui/dialogs/zuqWaitProgress.cpp -> ui/zuqMainActions.h"]),
            # Two parts that include each other.
            ("part circle",
             {"ui/zuqMainParts.h": '#include "ui/zuqMainActions.h"\n'},
             ["unit circle: ui/zuqMainActions -> ui/zuqMainParts -> ui/zuqMainActions"]),
            # Units of one folder below the windows.
            ("core circle",
             {"core/zuqUtils.h": "", "core/zuqUtils.cpp": '#include "core/zuqSettings.h"\n',
              "core/zuqSettings.cpp": '#include "core/zuqUtils.h"\n'},
             ["unit circle: core/zuqSettings -> core/zuqUtils -> core/zuqSettings"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                tree = dict(CLEAN_TREE)
                for rel, text in extra.items():
                    tree[rel] = tree.get(rel, "") + text
                code, out = run(tree)
                self.assertEqual(code, 1, out)
                for line in expected:
                    self.assertIn(line, out)
                self.assertEqual(run(tree, strict=False)[0], 0)


if __name__ == "__main__":
    unittest.main()
