# End-to-end tests of the box around builds, runs and checkers: each row a hostile source,
# solution or checker judged under bwrap, checked by its verdict, and by the machine after it:
# its memory back and none of its processes left. Memory bombs are bounded by small limits, fork
# bombs by a count of their own: the machine is shared.
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from typing import Any, Dict, List, Optional, Sequence, Tuple

import kit_judge_test
import package_settings_test
from kit_judge_test import (KIT_JUDGE, A, CE, FS, RE, TL, WA, Case, bwrap_works,
                             end_process, processes_with, write, write_test)

ML, OL = "memory limit", "output limit"
MIB = 1 << 20


def own_memory_stat() -> Optional[str]:
    """The memory.stat file of this process's memory cgroup (v2 or v1), or None."""
    with open("/proc/self/cgroup") as file:
        for line in file.read().splitlines():
            _, controllers, path = line.split(":", 2)
            if "memory" not in controllers.split(",") and controllers:
                continue
            for folder in ("/sys/fs/cgroup" + path, "/sys/fs/cgroup/unified" + path,
                           "/sys/fs/cgroup/memory" + path):
                if os.path.isfile(os.path.join(folder, "memory.stat")) and \
                        (os.path.isfile(os.path.join(folder, "memory.current")) or
                         os.path.isfile(os.path.join(folder, "memory.usage_in_bytes"))):
                    return os.path.join(folder, "memory.stat")
    return None


def memory_cgroup_usable() -> bool:
    """Whether kit-judge can make memory cgroups here, as it looks for them: a writable group of
    cgroup v2 with the memory controller, or of v1's memory hierarchy."""
    with open("/proc/self/cgroup") as file:
        for line in file.read().splitlines():
            _, controllers, path = line.split(":", 2)
            if not controllers:
                folder = "/sys/fs/cgroup" + path
                try:
                    with open(os.path.join(folder, "cgroup.controllers")) as listed:
                        if "memory" in listed.read().split() and os.access(folder, os.W_OK):
                            return True
                except OSError:
                    pass
            elif "memory" in controllers.split(","):
                if os.access("/sys/fs/cgroup/memory" + path, os.W_OK):
                    return True
    return False


CGROUP = memory_cgroup_usable()
NO_CGROUP = "no memory cgroup can be made here (see WithoutCgroupTest)"


def memory_in_use() -> int:
    """Bytes a solution can hold: anonymous memory and tmpfs files, of this process's memory
    cgroup, else of the whole machine. The page cache is left out: the files that tests
    running beside this one write stay cached."""
    stat = own_memory_stat()
    if stat is not None:
        with open(stat) as file:
            fields = dict(line.split() for line in file)
        if "total_rss" in fields:  # v1, counting the groups below this one.
            return int(fields["total_rss"]) + int(fields["total_shmem"])
        return int(fields["anon"]) + int(fields["shmem"])
    with open("/proc/meminfo") as file:
        sizes = {line.split(":")[0]: int(line.split()[1]) * 1024 for line in file}
    return sizes["AnonPages"] + sizes["Shmem"]


def session_groups(pid: int) -> List[str]:
    """The groups of the kit-judge session of process PID under this process's cgroups."""
    found: List[str] = []
    with open("/proc/self/cgroup") as file:
        for line in file.read().splitlines():
            _, controllers, path = line.split(":", 2)
            for root in ("/sys/fs/cgroup", "/sys/fs/cgroup/" + controllers):
                folder = root + path
                if controllers and root == "/sys/fs/cgroup" or not os.path.isdir(folder):
                    continue
                found += [name for name in os.listdir(folder)
                          if name.startswith(f"kit-judge-{pid}")]
    return found


