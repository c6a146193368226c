# End-to-end tests of kit-judge's results page, read as a browser renders it: headless Chromium
# ($CHROMIUM, else chromium on the search path) loads the page, the test reads the DOM it
# rendered and keeps a screenshot in the build folder; and of the progress bar on a terminal.
import html.parser
import os
import pty
import select
import shutil
import subprocess
import tempfile
import unittest

from kit_judge_test import A, KIT_JUDGE, SOLUTIONS, TL, WA, Case, write, write_test

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
BUILD = os.path.dirname(os.path.dirname(os.path.abspath(KIT_JUDGE)))
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium") or \
    shutil.which("chromium-browser")


class Dom(html.parser.HTMLParser):
    """The rendered page: per row of the matrix, its solution, agreement, points, ticks and the
    verdicts of its cells; every tag with its attributes; the text of the whole page."""

    def __init__(self, text):
        super().__init__()
        self.rows, self.tags, self.text = {}, [], []
        self.row = self.field = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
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

    def handle_endtag(self, tag):
        if tag == "tr":
            self.row = None
        self.field = None

    def handle_data(self, data):
        self.text.append(data)
        if self.row is not None and self.field:
            self.row[self.field] += data.strip()


@unittest.skipUnless(CHROMIUM, "no chromium here (set $CHROMIUM)")
class ReportTest(Case):
    def browse(self, page, screenshot):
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

    def assert_fetches_nothing(self, page, dom):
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

    def test_the_sample_session_in_a_browser(self):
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
        # The totals as the summary files hold them.
        self.assertEqual({"sum": ("50", "0"), "sum_wrong": ("10", "0"),
                          "sum_slow": ("30", "36")},
                         {name: (row["points"], row["ticks"]) for name, row in dom.rows.items()})
        self.assert_fetches_nothing(page, dom)
        # Links to each run's output and standard error, which are there.
        links = [attrs["href"] for tag, attrs in dom.tags if tag == "a"]
        self.assertIn("sum_slow.session/runs/4/stderr.txt", links)
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(work, link)), link)
        # The slowest accepted run per test and the histogram of all runs: 15 runs, 2 at 18.
        bars = [attrs for tag, attrs in dom.tags if tag == "rect" and attrs.get("class") == "bar"]
        self.assertEqual(5, len(bars))
        bins = {int(attrs["data-from"]): int(attrs["data-count"]) for tag, attrs in dom.tags
                if tag == "rect" and attrs.get("class") == "bin"}
        self.assertEqual(15, sum(bins.values()))
        self.assertEqual(2, sum(count for start, count in bins.items() if start >= 18))

    def test_a_package_with_agreement_marks_and_names_that_are_not_markup(self):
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
        self.assertEqual([], [tag for tag, _ in dom.tags if tag == "a"])
        self.assert_fetches_nothing(page, dom)


class ProgressBarTest(Case):
    def test_a_bar_with_the_time_left_on_a_terminal_and_nothing_in_a_pipe(self):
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
        shown = b""
        while judged.poll() is None or select.select([controller], [], [], 0)[0]:
            if select.select([controller], [], [], 0.1)[0]:
                shown += os.read(controller, 4096)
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
