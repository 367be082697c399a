#!/usr/bin/env python3
"""scripts/check-unit-tests.sh on a small checkout: the tests run, are not run again while nothing
changed since they passed, and run again after a change or a failure."""

import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-unit-tests.sh")

# One unit test that counts its runs in a file beside the build folder and fails while a file
# named "fail" is there; a test of another label that must never run.
CTEST_FILE = """add_test(counting "sh" "-c" "echo run >> ../runs && test ! -e ../fail")
set_tests_properties(counting PROPERTIES LABELS "unit")
add_test(other "sh" "-c" "echo other >> ../runs")
set_tests_properties(other PROPERTIES LABELS "e2e")
"""


class CheckUnitTestsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.build = os.path.join(self.root, "build")
        os.makedirs(self.build)
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@127.0.0.1"]
        subprocess.run(["git", "init", "-q", self.root], check=True)
        with open(os.path.join(self.root, ".gitignore"), "w") as f:
            f.write("build/\nruns\nfail\n")
        self.write("source.cpp", "int a;\n")
        subprocess.run(git + ["add", "-A"], cwd=self.root, check=True)
        subprocess.run(git + ["commit", "-q", "-m", "first"], cwd=self.root, check=True)
        for name in ("kivo", "kivo_unit_tests", "kivo_marked_bytes_scalar_tests"):
            self.write(os.path.join("build", name), name)
        self.write(os.path.join("build", "CTestTestfile.cmake"), CTEST_FILE)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, path, text):
        with open(os.path.join(self.root, path), "w") as f:
            f.write(text)

    def check(self, **env):
        done = subprocess.run(["bash", SCRIPT, "build", "1"], cwd=self.root, capture_output=True, text=True,
                              env={**os.environ, **env})
        return done.returncode

    def runs(self):
        try:
            with open(os.path.join(self.root, "runs")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def test_passed_tests_are_not_run_again_until_something_changes(self):
        self.assertEqual(self.check(), 0)
        self.assertEqual(self.runs(), ["run"])
        self.assertEqual(self.check(), 0)
        self.assertEqual(self.runs(), ["run"])
        steps = [
            ("an edit of a committed file", lambda: self.write("source.cpp", "int b;\n")),
            ("a new file", lambda: self.write("new.h", "#pragma once\n")),
            ("a program built again", lambda: self.write(os.path.join("build", "kivo"), "kivo, built again")),
        ]
        for n, (what, change) in enumerate(steps, start=2):
            with self.subTest(what):
                change()
                self.assertEqual(self.check(), 0)
                self.assertEqual(self.runs(), ["run"] * n)
        self.assertEqual(self.check(CHECK_AGAIN="1"), 0)
        self.assertEqual(self.runs(), ["run"] * 5)

    def test_a_failed_run_is_run_again(self):
        self.write("fail", "")
        self.assertNotEqual(self.check(), 0)
        self.assertNotEqual(self.check(), 0)
        self.assertEqual(self.runs(), ["run", "run"])
        os.remove(os.path.join(self.root, "fail"))
        self.assertEqual(self.check(), 0)
        self.assertEqual(self.check(), 0)
        self.assertEqual(self.runs(), ["run"] * 3)


if __name__ == "__main__":
    unittest.main()
