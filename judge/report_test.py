# End-to-end tests of kit-judge's results page, read as a browser renders it: headless Chromium
# ($CHROMIUM, else chromium on the search path) loads the page, the test reads the DOM it
# rendered and keeps a screenshot in the build folder; and of the progress bar on a terminal.
import base64
import html.parser
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from typing import Any, Callable, Dict, List, Optional, Set, Tuple

from kit_judge.numbers import TICK_MS
from kit_judge_test import (A, KIT_JUDGE, SOLUTIONS, TL, WA, Case, end_process, write,
                             write_test)

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
BUILD = os.path.dirname(os.path.dirname(os.path.abspath(KIT_JUDGE)))
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium") or \
    shutil.which("chromium-browser") or ""  # "": none.


class Dom(html.parser.HTMLParser):
    """The rendered page: per row of the matrix, its solution, agreement, points, ticks and the
    verdicts of its cells; every tag with its attributes; the text of the whole page."""

    def __init__(self, text: str) -> None:
        super().__init__()
        self.rows: Dict[str, Dict[str, Any]] = {}
        self.tags: List[Tuple[str, Dict[str, str]]] = []  # A valueless attribute's is "".
        self.text: List[str] = []
        self.row: Optional[Dict[str, Any]] = None
        self.field: Optional[str] = None
        self.feed(text)

    def handle_starttag(self, tag: str, pairs: List[Tuple[str, Optional[str]]]) -> None:
        attrs = {name: value or "" for name, value in pairs}
        self.tags.append((tag, attrs))
        if tag == "tr" and "data-solution" in attrs:
            self.row = {"class": attrs.get("class", ""), "verdicts": [], "agrees": None,
                        "points": "", "ticks": ""}
            self.rows[attrs["data-solution"]] = self.row
        elif tag == "td" and self.row is not None:
            if "data-verdict" in attrs:
                self.row["verdicts"].append(attrs["data-verdict"])
            if "data-agrees" in attrs:
                self.row["agrees"] = attrs["data-agrees"]
            self.field = attrs.get("class") if attrs.get("class") in ("points", "ticks") \
                else None

    def handle_endtag(self, tag: str) -> None:
        if tag == "tr":
            self.row = None
        self.field = None

    def handle_data(self, data: str) -> None:
        self.text.append(data)
        if self.row is not None and self.field:
            self.row[self.field] += data.strip()