class HostileCase(Case):
    sandbox = True
    machine_memory = True  # It watches the memory come back: one at a time (test_classes.py).

    def setUp(self) -> None:
        super().setUp()
        self.marker = "hostile" + uuid.uuid4().hex[:12]
        self.tests = self.path("tests")
        for number in (1, 2):
            write(os.path.join(self.tests, f"{number}.in"), f"{number} 2\n")
            write(os.path.join(self.tests, f"{number}.ans"), f"{number + 2}\n")
        self.memory_before = memory_in_use()
        self.addCleanup(self.memory_came_back)

    def kit_judge(self, *args: str, env: Optional[Dict[str, str]] = None,
                  prefix: Sequence[str] = (), **kwargs: Any) -> "subprocess.CompletedProcess[str]":
        """kit-judge's output, its pid kept, by which its groups are named."""
        env = dict(os.environ, TMPDIR=self.tmp, **(env or {}))
        with subprocess.Popen(list(prefix) + [KIT_JUDGE] + list(args), env=env, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as judge:
            self.pid = judge.pid
            stdout, stderr = judge.communicate(timeout=120)
        return subprocess.CompletedProcess(judge.args, judge.returncode, stdout, stderr)

    def memory_came_back(self) -> None:
        """Everything the rows held (64 to 2048 MiB each) came back, within the noise: at some
        moment within 30 s, for the tests running beside this one hold memory of their own."""
        shutil.rmtree(self.path("work"), ignore_errors=True)  # Its files are in the page cache.
        deadline = time.monotonic() + 30
        while memory_in_use() - self.memory_before >= 48 * MIB:
            self.assertLess(time.monotonic(), deadline,
                            f"{(memory_in_use() - self.memory_before) // MIB} MiB still held")
            time.sleep(0.2)

    def named(self, name: str, text: str, mode: int = 0o755) -> str:
        """A solution or checker file whose path holds this test's marker."""
        stem, suffix = os.path.splitext(name)
        path = self.path("solutions", f"{stem}-{self.marker}{suffix}")
        write(path, text, mode)
        return path

    def verdicts_of(self, *args: str, env: Optional[Dict[str, str]] = None
                    ) -> Tuple[Dict[str, Dict[str, Any]], "subprocess.CompletedProcess[str]"]:
        """The records of every solution on test 1, by name without the marker, and the
        session's output, after checking that it left no process and no cgroup behind."""
        json_file = self.path("all.json")
        result = self.kit_judge("--json", json_file, *args, env=env or {})
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual([], processes_with(self.marker))
        self.assertEqual([], session_groups(self.pid))
        with open(json_file) as file:
            records = json.load(file)
        return {record["solution"].replace("-" + self.marker, ""): record
                for record in records if record["name"] == "1"}, result


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
@unittest.skipUnless(CGROUP, NO_CGROUP)
class RunLimitsTest(HostileCase):
    def test_memory_output_processes_and_environment(self) -> None:
        touch = ("#include <stdlib.h>\n#include <string.h>\n"
                 "int main(void) { for (int i = 0; i < 1024; i++) {\n"
                 "  char *p = malloc(1 << 20); if (!p) return 3; memset(p, 1, 1 << 20); }\n"
                 "  return 0; }\n")
        solutions = [
            self.named("malloc.c", touch, 0o644),
            # Eight processes of 48 MiB each: none past the limit alone, all of them together.
            self.named("many", "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8; do\n"
                       "  python3 -c 'import time; b = bytearray(48 << 20); time.sleep(4)' &\n"
                       "done\nwait\nread a b; echo $((a + b))\n"),
            # Files of 8 MiB, each within the output limit, filling the private folders.
            self.named("tmpfs", "#!/bin/sh\nfor i in $(seq 40); do\n"
                       "  head -c 8M /dev/zero > /tmp/$i && head -c 8M /dev/zero > /dev/shm/$i"
                       " || exit 1\ndone\nread a b; echo $((a + b))\n"),
            self.named("stdout", "#!/bin/sh\nread a b; echo $((a + b)); exec yes\n"),
            self.named("file", "#!/bin/sh\nread a b; echo $((a + b))\n"
                       "exec head -c 40M /dev/zero > big\n"),
            # Many sleepers: refused past the process limit.
            self.named("forks", "#!/bin/sh\ni=0\nwhile [ $i -lt 300 ]; do\n"
                       f"  sh -c 'sleep 60; :' {self.marker} & i=$((i + 1))\ndone\n"
                       "read a b; echo $((a + b))\n"),
            self.named("noisy", "#!/bin/sh\nhead -c 5M /dev/zero >&2\nread a b; echo $((a + b))\n"),
            self.named("env", "#!/usr/bin/python3\nimport os, sys\n"
                       "print(sorted(os.environ.items()), file=sys.stderr)\n"
                       "a, b = map(int, input().split()); print(a + b)\n"),
        ]
        work = self.path("work")
        verdicts, _ = self.verdicts_of(
            "-t", "20", "-j", "4", "-m", "256", "--output-limit", "8M", "--processes", "32",
            "--env", "KITJUDGE_PASSED", "-w", work, self.tests, *solutions,
            env={"KITJUDGE_PASSED": "yes", "KITJUDGE_SECRET": "no"})
        want = {"malloc.c": ML, "many": ML, "tmpfs": ML, "stdout": OL, "file": OL, "forks": RE,
                "noisy": A, "env": A}
        self.assertEqual(want, {name: record["verdict"] for name, record in verdicts.items()})
        self.assertGreater(verdicts["malloc.c"]["memory_kib"], 200 * 1024)
        self.assertLess(verdicts["noisy"]["memory_kib"], 200 * 1024)
        self.assertTrue(all(record["sandbox"] for record in verdicts.values()))
        self.assertEqual(1, len({record["memory_limited_by"] for record in verdicts.values()}))
        self.assertIn(verdicts["noisy"]["memory_limited_by"], ("cgroup v1", "cgroup v2"))
        self.assertEqual(8 * MIB, verdicts["stdout"]["output_bytes"])
        with open(os.path.join(work, f"stdout-{self.marker}.session", "runs", "1",
                               "output.txt"), "rb") as file:
            self.assertEqual(MIB, len(file.read()))  # The first part, kept.
        with open(os.path.join(work, f"noisy-{self.marker}.session", "runs", "1",
                               "stderr.txt"), "rb") as file:
            self.assertEqual(MIB, len(file.read()))  # Kept to 1 MiB, the rest dropped.
        self.assertEqual(5 * MIB, verdicts["noisy"]["stderr_bytes"])
        with open(os.path.join(work, f"env-{self.marker}.session", "runs", "1",
                               "stderr.txt")) as file:
            # PWD as bwrap sets it in its folder.
            self.assertEqual("[('HOME', '/box'), ('KITJUDGE_PASSED', 'yes'), "
                             "('LANG', 'C.UTF-8'), ('PATH', '/usr/bin:/bin'), ('PWD', '/box')]\n",
                             file.read())

    def test_past_the_memory_or_the_output_limit_agrees_with_run_time_error(self) -> None:
        root = self.path("package")
        write(os.path.join(root, "data", "secret", "1.in"), "1 2\n")
        write(os.path.join(root, "data", "secret", "1.ans"), "3\n")
        hog = "#!/bin/sh\nexec python3 -c 'b = bytearray(300 << 20)'\n"
        for folder, name, text in (("run_time_error", "hog", hog),
                                   ("run_time_error", "flood", "#!/bin/sh\nexec yes\n"),
                                   ("accepted", "hog", hog)):
            write(os.path.join(root, "submissions", folder, f"{name}-{self.marker}"), text,
                  0o755)
        json_file = self.path("all.json")
        result = self.kit_judge("-m", "128", "--output-limit", "1M", "--json", json_file,
                                "--package", root)
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        self.assertEqual(2, result.stdout.count("Expected run_time_error: agrees"))
        self.assertIn("Expected accepted: DISAGREES", result.stdout)
        with open(json_file) as file:
            self.assertEqual([ML, OL, ML], [record["verdict"] for record in json.load(file)])
        self.assertEqual([], processes_with(self.marker))

    def test_the_groups_of_a_killed_session_go_with_the_next_one(self) -> None:
        sleeper = self.named("sleeper", "#!/bin/sh\nexec sleep 600\n")
        judge = subprocess.Popen([KIT_JUDGE, "-t", "2", self.tests, sleeper],
                                 env=dict(os.environ, TMPDIR=self.tmp),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, judge)
        deadline = time.monotonic() + 30
        while set(processes_with(self.marker)) <= {judge.pid}:  # Its own command line.
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.assertNotEqual([], session_groups(judge.pid))
        judge.kill()
        judge.wait()
        while processes_with(self.marker):  # Until Tiklim ends the run at its budget.
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)
        # Left behind, until this session (or one running beside this test) removes them.
        self.verdicts_of(self.tests, self.named("right", "#!/bin/sh\nread a b; echo 3\n"))
        self.assertEqual([], session_groups(judge.pid))

    def test_cpu_time_of_the_whole_tree(self) -> None:
        # Two processes spinning until each has had 0.8 s of CPU time, however loaded the
        # machine is: 1.6 s of CPU time in the tree.
        spin = ("import time\nend = time.process_time() + 0.8\n"
                "while time.process_time() < end: pass\n")
        spinner = self.named("spinner", f"#!/bin/sh\npython3 -c '{spin}' &\n"
                             f"python3 -c '{spin}'\nwait\nread a b; echo $((a + b))\n")
        verdicts, _ = self.verdicts_of("-t", "20", "-w", self.path("work"), self.tests, spinner)
        self.assertEqual(A, verdicts["spinner"]["verdict"])
        self.assertGreater(verdicts["spinner"]["cpu_ms"], 1200)
        verdicts, result = self.verdicts_of("-t", "20", "--cpu-limit", "1", "-w",
                                            self.path("work"), self.tests, spinner)
        self.assertEqual(TL, verdicts["spinner"]["verdict"])
        self.assertIn("CPU time past 1 s", result.stdout)


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
@unittest.skipUnless(CGROUP, NO_CGROUP)
class BuildLimitsTest(HostileCase):
    def test_sources_see_no_answers_and_builds_have_limits(self) -> None:
        # Each prints the answer of test 1 if it can reach it at build time, else 0.
        answer = os.path.join(self.tests, "1.ans")
        reach = ("#include <stdio.h>\n#if __has_include({0})\nint a =\n#include {0}\n;\n"
                 "#else\nint a = 0;\n#endif\nint main(void) {{ printf(\"%d\\n\", a); }}\n")
        incbin = ("#include <stdio.h>\n__asm__(\".section .rodata\\n.global blob\\nblob:\\n"
                  ".incbin \\\"{0}\\\"\\n.byte 0\\n.previous\\n\");\nextern const char blob[];\n"
                  "int main(void) {{ fputs(blob, stdout); return 0; }}\n")
        thieves = {"relative.c": reach.format('"../tests/1.ans"'),
                   "cwd.c": reach.format('"/proc/self/cwd/../../../tests/1.ans"'),
                   "absolute.c": reach.format(f'"{answer}"'),
                   "incbin.c": incbin.format("../tests/1.ans"),
                   "incbin-absolute.c": incbin.format(answer)}
        sources = [self.named(name, text, 0o644) for name, text in thieves.items()]
        sources += [self.named("zero.c", '#include "/dev/zero"\nint main(void) { return 0; }\n',
                               0o644)]
        work = self.path("work")
        verdicts, _ = self.verdicts_of("-j", "2", "-w", work, self.tests, *sources)
        want = {"relative.c": WA, "cwd.c": WA, "absolute.c": WA, "incbin.c": FS,
                "incbin-absolute.c": FS, "zero.c": FS}
        self.assertEqual(want, {name: record["verdict"] for name, record in verdicts.items()})
        with open(os.path.join(work, f"zero-{self.marker}.c.session", "build.txt")) as file:
            self.assertTrue(file.read().endswith(
                "kit-judge: the build failed: past its memory limit of 2G\n"))

    def test_a_slow_build_fails_and_holds_up_only_its_own_solution(self) -> None:
        slow = self.named("slow.cpp", "#include <bits/stdc++.h>\nint main() {\n"
                          "  std::regex r(\"a+\"); std::map<int, std::string> m;\n"
                          "  std::cout << m.size(); }\n", 0o644)
        quick = self.named("quick", "#!/bin/sh\nread a b; echo $((a + b))\n")
        work = self.path("work")
        start = time.monotonic()
        verdicts, result = self.verdicts_of("-j", "2", "--build-time", "1", "-w", work,
                                            self.tests, slow, quick)
        self.assertLess(time.monotonic() - start, 30)
        self.assertEqual((FS, A), (verdicts["slow.cpp"]["verdict"], verdicts["quick"]["verdict"]))
        with open(os.path.join(work, f"slow-{self.marker}.cpp.session", "build.txt")) as file:
            self.assertIn("kit-judge: the build failed: past its time limit of 1 s", file.read())


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
@unittest.skipUnless(CGROUP, NO_CGROUP)
class CheckerLimitsTest(HostileCase):
    def test_hostile_checkers_are_checker_errors(self) -> None:
        # Right, but not byte for byte the answer: the checkers below accept the answer itself
        # (as kit-judge makes sure before any run) and misbehave on the solution's output.
        right = self.named("right", "#!/bin/sh\nread a b; echo \" $((a + b))\"\n")
        checkers = {
            "hang": "#!/bin/sh\ncmp -s \"$2\" \"$3\" && exit 0\nsleep 600\n",
            "hungry": "#!/usr/bin/python3\nimport filecmp, sys\n"
                      "filecmp.cmp(sys.argv[2], sys.argv[3], shallow=False) and sys.exit(0)\n"
                      "b = bytearray(512 << 20)\n",
            # Sees its three files only, and cannot change them.
            "nosy": "#!/bin/sh\n[ \"$(ls /judge)\" = \"$(printf 'answer.txt\\ninput.txt\\n"
                    "output.txt')\" ] || exit 5\n"
                    "echo 0 > \"$2\" 2>/dev/null && exit 6\n"
                    "[ -e \"$(dirname \"$3\")/../tests\" ] && exit 7\nexit 0\n",
        }
        want = {"hang": (CE, "checker past 1 s"), "hungry": (CE, "checker past 128M"),
                "nosy": (A, "")}
        for name, text in checkers.items():
            checker = self.named(name, text)
            start = time.monotonic()
            verdicts, result = self.verdicts_of("--checker", checker, "--checker-time", "1",
                                                "--checker-memory", "128", "-w",
                                                self.path("work"), self.tests, right)
            self.assertLess(time.monotonic() - start, 30, name)
            self.assertEqual(want[name][0], verdicts["right"]["verdict"], name)
            self.assertIn(want[name][1], result.stdout, name)


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedCheckerTest(kit_judge_test.CheckerTest):  # By the module: not run twice.
    sandbox = True


