"""The runner as a user meets it: what it says when a tool is missing, how it
recovers from a build folder it cannot use, and that the caller's settings
and the programs' results reach its verdicts; and its list of programs, and
of the packages it installs, against the README's, with the docs' links and
lists.

  python3 samples_test.py WORK_DIR [TestCase ...]

WORK_DIR holds the build folders these tests make; the collection's own build
folders are never touched.
"""

import configparser
import glob
import importlib.machinery
import importlib.util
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


def load_samples():
    """The runner's own module, to read its requirement lists."""
    loader = importlib.machinery.SourceFileLoader("samples_runner", SAMPLES)
    spec = importlib.util.spec_from_loader("samples_runner", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def read(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def doc_pages():
    """README.md and every page of docs/, relative to the root."""
    return ["README.md", *sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))]


def anchors(markdown):
    """The anchors a Markdown renderer gives the headings of a page."""
    found, seen = set(), {}
    in_fence = False
    for line in markdown.splitlines():
        if line.startswith("```"):
            in_fence = not in_fence
        if in_fence:
            continue
        heading = re.match(r"^#{1,6} (.*)$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


class PackageList(unittest.TestCase):
    """The packages the README tells a reader to install are those ./samples setup installs."""

    def readme_lists(self):
        readme = read("README.md")
        lists = {}
        for build, packages in re.findall(r"(CPU|GPU) build needs[^`]*?\(Debian:\s*`([^`]*)`", readme):
            lists[build.lower()] = sorted(packages.split())
        return lists

    def test_the_readme_names_what_setup_installs_for_each_build(self):
        needs = load_samples().NEEDS
        stated = self.readme_lists()
        for preset in ("cpu", "gpu"):
            with self.subTest(preset=preset):
                self.assertIn(preset, stated, "the README states no package list for this build")
                installed = sorted({r.package for r in needs[preset]})
                self.assertEqual(stated[preset], installed)

    def test_the_readme_names_what_the_tests_add(self):
        runner = load_samples()
        stated = re.search(r"tests also need\s+[^`]*?\(Debian:\s*`([^`]*)`", read("README.md"))
        self.assertIsNotNone(stated, "the README states no package list for the tests")
        self.assertEqual(sorted(stated.group(1).split()), sorted({r.package for r in runner.TEST_NEEDS["cpu"]}))

    def test_the_tests_page_names_what_format_and_fuzz_add(self):
        runner = load_samples()
        page = read(os.path.join("docs", "tests.md"))
        stated = re.search(r"`./samples format`\s+needs [^`]*?\(Debian:\s*`([^`]*)`\)[^`]*?`fuzz`\s+preset"
                           r"[^`]*?\(Debian:\s*`([^`]*)`\)", page)
        self.assertIsNotNone(stated, "docs/tests.md states no package lists for format and fuzz")
        self.assertEqual(stated.group(1).split(), [runner.CLANG_FORMAT.package])
        cpu = {r.package for r in runner.NEEDS["cpu"]}
        self.assertEqual(sorted(stated.group(2).split()),
                         sorted({r.package for r in runner.NEEDS["fuzz"]} - cpu))


class DocLinks(unittest.TestCase):
    """Every docs/ page is in the index, and every relative link reaches its file and heading."""

    def test_every_page_is_linked_from_the_index(self):
        index = read(os.path.join("docs", "README.md"))
        linked = set(re.findall(r"\]\(([^)#\s]+\.md)(?:#[^)]*)?\)", index))
        for page in doc_pages():
            if page.startswith("docs" + os.sep) and page != os.path.join("docs", "README.md"):
                with self.subTest(page=page):
                    self.assertIn(os.path.basename(page), linked)

    def test_every_relative_link_resolves(self):
        for page in doc_pages():
            text = read(page)
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                with self.subTest(page=page, link=target):
                    path, _, anchor = target.partition("#")
                    file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                    self.assertTrue(os.path.exists(os.path.join(ROOT, file)), f"{file} does not exist")
                    if anchor:
                        self.assertIn(anchor, anchors(read(file)), f"{file} has no heading #{anchor}")


class DocLists(unittest.TestCase):
    """The docs' lists of settings and headers name what the CPU device has."""

    def test_the_settings_page_lists_every_setting_the_cpu_device_reads(self):
        read_by_the_device = set()
        for source in glob.glob(os.path.join(ROOT, "cpudevice", "src", "**", "*.cpp"), recursive=True):
            with open(source) as f:
                read_by_the_device |= set(re.findall(r'lookup\((?:\w+, )?"(CPUDEVICE_[A-Z_]+)"\)', f.read()))
        self.assertIn("CPUDEVICE_THREADS", read_by_the_device, "the settings' reader was not found")
        listed = set(re.findall(r"^- `(CPUDEVICE_[A-Z_]+)`", read(os.path.join("docs", "settings.md")), re.MULTILINE))
        self.assertEqual(listed, read_by_the_device)

    def test_the_supported_headers_are_the_cpu_devices_own(self):
        support = read(os.path.join("docs", "support.md"))
        section = support.split("## Headers and the C API", 1)[1]
        first_item = re.match(r"\s*- (.*?)\n(?:- |\n)", section, re.DOTALL).group(1)
        named = set(re.findall(r"`([A-Za-z_0-9/]+\.h)`", first_item))
        include = os.path.join(ROOT, "cpudevice", "include")
        shipped = {name for name in os.listdir(include) if name.endswith(".h")}
        shipped |= {"cooperative_groups/" + name for name in os.listdir(os.path.join(include, "cooperative_groups"))}
        self.assertEqual(named - shipped, set(), "named as supported but not among the CPU device's headers")
        unnamed = {h for h in shipped - named if not re.match(r"sm_\d+_(atomic_functions|intrinsics)\.h$", h)}
        self.assertEqual(unnamed, set(), "the CPU device's headers that the support page leaves out")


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
