#!/usr/bin/env python3
"""The layer check on small trees: each tree is a README with a source map and a few sources."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")

MAP = """# tree

## Source map

- `base/`: the bottom.
- `mid/a`, `mid/b`: two of a kind, in no order.
- Then, in this order: `top/one`, `top/two`.
- `main/*.cpp`: the entry.

## Next section

- `after/`: not part of the map.
"""


def run_check(files, readme=MAP, args=()):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {"README.md": readme, **files}.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, *args, root], capture_output=True, text=True)
        return done.returncode, done.stderr


def inc(*targets):
    return "".join(f'#include "{t}"\n' for t in targets)


# Every folder of the map with one header, each including only what it may.
LEGAL = {
    "base/base.h": "#pragma once\n",
    "mid/a/a.h": inc("base/base.h"),
    "mid/b/b.h": inc("base/base.h", "mid/a/a.h"),
    "mid/b/deep/deep.h": inc("mid/b/b.h"),
    "top/one/one.h": inc("mid/b/b.h", "<vector>"),
    "top/two/two.cpp": inc("top/one/one.h", "generated_by_the_build.h"),
    "main/main.cpp": inc("top/two/two.cpp"),
    "build/x/x.cpp": inc("main/main.cpp"),
}


class LayerCheckTest(unittest.TestCase):
    def test_a_tree_that_keeps_to_the_map_passes(self):
        self.assertEqual(run_check(LEGAL), (0, ""))

    def test_an_include_of_a_folder_listed_later_fails(self):
        cases = [
            ("base/base.h", "mid/a/a.h", "base/ includes mid/a/, which the source map lists after it:"),
            ("mid/a/a.h", "top/one/one.h", "mid/a/ includes top/one/, which the source map lists after it:"),
            # The entry that says "in this order" orders its own folders.
            ("top/one/one.h", "top/two/two.cpp", "top/one/ includes top/two/, which the source map lists after it:"),
            # A folder of no entry of its own belongs to the longest one it lies in.
            ("mid/b/deep/deep.h", "main/main.cpp", "mid/b/deep/ includes main/, which the source map lists after it:"),
        ]
        for path, target, message in cases:
            with self.subTest(path=path, target=target):
                files = dict(LEGAL)
                files[path] = files[path] + inc(target)
                code, err = run_check(files)
                self.assertEqual(code, 1)
                self.assertIn(message + f"\n  {path}:", err)
                self.assertIn(f" -> {target}\n", err)

    def test_folders_that_include_each_other_fail_even_in_one_entry(self):
        files = dict(LEGAL)
        files["mid/a/a.cpp"] = inc("mid/a/a.h", "mid/b/b.h")
        code, err = run_check(files)
        self.assertEqual(code, 1)
        self.assertIn("these folders include each other: mid/a/, mid/b/\n", err)
        self.assertIn("  mid/a/a.cpp:2 -> mid/b/b.h\n", err)
        self.assertIn("  mid/b/b.h:2 -> mid/a/a.h\n", err)

    def test_a_cycle_through_several_folders_is_reported_once_with_its_members(self):
        files = dict(LEGAL)
        files["base/base.cpp"] = inc("top/two/two.cpp")
        code, err = run_check(files)
        self.assertEqual(code, 1)
        cycles = [line for line in err.splitlines() if line.startswith("these folders")]
        self.assertEqual(cycles, ["these folders include each other: base/, mid/a/, mid/b/, top/one/, top/two/"])

    def test_a_folder_the_map_does_not_name_fails(self):
        cases = {
            "a folder of no entry": "stray/stray.cpp",
            "a folder named only after the map": "after/after.cpp",
            "a folder below a file-only entry": "main/sub/sub.cpp",
        }
        for what, path in cases.items():
            with self.subTest(what):
                code, err = run_check({**LEGAL, path: inc("base/base.h")})
                self.assertEqual(code, 1)
                folder = os.path.dirname(path)
                self.assertEqual(err, f"{folder}/ is not in the README's source map: give it its place there\n")

    def test_a_header_included_by_more_sources_than_its_bound_fails_naming_them(self):
        # base/base.h reaches two.cpp through one.h and b.h, and main.cpp through two.cpp; the
        # build folder is not counted.
        self.assertEqual(run_check(LEGAL, args=("--bound", "base/base.h=2")), (0, ""))
        self.assertEqual(run_check(LEGAL, args=("--bound", "no/such.h=0")), (0, ""))
        code, err = run_check(LEGAL, args=("--bound", "base/base.h=1"))
        self.assertEqual(code, 1)
        self.assertEqual(
            err,
            "base/base.h is included by 2 source files, more than its bound of 1:\n"
            "  main/main.cpp\n  top/two/two.cpp\n")

    def test_a_readme_without_a_source_map_is_an_error(self):
        code, err = run_check(LEGAL, readme="# tree\n")
        self.assertNotEqual(code, 0)
        self.assertIn('no "## Source map" section', err)


if __name__ == "__main__":
    unittest.main()