@unittest.skipUnless(bwrap_works(), "bwrap does not work here")
class SandboxedProblemYamlTest(package_settings_test.ProblemYamlTest):
    """A package's output validator, built and run in the box."""
    sandbox = True


AS_NOBODY = CGROUP and os.getuid() == 0 and shutil.which("setpriv")


@unittest.skipUnless(bwrap_works() and (AS_NOBODY or not CGROUP),
                     "needs bwrap, and no cgroup here or root to judge as another user")
class WithoutCgroupTest(HostileCase):
    """Where no memory cgroup can be made (as a user who may not, where cgroups can be made):
    the rlimits stand in, and say so once."""

    def kit_judge(self, *args: str, env: Optional[Dict[str, str]] = None,
                  prefix: Sequence[str] = (), **kwargs: Any) -> "subprocess.CompletedProcess[str]":
        if not AS_NOBODY:
            return super().kit_judge(*args, env=env)
        for top, folders, files in os.walk(self.dir):
            for name in folders + files:
                os.chmod(os.path.join(top, name), 0o777)
        os.chmod(self.dir, 0o777)
        return super().kit_judge(*args, env=env, prefix=["setpriv", "--reuid", "65534",
                                                          "--regid", "65534", "--clear-groups"])

    def test_rlimits_in_place_of_the_cgroup(self) -> None:
        grow = ("#include <stdlib.h>\n#include <string.h>\n"
                "int main(void) { for (int i = 0; i < 1024; i++) {\n"
                "  char *p = malloc(1 << 20); if (!p) return 3; memset(p, 1, 1 << 20); }\n"
                "  return 0; }\n")
        solutions = [self.named("malloc.c", grow, 0o644),
                     self.named("tmpfs", "#!/bin/sh\nfor i in $(seq 40); do\n"
                                "  head -c 8M /dev/zero > /tmp/$i || exit 1\ndone\n"),
                     self.named("right", "#!/bin/sh\nread a b; echo $((a + b))\n"),
                     # Threads, each with a stack of the size RLIMIT_STACK gives by default.
                     self.named("threads.c", "#include <pthread.h>\n#include <stdio.h>\n"
                                "static void *none(void *p) { return p; }\n"
                                "int main(void) { pthread_t t[4]; int a, b;\n"
                                "  for (int i = 0; i < 4; i++)\n"
                                "    if (pthread_create(&t[i], 0, none, 0)) return 4;\n"
                                "  for (int i = 0; i < 4; i++) pthread_join(t[i], 0);\n"
                                "  if (scanf(\"%d %d\", &a, &b) != 2) return 1;\n"
                                "  printf(\"%d\\n\", a + b); return 0; }\n", 0o644)]
        verdicts, result = self.verdicts_of("-m", "64", "-w", self.path("work"), self.tests,
                                            *solutions)
        self.assertEqual({"malloc.c": RE, "tmpfs": RE, "right": A, "threads.c": A},
                         {name: record["verdict"] for name, record in verdicts.items()})
        self.assertIn("exit status 3", result.stdout)  # malloc failed.
        self.assertEqual(1, result.stderr.count("RLIMIT_AS, a weaker limit"), result.stderr)
        # Said where the results are read too: each table, each result, the page.
        warning = "WARNING: no memory cgroup: memory limited per process (RLIMIT_AS)"
        self.assertEqual(len(solutions), result.stdout.count(warning), result.stdout)
        self.assertEqual({"rlimit (RLIMIT_AS)"},
                         {record["memory_limited_by"] for record in verdicts.values()})
        with open(self.path("work", "right-" + self.marker + ".session", "results.csv")) as file:
            self.assertIn(",rlimit (RLIMIT_AS),", file.read())
        with open(self.path("work", "report.html")) as file:
            self.assertIn("Memory limited by rlimit (RLIMIT_AS): per process", file.read())


