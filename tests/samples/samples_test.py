"""The runner as a user meets it: what it says when a tool is missing, how it
recovers from a build folder it cannot use, and that the caller's settings
and the programs' results reach its verdicts; and its list of programs
against the README's.

  python3 samples_test.py WORK_DIR [TestCase ...]

WORK_DIR holds the build folders these tests make; the collection's own build
folders are never touched.
"""

import configparser
import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = os.path.join(ROOT, "samples")
WORK = None  # set from the command line


def samples(*args, env=None, path=None):
    """Runs ./samples as a user would; returns (status, stdout, stderr)."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("CPUDEVICE_")}
    environment.update(env or {})
    if path is not None:
        environment["PATH"] = path
    done = subprocess.run([sys.executable, SAMPLES, *args], env=environment, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=600)
    return done.returncode, done.stdout, done.stderr


def folder(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    return path


def verdict_row(stdout, program):
    """The summary table's row of a program, split into its columns."""
    for line in stdout.splitlines():
        cells = line.split()
        if cells[:2] == [program, "cpu"]:
            return cells
    raise AssertionError(f"no summary row for {program} in:\n{stdout}")


class ProgramList(unittest.TestCase):
    """The README's table of programs is the list the runner and the tests read."""

    maxDiff = None

    def test_the_readme_table_matches_the_program_list(self):
        table = configparser.ConfigParser(interpolation=None)
        with open(os.path.join(ROOT, "programs.ini")) as f:
            table.read_file(f)
        listed = [(name, table[name]["folder"], " ".join([name, *table[name].get("args", "").split()]))
                  for name in table.sections()]
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        rows = re.findall(r"^\| `([a-z_0-9]+)` \| ([a-z]+) \| [^|]* \| `([^`]*)` \|", readme, re.MULTILINE)
        self.assertEqual(rows, listed)


class MissingTools(unittest.TestCase):
    """A PATH that lacks a tool: one line naming it and its package, status 3."""

    TOOLS = {"cmake": "cmake", "ninja": "ninja-build", "g++": "g++"}

    def test_each_missing_tool_is_named_with_its_package(self):
        for missing, package in self.TOOLS.items():
            bin_dir = folder(f"path-without-{missing}")
            os.makedirs(bin_dir)
            # Only the interpreter and the tools that are not missing: no
            # package manager either, so nothing can be installed.
            for tool in [t for t in self.TOOLS if t != missing]:
                os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
            build_dir = folder(f"unused-{missing}")
            for command in (["run", "layoutdemo", "--device", "cpu"], ["test"]):
                with self.subTest(missing=missing, command=command[0]):
                    status, out, err = samples(*command, "--build-dir", build_dir, path=bin_dir)
                    self.assertEqual(status, 3, err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertRegex(err, rf"^samples: missing [^\n]*{re.escape(missing)}")
                    self.assertRegex(err, rf"install with: apt-get install [^\n]*{re.escape(package)}\n$")
                    self.assertEqual(out, "")
                    self.assertFalse(os.path.exists(build_dir), "a build folder was made")


class BuildFolders(unittest.TestCase):
    """A build folder the runner cannot use is configured afresh."""

    def test_a_run_after_a_failed_configure_succeeds(self):
        build_dir = folder("after-failed-configure")
        status, out, err = samples("run", "layoutdemo", "--device", "cpu", "--build-dir", build_dir,
                                   env={"CXX": "/nonexistent/c++"})
        self.assertEqual(status, 1, err)
        self.assertNotIn("Traceback", err)
        self.assertIn("samples: configuring the cpu build failed (see above)", err.splitlines()[-1])
        self.assertTrue(os.path.exists(os.path.join(build_dir, "CMakeCache.txt")))
        status, out, err = samples("run", "layoutdemo", "--device", "cpu", "--build-dir", build_dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(verdict_row(out, "layoutdemo")[2], "passed")

    def test_a_folder_left_by_another_checkout_is_configured_afresh(self):
        build_dir = folder("other-checkout")
        os.makedirs(build_dir)
        with open(os.path.join(build_dir, "CMakeCache.txt"), "w") as f:
            f.write("CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere/cudalab\n"
                    f"CMAKE_CACHEFILE_DIR:INTERNAL={build_dir}\n"
                    "CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n")
        status, out, err = samples("run", "layoutdemo", "--device", "cpu", "--build-dir", build_dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(verdict_row(out, "layoutdemo")[2], "passed")


class Runs(unittest.TestCase):
    """The caller's settings reach the programs, and wrong results fail."""

    @classmethod
    def setUpClass(cls):
        cls.build_dir = folder("runs")

    def run_axpygrid(self, **env):
        return samples("run", "axpygrid", "--device", "cpu", "--build-dir", self.build_dir, env=env)

    def test_settings_of_the_caller_reach_the_program(self):
        status, out, err = self.run_axpygrid(CPUDEVICE_TRACE="1")
        self.assertEqual(status, 0, err)
        self.assertRegex(out, r"cudaMalloc\([^\n]*\) -> cudaSuccess")
        self.assertEqual(verdict_row(out, "axpygrid")[2], "passed")

    def test_failures_show_in_the_verdict_and_the_status(self):
        cases = {
            "a malformed setting": {"CPUDEVICE_SCHEDULE": "sideways"},
            "a wrong result": {"CPUDEVICE_CORRUPT": "1"},
            "a failed call": {"CPUDEVICE_FAIL": "cudaMalloc"},
        }
        for what, env in cases.items():
            with self.subTest(what):
                status, out, err = self.run_axpygrid(**env)
                self.assertEqual(status, 1, out + err)
                self.assertEqual(verdict_row(out, "axpygrid")[2], "FAILED")


if __name__ == "__main__":
    WORK = os.path.abspath(sys.argv.pop(1))
    os.makedirs(WORK, exist_ok=True)
    unittest.main(verbosity=2)