class Browser:
    """Headless Chromium driven over its DevTools pipe (descriptors 3 and 4, messages ended by
    NUL), for what a page's rendering says: positions after a scroll, the width at a small
    screen, the time to load. The page itself runs no script; the test's questions are asked
    through DevTools."""

    def __init__(self, profile: str) -> None:
        commands, self.commands = os.pipe()
        self.replies, replies = os.pipe()

        def descriptors() -> None:
            # Copies first: a pipe's own descriptor may already be 3 or 4, close-on-exec.
            ends = os.dup(commands), os.dup(replies)
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--remote-debugging-pipe",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses root without it.
        self.process = subprocess.Popen([CHROMIUM] + flags, preexec_fn=descriptors,
                                        close_fds=False, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(commands)
        os.close(replies)
        self.pending = b""
        self.events: List[Dict[str, Any]] = []
        self.last = 0
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        self.call("Page.enable", in_page=True)

    def close(self) -> None:
        try:
            self.call("Browser.close")
        finally:
            os.close(self.commands)
            os.close(self.replies)
            self.process.wait(timeout=60)

    def call(self, method: str, in_page: bool = False, **params: Any) -> Any:
        self.last += 1
        message: Dict[str, Any] = {"id": self.last, "method": method, "params": params}
        if in_page:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.receive()
            if reply.get("id") == self.last:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def receive(self) -> Any:
        while b"\0" not in self.pending:
            ready, _, _ = select.select([self.replies], [], [], 120)  # A hang guard.
            if not ready:
                raise AssertionError("Chromium stopped answering")
            chunk = os.read(self.replies, 1 << 16)
            if not chunk:
                raise AssertionError("Chromium ended")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def load(self, url: str, width: int, height: int = 900) -> float:
        """URL loaded in a window WIDTH pixels wide; the seconds until its load event."""
        self.call("Emulation.setDeviceMetricsOverride", in_page=True, width=width,
                  height=height, deviceScaleFactor=1, mobile=False)
        self.events = [event for event in self.events
                       if event.get("method") != "Page.loadEventFired"]
        start = time.monotonic()
        self.call("Page.navigate", in_page=True, url=url)
        while not any(event.get("method") == "Page.loadEventFired" for event in self.events):
            self.events.append(self.receive())
        return time.monotonic() - start

    def value(self, expression: str) -> Any:
        """What EXPRESSION gives in the page, as JSON makes it."""
        result = self.call("Runtime.evaluate", in_page=True, expression=expression,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def screenshot(self, path: str) -> None:
        shot = self.call("Page.captureScreenshot", in_page=True, format="png")
        with open(path, "wb") as file:
            file.write(base64.b64decode(shot["data"]))


# A problem of 300 tests, where test N holds "N 1" and its answer N + 1, and 12 solutions, as
# a contest's jury would have them: six right, one wrong on two tests, one too slow on one, one
# that crashes on six, one wrong everywhere, one whose output is words everywhere, one right
# but slow on half the tests.
MANY_SOLUTIONS = dict(
    {f"right{number}": SOLUTIONS["right"] for number in range(1, 7)},
    wa2="#!/bin/sh\nread a b; [ $a = 23 -o $a = 35 ] && echo 0 || echo $((a + b))\n",
    tl1="#!/bin/sh\nread a b; [ $a = 40 ] && sleep 3; echo $((a + b))\n",
    re6="#!/bin/sh\nread a b; [ $((a % 50)) = 7 ] && exit 3; echo $((a + b))\n",
    allwrong=SOLUTIONS["wrong"], words=SOLUTIONS["words"],
    slowish="#!/bin/sh\nread a b; [ $a -gt 150 ] && sleep 0.3; echo $((a + b))\n")


@unittest.skipUnless(CHROMIUM, "no chromium here (set $CHROMIUM)")
class ContestScalePageTest(Case):
    @staticmethod
    def slow_tests(work: str, budget_ticks: int) -> Set[int]:
        """The tests where a solution of those that decide the matrix (all but the two wrong
        on every test) ran longer than half the budget, by its results.json."""
        slow: Set[int] = set()
        for name in set(MANY_SOLUTIONS) - {"allwrong", "words"}:
            with open(os.path.join(work, f"{name}.session", "results.json")) as file:
                slow |= {run["test"] for run in json.load(file)
                         if run["wall_ms"] > 0.5 * budget_ticks * TICK_MS}
        return slow

    def test_the_page_of_300_tests_and_12_solutions(self) -> None:
        tests = self.path("tests")
        for number in range(1, 301):
            write_test(tests, str(number), f"{number} 1\n", f"{number + 1}\n")
        paths = [self.solution(name, text) for name, text in MANY_SOLUTIONS.items()]
        work = self.path("work")
        session = self.kit_judge("-t", "18T", "-j", "8", "-w", work, tests, *paths)
        self.assertEqual(0, session.returncode, session.stderr)
        page = os.path.join(work, "report.html")
        self.assertLess(os.path.getsize(page), 2 << 20)
        with open(page, encoding="utf-8") as file:
            dom = Dom(file.read())
        summary = {attrs["data-summary"]: index for index, (tag, attrs) in enumerate(dom.tags)
                   if "data-summary" in attrs}
        self.assertEqual(sorted(MANY_SOLUTIONS), sorted(summary))

        browser = Browser(tempfile.mkdtemp(prefix="chromium-", dir=self.dir))
        self.addCleanup(browser.close)
        seconds = browser.load("file://" + page, 1400)
        print(f"\n300 x 12 page: {os.path.getsize(page)} bytes, loaded in {seconds:.2f} s")
        browser.screenshot(os.path.join(BUILD, "judge-report-contest.png"))
        # The summary comes first, a line per solution saying what failed where.
        self.assertEqual("Summary", browser.value("document.querySelector('h2').textContent"))
        lines = browser.value("Object.fromEntries([...document.querySelectorAll("
                              "'#summary tr[data-summary]')].map(row => [row.dataset.summary, "
                              "row.querySelector('.fails').textContent]))")
        self.assertEqual({"wa2": "WA on 23, 35 (2 tests)", "tl1": "TL on 40",
                          "re6": "RE on 7, 57, 107, 157, 207, 257 (6 tests)",
                          "allwrong": "WA on 1-300 (300 tests)", "right1": "none"},
                         {name: lines[name] for name in ("wa2", "tl1", "re6", "allwrong",
                                                         "right1")})
        # At first the matrix shows the tests where a solution accepted on most tests failed
        # or was slow; the toggle shows them all.
        shown_tests = ("[...document.querySelectorAll('#matrix thead th.test')]"
                       ".filter(th => th.offsetWidth > 0).map(th => +th.textContent)")
        # A run slower than half the budget stands out too: under load any of them may be, so
        # those are taken from what the runs measured.
        failed = [7, 23, 35, 40, 57, 107, 157, 207, 257]
        self.assertEqual(sorted(set(failed) | self.slow_tests(work, 18)),
                         browser.value(shown_tests))
        browser.value("document.getElementById('all-tests').click()")
        self.assertEqual(list(range(1, 301)), browser.value(shown_tests))
        # Scrolled to the far right, the solution column stays at the left edge.
        place = browser.value(
            "(() => { const box = document.querySelector('#matrix').parentElement;"
            " box.scrollLeft = box.scrollWidth;"
            " const name = document.querySelector('#matrix tbody th.solution');"
            " const first = document.querySelector('#matrix tbody td.run');"
            " return [box.scrollLeft, box.getBoundingClientRect().left,"
            " name.getBoundingClientRect().left, first.getBoundingClientRect().right]; })()")
        scrolled, left, column, first_cell = place
        self.assertGreater(scrolled, 5000)
        self.assertAlmostEqual(left, column, delta=2)
        self.assertLess(first_cell, left)  # Test 1's cells are out of sight.
        browser.screenshot(os.path.join(BUILD, "judge-report-contest-scrolled.png"))
        # A wrong answer's detail: Vercomp's message in Cyrillic, the first difference.
        detail = browser.value(f"document.getElementById('r{list(MANY_SOLUTIONS).index('wa2')}"
                               "-23').textContent")
        self.assertIn("неверный", detail)
        self.assertIn("line 1", detail)
        self.assertIn("24", detail)
        # On a 600 px screen: nothing wider than the screen but what scrolls in its box.
        browser.load("file://" + page, 600)
        self.assertLessEqual(browser.value("document.documentElement.scrollWidth"), 600)
        browser.screenshot(os.path.join(BUILD, "judge-report-600px.png"))


@unittest.skipUnless(CHROMIUM, "no chromium here (set $CHROMIUM)")
class ReportTest(Case):
    def browse(self, page: str, screenshot: str) -> Dom:
        """The DOM of PAGE as headless Chromium rendered it, and its screenshot."""
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.dir)
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1100,1200"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses root without it.
        url = "file://" + os.path.abspath(page)
        dom = subprocess.run([CHROMIUM] + flags + ["--dump-dom", url], capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(0, dom.returncode, dom.stderr)
        shot = subprocess.run([CHROMIUM] + flags + [f"--screenshot={screenshot}", url],
                              capture_output=True, timeout=120)
        self.assertEqual(0, shot.returncode, shot.stderr)
        with open(screenshot, "rb") as file:
            self.assertEqual(b"\x89PNG", file.read(4))
        return Dom(dom.stdout)

    def assert_fetches_nothing(self, page: str, dom: Dom) -> None:
        """No script, and nothing the page could fetch: every reference is a relative link,
        and the rendered page keeps the policy that forbids any load."""
        with open(page) as file:
            text = file.read()
        for reference in ("http:", "https:", "src=", "url(", "@import", "<script"):
            self.assertNotIn(reference, text)
        policies = [attrs.get("content", "") for tag, attrs in dom.tags
                    if tag == "meta" and attrs.get("http-equiv") == "Content-Security-Policy"]
        self.assertEqual(1, len(policies))
        self.assertTrue(policies[0].startswith("default-src 'none'"), policies)
        for tag, attrs in dom.tags:
            self.assertNotIn("src", attrs, tag)
            if "href" in attrs:
                self.assertNotIn(":", attrs["href"])

    def test_the_sample_session_in_a_browser(self) -> None:
        work = self.path("sample")
        session = subprocess.run([os.path.join(EXAMPLES, "judge-sample.sh"), work],
                                 env=dict(os.environ, KIT_BIN=os.path.dirname(KIT_JUDGE)),
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(0, session.returncode, session.stderr)
        page = os.path.join(work, "report.html")
        self.assertIn(f"Results page: {page}", session.stdout)
        dom = self.browse(page, os.path.join(BUILD, "judge-report-sample.png"))
        self.assertEqual({"sum": [A] * 5, "sum_wrong": [WA, WA, A, WA, WA],
                          "sum_slow": [A, A, A, TL, TL]},
                         {name: row["verdicts"] for name, row in dom.rows.items()})
        # The totals as the summary files hold them: the points are the sample's, the ticks
        # what the runs took on this machine, as Tally_Tot summed them.
        summaries = {}
        for name in dom.rows:
            with open(os.path.join(work, f"{name}.session", "summary.txt")) as file:
                points, ticks = file.read().split()
            summaries[name] = (points, ticks)
        self.assertEqual({"sum": "50", "sum_wrong": "10", "sum_slow": "30"},
                         {name: points for name, (points, _) in summaries.items()})
        self.assertEqual(summaries,
                         {name: (row["points"], row["ticks"]) for name, row in dom.rows.items()})
        self.assert_fetches_nothing(page, dom)
        # Links to each run's output and standard error, which are there.
        links = [attrs["href"] for tag, attrs in dom.tags if tag == "a"]
        self.assertIn("sum_slow.session/runs/4/stderr.txt", links)
        ids = {attrs["id"] for tag, attrs in dom.tags if "id" in attrs}
        for link in links:
            if link.startswith("#"):
                self.assertIn(link[1:], ids)
            else:
                self.assertTrue(os.path.isfile(os.path.join(work, link)), link)
        # The slowest run of the accepted solution, sum, on each test; the histogram of all
        # runs: 15, the 2 ended at the budget of 989 ms in its bin or past it.
        bars = [attrs for tag, attrs in dom.tags if tag == "rect" and attrs.get("class") == "bar"]
        self.assertEqual((5, {"sum"}), (len(bars), {bar["data-solution"] for bar in bars}))
        bins = {int(attrs["data-to"]): int(attrs["data-count"]) for tag, attrs in dom.tags
                if tag == "rect" and attrs.get("class") == "bin"}
        self.assertEqual(15, sum(bins.values()))
        self.assertEqual(2, sum(count for end, count in bins.items() if end > 989))

    def test_a_package_with_agreement_marks_and_names_that_are_not_markup(self) -> None:
        root = self.path("package")
        write_test(os.path.join(root, "data", "sample"), "1", "1 2\n", "3\n")
        write_test(os.path.join(root, "data", "secret"), "<b>big</b>", "300 5\n", "305\n")
        submissions = os.path.join(root, "submissions")
        write(os.path.join(submissions, "accepted", "right"), SOLUTIONS["right"], 0o755)
        write(os.path.join(submissions, "accepted", "<em>x&amp;"), SOLUTIONS["wrong"], 0o755)
        write(os.path.join(submissions, "wrong_answer", "wrong"), SOLUTIONS["wrong"], 0o755)
        page = self.path("elsewhere", "page.html")
        os.makedirs(os.path.dirname(page))
        result = self.kit_judge("-t", "18T", "--html", page, "--package", root)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn(f"Results page: {page}", result.stdout)
        dom = self.browse(page, os.path.join(BUILD, "judge-report-package.png"))
        rows = dom.rows
        self.assertEqual(["accepted/<em>x&amp;", "accepted/right", "wrong_answer/wrong"],
                         sorted(rows))
        self.assertEqual(("no", "disagrees", [WA, WA]), (
            rows["accepted/<em>x&amp;"]["agrees"], rows["accepted/<em>x&amp;"]["class"],
            rows["accepted/<em>x&amp;"]["verdicts"]))
        self.assertEqual(("yes", ""), (rows["accepted/right"]["agrees"],
                                       rows["accepted/right"]["class"]))
        # Stopped at its first test not accepted: the second was never run.
        self.assertEqual(("yes", [WA, ""]), (rows["wrong_answer/wrong"]["agrees"],
                                             rows["wrong_answer/wrong"]["verdicts"]))
        self.assertNotIn("em", [tag for tag, _ in dom.tags])
        self.assertNotIn("b", [tag for tag, _ in dom.tags])
        self.assertIn("<b>big</b>", "".join(dom.text))
        groups = [attrs["class"] for tag, attrs in dom.tags
                  if tag == "th" and "test" in attrs.get("class", "").split()]
        self.assertEqual(["sample test", "secret test"], groups)
        # The work folder was a temporary one, gone now: no links into it.
        self.assertEqual([], [attrs["href"] for tag, attrs in dom.tags
                              if tag == "a" and not attrs["href"].startswith("#")])
        self.assert_fetches_nothing(page, dom)


def on_a_terminal(command: List[str], env: Dict[str, str], stop_after: Optional[bytes] = None,
                  stop: int = signal.SIGINT,
                  ready: Callable[[], bool] = lambda: True) -> Tuple[bytes, int]:
    """What COMMAND shows on a terminal (its standard output and error both), and its exit
    status; with STOP_AFTER, the signal STOP (Ctrl-C's) once that text has been shown and
    READY says so."""
    controller, terminal = pty.openpty()
    try:
        judged = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=terminal,
                                  stderr=terminal, env=env)
    finally:
        os.close(terminal)  # The child holds it: the reads end once its writers are gone.
    try:
        shown, deadline = b"", time.monotonic() + 120  # A hang guard.
        while time.monotonic() < deadline:
            if stop_after is not None and stop_after in shown and ready():
                judged.send_signal(stop)
                stop_after = None
            if select.select([controller], [], [], 0.1)[0]:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # EIO: every writer of the terminal is gone.
                    chunk = b""
                if not chunk and judged.poll() is not None:
                    break
                shown += chunk
            elif judged.poll() is not None:
                break
        return shown.replace(b"\r\n", b"\n"), judged.wait(timeout=60)
    finally:
        end_process(judged)
        os.close(controller)


class TerminalSessionTest(Case):
    def make_package(self) -> str:
        root = self.path("package")
        for number in range(1, 4):
            write_test(os.path.join(root, "data", "secret"), str(number), f"{number} 1\n",
                       f"{number + 1}\n")
        # Slow enough for the progress line to be drawn while the accepted one is timed.
        slowish = "#!/bin/sh\nsleep 0.3; read a b; echo $((a + b))\n"
        write(os.path.join(root, "submissions", "accepted", "slowish"), slowish, 0o755)
        write(os.path.join(root, "submissions", "wrong_answer", "wrong"), SOLUTIONS["wrong"],
              0o755)
        write(os.path.join(root, "submissions", "wrong_answer", "right"), SOLUTIONS["right"],
              0o755)
        return root

    def test_the_closing_summary_and_the_budget_line_apart_from_the_progress_line(self) -> None:
        env = dict(os.environ, KIT_JUDGE_SANDBOX="off", TMPDIR=self.tmp)
        shown, status = on_a_terminal([KIT_JUDGE, "-j", "1", "--package", self.make_package()],
                                      env)
        self.assertEqual(1, status, shown)
        # The budget, chosen once the accepted solution is timed, on a line of its own.
        before = shown[:shown.index(b"Budget: ")]
        self.assertIn(b"judged 1 of 9 runs", before)  # The progress line was drawn...
        self.assertTrue(before.endswith(b"\r\x1b[K"), before[-80:])  # ...and cleared.
        summary = shown[shown.rindex(b"Summary:\n"):].decode()
        self.assertEqual(
            ["Summary:",
             "  accepted/slowish    30 of 30 points; expected accepted, got accepted, as expected",
             "  wrong_answer/right  30 of 30 points; expected wrong_answer, got accepted, NOT AS "
             "EXPECTED",
             "  wrong_answer/wrong  0 of 30 points; expected wrong_answer, got wrong answer on "
             "test 1, as expected"], summary.splitlines()[:4])

    def test_the_summary_alone_of_some_solutions_over_some_tests(self) -> None:
        tests = self.path("tests")
        for number in range(1, 6):
            write_test(tests, str(number), f"{number} 1\n", f"{number + 1}\n")
        paths = [self.solution(name) for name in ("right", "wrong", "words")]
        env = dict(os.environ, KIT_JUDGE_SANDBOX="off", TMPDIR=self.tmp)
        shown, status = on_a_terminal([KIT_JUDGE, "-q", "--solutions", "w*", "--tests", "[2-4]",
                                       tests] + paths, env)
        self.assertEqual(0, status, shown)
        self.assertNotIn(b"Judging", shown)
        self.assertNotIn(b"Total:", shown)
        self.assertEqual(["Summary:", "  wrong  0 of 30 points; WA on 1-3",
                          "  words  0 of 30 points; BO on 1-3"],
                         shown[shown.index(b"Summary:"):].decode().splitlines())

    def test_a_stop_says_how_far_it_got_and_what_never_started(self) -> None:
        tests = self.path("tests")
        for number in range(1, 3):
            write_test(tests, str(number), f"{number} 1\n", f"{number + 1}\n")
        marks = self.path("marks")
        os.makedirs(marks)
        # Each leaves a mark as its run starts; part (its second test) and idle (every test)
        # then sleep, past the stop.
        part = self.solution("part", f"#!/bin/sh\nread a b; touch {marks}/part-$a\n"
                             "[ $a = 1 ] || sleep 60\necho $((a + b))\n")
        idle = self.solution("idle", f"#!/bin/sh\nread a b; touch {marks}/idle-$a\nsleep 60\n")
        env = dict(os.environ, KIT_JUDGE_SANDBOX="off", TMPDIR=self.tmp)
        results = self.path("all.json")
        shown, status = on_a_terminal(
            [KIT_JUDGE, "-j", "2", "--json", results, tests, part, idle,
             self.solution("right")], env, stop_after=b"    1  1                accepted",
            stop=signal.SIGTERM, ready=lambda: sorted(os.listdir(marks)) == [
                "idle-1", "part-1", "part-2"])
        self.assertEqual(130, status, shown)
        self.assertIn(b"\nStopped after 1 run of 6; stopped part-way: part (1 of 2 tests "
                      b"judged), idle (0 of 2 tests judged); not started: right\n", shown)
        self.assertIn(b"  part   10 of 20 points, 1 of 2 tests judged\n", shown)
        with open(self.path("all.session.json")) as file:
            record = json.load(file)
        self.assertEqual({"part": "stopped", "idle": "stopped", "right": "not started"},
                         {entry["solution"]: entry["state"] for entry in record["solutions"]})


class ProgressBarTest(Case):
    def test_a_bar_with_the_time_left_on_a_terminal_and_nothing_in_a_pipe(self) -> None:
        tests = self.path("tests")
        for number in range(1, 5):
            write(os.path.join(tests, f"{number}.in"), "1 2\n")
            write(os.path.join(tests, f"{number}.ans"), "3\n")
        slowish = self.solution("slowish", "#!/bin/sh\nsleep 0.5; read a b; echo $((a + b))\n")
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        self.addCleanup(os.close, terminal)
        env = dict(os.environ, KIT_JUDGE_SANDBOX="off")
        judged = subprocess.Popen([KIT_JUDGE, "-j", "1", tests, slowish], stderr=terminal,
                                  stdout=subprocess.PIPE, env=env)
        self.addCleanup(end_process, judged)
        shown = b""
        while judged.poll() is None or select.select([controller], [], [], 0)[0]:
            if select.select([controller], [], [], 0.1)[0]:
                shown += os.read(controller, 4096)
        assert judged.stdout is not None  # A pipe.
        judged.stdout.close()
        self.assertEqual(0, judged.returncode)
        self.assertIn(b"[" + b"#" * 5 + b"." * 15 + b"] judged 1 of 4 runs, 3 left, about ",
                      shown)
        self.assertIn(b" s to go", shown)
        self.assertIn(b"[" + b"#" * 20 + b"] judged 4 of 4 runs, 0 left", shown)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown)
        piped = self.kit_judge(tests, slowish)
        self.assertEqual(0, piped.returncode)
        self.assertNotIn("\r", piped.stderr + piped.stdout)
        self.assertNotIn("runs,", piped.stderr + piped.stdout)


if __name__ == "__main__":
    unittest.main()