class LimitOptionsTest(Case):
    def test_bad_limits_stop_before_anything_runs_and_sizes_take_units(self) -> None:
        tests = self.path("tests")
        write(os.path.join(tests, "1.in"), "1 2\n")
        write(os.path.join(tests, "1.ans"), "3\n")
        right = self.solution("right")
        for args in (["-m", "0"], ["-m", "12X"], ["-m", "1.5G"], ["--output-limit", "-1"],
                     ["--processes", "0"], ["--cpu-limit", "0"], ["--cpu-limit", "x"],
                     ["--build-time", "-3"], ["--checker-time", "nan"]):
            result = self.kit_judge("-w", self.path("work"), *args, tests, right)
            self.assertEqual(2, result.returncode, args)
            self.assertIn(args[1], result.stderr, args)
            self.assertEqual("", result.stdout, args)
        # A size is MiB without a unit: the limit in the detail says so.
        hog = self.solution("hog", "#!/bin/sh\nexec yes\n")
        for size, shown in (("3", "3M"), ("2048K", "2M")):
            verdicts, result = self.judged("--output-limit", size, "-t", "30T", tests, hog)
            self.assertEqual(OL, verdicts["hog"]["1"]["verdict"], size)
            self.assertIn(f"reached {shown}", result.stdout, size)
        verdicts, _ = self.judged("-m", "1G", "--output-limit", "1g", tests, right)
        self.assertEqual(A, verdicts["right"]["1"]["verdict"])

    def test_an_output_of_the_limit_itself_reached_it(self) -> None:
        # An output of exactly the limit may have been cut there; one byte less cannot have.
        write_test(self.path("tests"), "1", "1 2\n", "3\n")
        sizes = {1023: A, 1024: OL}
        # The right answer, padded with blanks to SIZE bytes in all.
        paths = [self.solution(f"pad{size}", f"#!/bin/sh\nprintf '3%{size - 2}s\\n' ''\n")
                 for size in sizes]
        verdicts, _ = self.judged("--output-limit", "1K", self.path("tests"), *paths)
        self.assertEqual({f"pad{size}": verdict for size, verdict in sizes.items()},
                         {name: records["1"]["verdict"] for name, records in verdicts.items()})


UNIFIED = "/sys/fs/cgroup/unified"


@unittest.skipUnless(os.path.isfile(os.path.join(UNIFIED, "cgroup.procs")) and
                     os.access(UNIFIED, os.W_OK), "no writable cgroup v2 beside cgroup v1")
class CgroupV2Test(unittest.TestCase):
    """What of a cgroup v2 group works where its memory controller is bound to v1: joining it
    through kit-exec, its CPU time, and its removal with what was left running in it."""

    def test_a_group_of_cgroup_v2(self) -> None:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from kit_judge.cgroups import Group
        kit_exec = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(KIT_JUDGE))),
                                "libexec", "kit-judge", "kit-exec")
        folder = os.path.join(UNIFIED, f"kit-judge-test-{uuid.uuid4().hex[:12]}")
        os.mkdir(folder)
        group = Group({"": folder}, 2)
        self.addCleanup(group.remove)  # Ends what is left in it, whatever fails first.
        scratch = tempfile.mkdtemp(prefix="kit-judge-test-")
        self.addCleanup(shutil.rmtree, scratch)
        status = os.path.join(scratch, "status")
        # Spins for 0.4 s of the clock, and leaves a sleeper behind, on /dev/null: it holds no
        # pipe of the test runner's.
        spin = "end=$(($(date +%s%N) + 400000000)); while [ $(date +%s%N) -lt $end ]; do :; done"
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run([kit_exec, "/bin/sh", "-c", f"sleep 600 & {spin}"], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60,
                       env={"KIT_EXEC_STATUS": status,
                            "KIT_EXEC_CGROUPS": group.procs_files()[0]})
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        with open(os.path.join(folder, "cgroup.procs")) as file:
            left = file.read().split()
        self.assertEqual(1, len(left))  # The sleeper.
        # The group's CPU time is what the spin was measured to take, however little of the
        # machine it had: the sleeper's is next to none.
        measured_ms = 1000 * (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        cpu_ms = group.usage().cpu_ms
        if cpu_ms is None:
            self.fail("the group gave no CPU time")
        self.assertAlmostEqual(measured_ms, cpu_ms, delta=max(20, measured_ms / 10))
        group.remove()
        self.assertFalse(os.path.exists(folder))
        try:
            with open(f"/proc/{left[0]}/stat") as file:
                self.assertEqual("Z", file.read().rsplit(")", 1)[1].split()[0])  # Not reaped yet.
        except FileNotFoundError:
            pass


if __name__ == "__main__":
    unittest.main()
