"""The results page of a session, report.html: one self-contained file (inline CSS and SVG, no
script, nothing fetched) that reads from the top down as an organiser asks: a summary line per
solution (its points, what was expected and what it got, the tests it failed by verdict, its
worst time against the limit); the matrix of verdicts, a row per solution and a column per test,
the solution column kept in view, showing the tests with a failure or a slow run until a CSS
toggle shows them all; a detail of every run not accepted (the checker's message, the first
difference between output and answer, links to the run's files, its times and memory); each
solution's totals as its summary file holds them; the slowest run of each test among the
solutions accepted on every test; and a histogram of every run's wall time on a log scale."""

import html
import math
import os
import urllib.parse
from typing import Dict, Iterable, List, Optional, Set, Tuple

from .differences import Difference, first_difference
from .layouts import Test
from .numbers import TICK_MS, counted, ranges_of
from .package import AS_FORMAT, agreement, graded
from .report import replace_file
from .runs import Result
from .entries import Entry
from .scoring import Grading, shown_score
from .terminal import shown
from .verdicts import Verdict

# The short name and colour of each verdict, and a class per verdict for the cells.
LOOKS = {
    Verdict.ACCEPTED: ("AC", "#b9e4b9"), Verdict.WRONG_ANSWER: ("WA", "#f4b6b6"),
    Verdict.BAD_OUTPUT: ("BO", "#f6c5de"), Verdict.TIME_LIMIT: ("TL", "#fbd39b"),
    Verdict.RUNTIME_ERROR: ("RE", "#d9c2ec"), Verdict.FAILED_TO_START: ("FS", "#cfd6db"),
    Verdict.CHECKER_ERROR: ("CE", "#f3ea8c"), Verdict.MEMORY_LIMIT: ("ML", "#b6dcf4"),
    Verdict.OUTPUT_LIMIT: ("OL", "#dfd0c6"), Verdict.JUDGING_ERROR: ("JE", "#bdbdbd"),
}
ALL_TESTS_UP_TO = 30  # Tests the matrix always shows whole; with more, the failures first.
SLOW_SHARE = 0.5  # Of the budget: a run slower than this is shown with the failures.
RANGES_SHOWN = 12  # Of a solution's tests not accepted with one verdict, in the summary.
SLOWEST_BARS = 25  # Tests in the chart of the slowest accepted runs.
DETAILS_PER_SOLUTION = 40  # Runs not accepted shown in full; the rest are listed.
FOLDED_AFTER = 10  # Runs not accepted of a solution whose details start folded.
PAGE_MESSAGE_CHARACTERS = 600  # Of a checker's message, on the page.
CHART_WIDTH = 560
BAR_HEIGHT = 16
HISTOGRAM_BINS_PER_DECADE = 4

STYLE = """
body { font: 14px/1.4 sans-serif; margin: 1em; color: #222; max-width: 100%; }
h1 { font-size: 1.35em; margin: 0 0 .3em; } h2 { font-size: 1.12em; margin: 1.4em 0 .4em; }
table { border-collapse: separate; border-spacing: 0; }
th, td { border: 1px solid #ccc; border-width: 0 1px 1px 0; padding: 2px 5px; }
tr:first-child th { border-top-width: 1px; } th:first-child, td:first-child {
  border-left-width: 1px; }
#summary td { vertical-align: top; } #summary td.points { white-space: nowrap; } #summary td.fails { max-width: 34em; }
.bad { color: #b71c1c; font-weight: bold; } .good { color: #1b5e20; }
.scroll { overflow-x: auto; max-width: 100%; border: 1px solid #ddd; }
#matrix th, #matrix td { text-align: center; white-space: nowrap; }
#matrix .solution { position: sticky; left: 0; z-index: 1; background: #fff;
  text-align: left; max-width: 14em; overflow: hidden; text-overflow: ellipsis; }
#matrix tr.disagrees .solution { background: #d32f2f; color: #fff; font-weight: bold; }
#matrix td.run { font-size: 12px; min-width: 2.6em; padding: 1px 3px; }
#matrix td.run a { color: inherit; font-weight: bold; }
#matrix td.notrun { background: #f5f5f5; color: #999; }
#matrix th.sample { background: #e3effa; }
#matrix .quiet { display: none; }
#all-tests:checked ~ .scroll .quiet { display: table-cell; }
label.toggle { display: inline-block; margin: .3em 0; cursor: pointer; }
.legend span { display: inline-block; padding: 0 5px; margin: 0 3px 3px 0;
  border: 1px solid #bbb; font-size: 12px; }
details { border: 1px solid #ddd; margin: 4px 0; padding: 2px 6px; }
details[open] { background: #fcfcfc; } summary { cursor: pointer; }
details.solution-runs { border: 0; padding: 0; background: none; }
details.solution-runs > summary { font-size: 1.05em; margin: .6em 0 .2em; }
details:target { outline: 2px solid #1565c0; }
pre { margin: 2px 0; font-size: 12px; white-space: pre-wrap; overflow-wrap: anywhere; }
.difference { display: flex; flex-wrap: wrap; gap: 0 1.5em; }
.difference div { min-width: 14em; } .difference mark { background: #ffe0b2; }
svg { max-width: 100%; height: auto; } svg text { font: 11px sans-serif; }
"""
STYLE += "".join(f"td.{short.lower()}, .legend .{short.lower()} {{ background: {colour}; }}\n"
                 for short, colour in LOOKS.values())


def escaped(text: object) -> str:
    return html.escape(str(text), quote=True)


def shown_html(text: str) -> str:
    """A solution's, a test's or a folder's name, escaped as everywhere else, for HTML."""
    return escaped(shown(text))


def short(verdict: Optional[Verdict]) -> str:
    return LOOKS[verdict][0] if verdict in LOOKS else "?"


def wall_ms(result: Result) -> float:
    """The run's wall time, or from its ticks where none was measured."""
    return result.wall_ms if result.wall_ms is not None else result.ticks * TICK_MS


def milliseconds(value: float) -> str:
    return f"{value:.0f} ms" if value < 10000 else f"{value / 1000:.1f} s"


class Page:
    """The page of one session, its links relative to the folder of the page (none when the
    work folder is not kept)."""

    def __init__(self, tests: List[Test], entries: List[Entry], budget_ticks: int,
                 score: int, about: List[str], links_from: Optional[str],
                 grading: Optional[Grading] = None) -> None:
        self.tests = tests
        self.grading = grading  # A scoring problem's: its groups' scores are shown.
        self.entries = entries
        self.budget = budget_ticks
        self.budget_ms = budget_ticks * TICK_MS
        self.score = score
        self.about = about
        self.links_from = links_from
        self.package = any(entry.solution.expected is not None for entry in entries)
        self.by_test: List[Dict[int, Result]] = [
            {result.test.number: result for result in entry.results}
            for entry in entries]
        # The runs not accepted shown in full, by solution.
        self.detailed: List[List[Result]] = [
            [result for result in entry.results
             if result.verdict != Verdict.ACCEPTED][:DETAILS_PER_SOLUTION]
            for entry in entries]
        self.detailed_tests = [{result.test.number for result in results}
                               for results in self.detailed]

    def link(self, path: str, text: str) -> str:
        if self.links_from is None or not os.path.exists(path):
            return ""
        target = urllib.parse.quote(os.fsencode(os.path.relpath(path, self.links_from)))
        return f'<a href="{escaped(target)}">{escaped(text)}</a>'

    def render(self) -> str:
        parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
                 '<meta name="viewport" content="width=device-width, initial-scale=1">',
                 # Nothing is fetched: no script, no style or image from elsewhere.
                 '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
                 'style-src \'unsafe-inline\'">',
                 "<title>kit-judge results</title>", f"<style>{STYLE}</style></head><body>",
                 "<h1>kit-judge results</h1>"]
        parts += [f"<p>{escaped(line)}</p>" for line in self.about]
        parts += (self.summary() + self.scores() + self.matrix() + self.details() +
                  self.totals() + self.slowest() + self.histogram())
        parts.append("</body></html>")
        return "\n".join(parts) + "\n"

    # The summary: a line per solution.
    def summary(self) -> List[str]:
        heads = ["solution", "points"] + (["expected", "got"] if self.package else []) + \
            ["tests not accepted", f"worst time (limit {milliseconds(self.budget_ms)})"]
        rows = ["<h2>Summary</h2>", '<div class="scroll"><table id="summary"><tr>' +
                "".join(f"<th>{escaped(head)}</th>" for head in heads) + "</tr>"]
        for index, entry in enumerate(self.entries):
            rows.append(self.summary_row(index, entry))
        rows.append("</table></div>")
        return rows

    def summary_row(self, index: int, entry: Entry) -> str:
        results = entry.results
        points = sum(result.score for result in results)
        judged = "" if len(results) == len(self.tests) else \
            f" ({len(results)} of {counted(len(self.tests), 'test')} judged)"
        cells = [f'<td class="solution">{self.solution_link(index, entry)}</td>',
                 f'<td class="points">{points} of {self.score * len(self.tests)}'
                 f"{escaped(judged)}</td>"]
        if self.package:
            agrees = agreement(entry) if results else None
            mark = "" if agrees is None else \
                '<span class="good">&#10004; agrees</span>' if agrees else \
                '<span class="bad">&#10008; DISAGREES</span>'
            expected = entry.solution.expected.value if entry.solution.expected else ""
            cells.append(f'<td class="expected">{shown_html(expected)}</td>')
            cells.append(f'<td class="got">{escaped(got(results))} {mark}</td>')
        cells.append(f'<td class="fails">{self.failures_line(index, entry)}</td>')
        cells.append(f'<td class="worst">{self.worst_time(entry)}</td>')
        return f'<tr data-summary="{shown_html(entry.solution.label)}">' + "".join(cells) + "</tr>"

    # A scoring problem's scores: a row per solution, a column per group.
    def scores(self) -> List[str]:
        if self.grading is None:
            return []
        names = [group.name for group in self.grading.root.every_group()]
        rows = ["<h2>Scores</h2>", f"<p>Graded by {escaped(self.grading.model.value)}: in each "
                "group's cell, its verdict and its score (of its greatest, where known).</p>",
                '<div class="scroll"><table id="scores"><tr><th>solution</th><th>score</th>' +
                "".join(f"<th>{shown_html(name)}</th>" for name in names) + "</tr>"]
        for index, entry in enumerate(self.entries):
            whole = graded(self.grading, entry.results)
            cells = [f'<td class="solution">{self.solution_link(index, entry)}</td>']
            by_name = {group.name: group for group in whole.root.every_group()} if whole else {}
            if whole is None:
                cells.append('<td class="score">not judged</td>')
            else:
                of = f" of {shown_score(whole.full_score)}" if whole.full_score is not None \
                    else ""
                cells.append(f'<td class="score" data-score="{whole.score}">'
                             f"{shown_score(whole.score)}{of}, {escaped(whole.verdict)}</td>")
            for name in names:
                group = by_name.get(name)
                if group is None:
                    cells.append('<td class="group notrun">&ndash;</td>')
                    continue
                of = f"/{shown_score(group.max_score)}" if group.max_score is not None else ""
                cells.append(f'<td class="group" data-group="{shown_html(name)}" '
                             f'data-verdict="{group.verdict}" data-score="{group.score}">'
                             f"{escaped(group.verdict)} {shown_score(group.score)}{of}</td>")
            rows.append(f'<tr data-scores="{shown_html(entry.solution.label)}">' + "".join(cells) +
                        "</tr>")
        rows.append("</table></div>")
        return rows

    def solution_link(self, index: int, entry: Entry) -> str:
        return (f'<a href="#s{index}" title="{shown_html(entry.solution.path)}">'
                f"{shown_html(entry.solution.label)}</a>")

    def failures_line(self, index: int, entry: Entry) -> str:
        """The tests not accepted by verdict: WA on 23, 35; TL on 40."""
        failed: Dict[str, List[int]] = {}
        for result in entry.results:
            if result.verdict != Verdict.ACCEPTED:
                failed.setdefault(short(result.verdict), []).append(result.test.number)
        if not failed:
            return "none" if entry.results else "not judged"
        return "; ".join(f"{verdict} on " + tests_line(index, numbers, self.detailed_tests[index])
                         for verdict, numbers in failed.items())

    def worst_time(self, entry: Entry) -> str:
        if not entry.results:
            return ""
        slowest = max(entry.results, key=wall_ms)
        share = wall_ms(slowest) / self.budget_ms
        ended = " (ended at its budget)" if slowest.verdict == Verdict.TIME_LIMIT else ""
        mark = ' class="bad"' if share >= 1 else ""
        return (f"<span{mark}>{milliseconds(wall_ms(slowest))}, {share:.0%}</span> on test "
                f"{slowest.test.number}{escaped(ended)}")

    # The matrix.
    def matrix(self) -> List[str]:
        deciding = self.deciding()
        loud = {test.number for test in self.tests
                if len(self.tests) <= ALL_TESTS_UP_TO or self.stands_out(test, deciding)}
        fixed = ["solution"] + (["expected", "agrees"] if self.package else []) + \
            ["points", "ticks"]
        heads = "".join(f'<th class="{head}">{head}</th>' for head in fixed)
        heads += "".join(self.test_head(test, test.number in loud) for test in self.tests)
        toggle = []
        if len(loud) < len(self.tests):
            who = "a solution" if len(deciding) == len(self.by_test) else \
                "a solution accepted on most tests"
            toggle = ['<input type="checkbox" id="all-tests">',
                      f'<label class="toggle" for="all-tests">{len(loud)} of {len(self.tests)} '
                      f"tests shown: where {who} failed or ran slower than {SLOW_SHARE:.0%} "
                      "of the limit; tick to show every test</label>"]
        rows = ["<h2>Verdicts</h2>", self.legend()] + toggle + [
            '<div class="scroll"><table id="matrix"><thead><tr>' + heads + "</tr></thead><tbody>"]
        rows += [self.matrix_row(index, entry, loud)
                 for index, entry in enumerate(self.entries)]
        rows.append("</tbody></table></div>")
        return rows

    def deciding(self) -> List[Dict[int, Result]]:
        """The runs of the solutions that decide which tests the matrix shows at first: those
        accepted on most of their tests (or all, when none is); one that fails everywhere is
        plain from its summary line, and would show every test."""
        mostly = [judged for judged in self.by_test if 2 * sum(
            result.verdict != Verdict.ACCEPTED for result in judged.values()) < len(judged)]
        return mostly or self.by_test

    def stands_out(self, test: Test, deciding: List[Dict[int, Result]]) -> bool:
        """Whether a test has a run not accepted, or slower than SLOW_SHARE of the limit."""
        runs = [judged[test.number] for judged in deciding if test.number in judged]
        return any(result.verdict != Verdict.ACCEPTED or
                   wall_ms(result) > SLOW_SHARE * self.budget_ms for result in runs)

    def test_head(self, test: Test, loud: bool) -> str:
        group = test.name.split("/")[0] if "/" in test.name else ""
        classes = ["sample" if group == "sample" else "secret" if group == "secret" else
                   "group" if group else "", "test", "" if loud else "quiet"]
        label = test.name.split("/", 1)[1] if group else test.name
        label = "" if label == str(test.number) else "<br>" + shown_html(label[:12])
        return (f'<th class="{" ".join(filter(None, classes))}" title="{shown_html(test.name)}">'
                f"{test.number}{label}</th>")

    def legend(self) -> str:
        return '<p class="legend">' + "".join(
            f'<span class="{abbreviation.lower()}">{abbreviation} {escaped(verdict.value)}</span>'
            for verdict, (abbreviation, _) in LOOKS.items()) + \
            " in each cell: the verdict, then the wall time in ms</p>"

    def matrix_row(self, index: int, entry: Entry, loud: Set[int]) -> str:
        agrees = agreement(entry) if entry.results else None
        points, ticks = summary_numbers(entry)
        cells = [f'<th class="solution" id="s{index}" title="{shown_html(entry.solution.path)}">'
                 f"{shown_html(entry.solution.label)}</th>"]
        if self.package:
            mark = "" if agrees is None else "yes" if agrees else "no"
            expected = entry.solution.expected.value if entry.solution.expected else ""
            cells.append(f'<td class="expected">{shown_html(expected)}</td>')
            cells.append(f'<td class="agreement {mark}" data-agrees="{mark}">' +
                         {"yes": "&#10004;", "no": "&#10008; DISAGREES", "": ""}[mark] +
                         "</td>")
        cells.append(f'<td class="points">{points}</td><td class="ticks">{ticks}</td>')
        judged = self.by_test[index]
        cells += [self.cell(index, judged.get(test.number), test.number in loud)
                  for test in self.tests]
        classes = "disagrees" if agrees is False else ""
        return (f'<tr class="{classes}" data-solution="{shown_html(entry.solution.label)}">' +
                "".join(cells) + "</tr>")

    def cell(self, index: int, result: Optional[Result], loud: bool) -> str:
        quiet = "" if loud else " quiet"
        if result is None:
            return f'<td class="run notrun{quiet}" data-verdict="">&ndash;</td>'
        abbreviation = short(result.verdict)
        verdict = "" if result.verdict is None else result.verdict.value
        time = f"{wall_ms(result):.0f}"
        if result.test.number in self.detailed_tests[index]:
            mark = f'<a href="#r{index}-{result.test.number}">{abbreviation}</a>'
        else:
            mark = abbreviation
        return (f'<td class="run {abbreviation.lower()}{quiet}" data-verdict="{verdict}" '
                f'title="{result.test.number}: {escaped(verdict)}">{mark}<br>{time}</td>')

    # The runs not accepted.
    def details(self) -> List[str]:
        parts = ["<h2>Runs not accepted</h2>"]
        for index, entry in enumerate(self.entries):
            failed = [result for result in entry.results
                      if result.verdict != Verdict.ACCEPTED]
            if not failed:
                continue
            detailed = self.detailed[index]
            # A solution with many runs not accepted is folded: its summary line says them.
            opened = " open" if len(failed) <= FOLDED_AFTER else ""
            parts.append(f'<details class="solution-runs"{opened}><summary><strong>'
                         f"{shown_html(entry.solution.label)}</strong>: {counted(len(failed), 'run')} not accepted"
                         "</summary>")
            parts += [self.detail(index, entry, result) for result in detailed]
            if len(failed) > len(detailed):
                rest = ranges_text([result.test.number for result in failed[len(detailed):]])
                parts.append(f"<p>And tests {rest}: see results.csv.</p>")
            parts.append("</details>")
        if len(parts) == 1:
            parts.append("<p>Every run was accepted.</p>")
        return parts

    def detail(self, index: int, entry: Entry, result: Result) -> str:
        folder = os.path.join(entry.work_folder, "runs", str(result.test.number))
        verdict = "" if result.verdict is None else result.verdict.value
        facts = [f"{milliseconds(wall_ms(result))} wall", counted(result.ticks, "tick")]
        if result.cpu_ms is not None:
            facts.append(f"{result.cpu_ms} ms CPU")
        if result.memory_kib is not None:
            facts.append(f"{result.memory_kib / 1024:.1f} MiB")
        answer = os.path.join(folder, "answer.txt")
        links = " ".join(filter(None, (
            self.link(os.path.join(folder, "input.txt"), "input"),
            self.link(answer if os.path.exists(answer) else result.test.answer, "answer"),
            self.link(os.path.join(folder, "output.txt"), "output"),
            self.link(os.path.join(folder, "stderr.txt"), "stderr"),
            self.link(os.path.join(folder, "checker.txt"), "checker"))))
        body = [f"<p>{escaped(', '.join(facts))}" + (f" &middot; {links}" if links else "") +
                "</p>"]
        if result.checker_message:
            message = result.checker_message[:PAGE_MESSAGE_CHARACTERS]
            body.append(f'<pre class="message">{escaped(shown_lines(message))}</pre>')
        if result.verdict in (Verdict.WRONG_ANSWER, Verdict.BAD_OUTPUT):
            difference = first_difference(os.path.join(folder, "output.txt"),
                                          result.test.answer)
            if difference is not None:
                body.append(difference_html(difference))
        said = result.checker_message.split("\n")[0][:80]
        title = (f"test {test_title(result.test)}: {verdict}" +
                 (f", {result.detail}" if result.detail else "") +
                 (f" \N{EM DASH} {shown(said)}" if said else ""))
        return (f'<details id="r{index}-{result.test.number}" class="run-detail"><summary>'
                f"{escaped(title)}</summary>" + "".join(body) + "</details>")

    # The totals as the kit's files hold them.
    def totals(self) -> List[str]:
        rows = ["<h2>Totals</h2>", '<div class="scroll"><table id="totals"><tr>'
                "<th>solution</th><th>summary.txt</th><th>files</th></tr>"]
        for entry in self.entries:
            summary = os.path.join(entry.work_folder, "summary.txt")
            files = " ".join(filter(None, (
                self.link(summary, "summary.txt"),
                self.link(os.path.join(entry.work_folder, "totals.txt"), "totals.txt"),
                self.link(os.path.join(entry.work_folder, "results.csv"), "results.csv"),
                self.link(os.path.join(entry.work_folder, "build.txt"), "build.txt"))))
            rows.append(f"<tr><td>{shown_html(entry.solution.label)}</td>"
                        f"<td><pre>{escaped(read_text(summary).rstrip())}</pre></td>"
                        f"<td>{files}</td></tr>")
        rows.append("</table></div>")
        return rows

    # The charts, in wall ms against the limit.
    def slowest(self) -> List[str]:
        """The slowest runs of the solutions accepted on every test, a bar per test naming the
        solution, slowest first."""
        accepted = [index for index, entry in enumerate(self.entries)
                    if len(entry.results) == len(self.tests) and
                    all(result.verdict == Verdict.ACCEPTED for result in entry.results)]
        heading = "<h2>Slowest runs of the accepted solutions</h2>"
        if not accepted:
            return [heading, "<p>No solution was accepted on every test.</p>"]
        slowest: List[Tuple[float, Test, int]] = []
        for test in self.tests:
            index = max(accepted, key=lambda at: wall_ms(self.by_test[at][test.number]))
            slowest.append((wall_ms(self.by_test[index][test.number]), test, index))
        slowest.sort(key=lambda bar: -bar[0])
        shown_bars = slowest[:SLOWEST_BARS]
        top = max(self.budget_ms, shown_bars[0][0]) * 1.05
        label_width, plot = 150, CHART_WIDTH - 150 - 10
        height = BAR_HEIGHT * len(shown_bars) + 8
        svg = [f'<svg id="margins" viewBox="0 0 {CHART_WIDTH} {height + 14}" '
               f'width="{CHART_WIDTH}" height="{height + 14}" role="img">']
        for row, (time, test, index) in enumerate(shown_bars):
            y = 4 + row * BAR_HEIGHT
            share = time / self.budget_ms
            colour = "#2e7d32" if share < 0.5 else "#ef6c00" if share < 0.8 else "#c62828"
            width = max(1.0, time / top * plot)
            label = test_title(test)[:24]
            svg.append(f'<text x="{label_width - 4}" y="{y + BAR_HEIGHT - 5}" '
                       f'text-anchor="end">{escaped(label)}</text>')
            svg.append(f'<rect class="bar" data-test="{test.number}" data-ms="{time:.0f}" '
                       f'data-solution="{shown_html(self.entries[index].solution.label)}" '
                       f'x="{label_width}" y="{y + 1}" width="{width:.1f}" '
                       f'height="{BAR_HEIGHT - 3}" fill="{colour}"/>')
            # After the bar, or inside its end where the bar reaches the edge.
            at = label_width + width + 4 if width < plot - 150 else label_width + 4
            svg.append(f'<text x="{at:.1f}" y="{y + BAR_HEIGHT - 5}" fill="#222">'
                       f"{milliseconds(time)} ({share:.0%}) "
                       f"{shown_html(self.entries[index].solution.label)}</text>")
        svg += budget_line(label_width + self.budget_ms / top * plot, height)
        svg.append("</svg>")
        what = (f"the {len(shown_bars)} slowest of {len(self.tests)} tests"
                if len(shown_bars) < len(self.tests) else
                "the one test" if len(self.tests) == 1 else f"all {len(self.tests)} tests")
        return [heading, f"<p>Over the {counted(len(accepted), 'solution')} accepted on every "
                f"test, {what}: each bar the slowest run of its test, naming the solution, against "
                f"the limit of {milliseconds(self.budget_ms)} (green under half of it, orange "
                "under 80 %, red above).</p>"] + svg

    def histogram(self) -> List[str]:
        """Every run's wall time in bins on a log scale, the bars' heights too, against the
        limit."""
        times = [max(1.0, wall_ms(result)) for result in self.all_results()]
        heading = "<h2>All run times</h2>"
        if not times:
            return [heading, "<p>No run was judged.</p>"]
        per_decade = HISTOGRAM_BINS_PER_DECADE
        first = 0
        last = math.floor(math.log10(max(times + [self.budget_ms])) * per_decade) + 1
        counts = [0] * (last - first)
        for time in times:
            counts[min(len(counts) - 1, int(math.log10(time) * per_decade))] += 1
        plot_height, left, bottom = 150, 30, 20
        bin_width = (CHART_WIDTH - left - 10) / len(counts)
        tallest = math.log10(1 + max(counts))
        svg = [f'<svg id="histogram" viewBox="0 0 {CHART_WIDTH} {plot_height + bottom + 36}" '
               f'width="{CHART_WIDTH}" height="{plot_height + bottom + 36}" role="img">']
        for index, count in enumerate(counts):
            low, high = 10 ** (index / per_decade), 10 ** ((index + 1) / per_decade)
            bar = plot_height * math.log10(1 + count) / tallest
            x = left + index * bin_width
            svg.append(f'<rect class="bin" data-from="{low:.0f}" data-to="{high:.0f}" '
                       f'data-count="{count}" x="{x:.1f}" y="{20 + plot_height - bar:.1f}" '
                       f'width="{max(1.0, bin_width - 2):.1f}" height="{bar:.1f}" '
                       f'fill="#5c7cfa"><title>{low:.0f}-{high:.0f} ms: '
                       f'{counted(count, "run")}</title></rect>')
            if count:
                svg.append(f'<text x="{x + bin_width / 2:.1f}" y="{16 + plot_height - bar:.1f}" '
                           f'text-anchor="middle">{count}</text>')
            if index % per_decade == 0:
                svg.append(f'<text x="{x:.1f}" y="{plot_height + 36}">{milliseconds(low)}</text>')
        limit_x = left + math.log10(self.budget_ms) * per_decade * bin_width
        svg += budget_line(limit_x, plot_height + 22)
        svg.append("</svg>")
        return [heading, f"<p>{counted(len(times), 'run')} by wall time, {per_decade} bins to "
                "each power of ten, the bars' heights on a log scale too; the line is the limit of "
                f"{milliseconds(self.budget_ms)}.</p>"] + svg

    def all_results(self) -> Iterable[Result]:
        return (result for entry in self.entries for result in entry.results)


def ranges_text(numbers: List[int]) -> str:
    return ", ".join(f"{first}-{last}" if last > first else str(first)
                     for first, last in ranges_of(numbers))


def tests_line(index: int, numbers: List[int], detailed: Set[int]) -> str:
    """The tests NUMBERS (in order) of solution INDEX, runs of them as ranges, each linked to
    its first run's detail where it has one; cut after RANGES_SHOWN ranges."""
    ranges = ranges_of(numbers)
    items = [(f'<a href="#r{index}-{first}">{first}</a>' if first in detailed else str(first)) +
             (f"-{last}" if last > first else "") for first, last in ranges[:RANGES_SHOWN]]
    more = f" and more: {len(numbers)} tests" if len(ranges) > RANGES_SHOWN else ""
    count = f" ({len(numbers)} tests)" if len(numbers) > 1 and not more else ""
    return ", ".join(items) + more + count


def test_title(test: Test) -> str:
    """A test's number, and its name where that is not the number."""
    return str(test.number) + ("" if test.name == str(test.number) else f" {shown(test.name)}")


def budget_line(x: float, height: int) -> List[str]:
    return [f'<line class="budget" x1="{x:.1f}" x2="{x:.1f}" y1="0" y2="{height}" '
            'stroke="#000" stroke-dasharray="4 3"/>',
            f'<text x="{x + 3:.1f}" y="{height}">limit</text>']


def got(results: List[Result]) -> str:
    """What a package solution got, in the package format's verdicts: each one but accepted with
    the first test that had it, or AC."""
    first: Dict[str, int] = {}
    for result in results:
        if result.verdict is not None and result.verdict != Verdict.ACCEPTED:
            first.setdefault(AS_FORMAT.get(result.verdict, result.verdict.value),
                             result.test.number)
    if not first:
        return "AC" if results else ""
    return ", ".join(f"{verdict} (first on test {number})" for verdict, number in first.items())


def shown_lines(text: str) -> str:
    """TEXT with the control characters of each line escaped, its line breaks kept."""
    return "\n".join(shown(line) for line in text.split("\n"))


def difference_html(difference: Difference) -> str:
    sides = []
    for title, side in (("output", difference.output), ("answer", difference.answer)):
        where = f"line {side.line}" if side.line else "ended"
        lines = [escaped(f"{number:>4}  {shown(text)}") for number, text in side.lines]
        marked = [f"<mark>{line}</mark>" if number == side.line else line
                  for (number, _), line in zip(side.lines, lines)]
        sides.append(f"<div>{title}, {where}:<pre>" + "\n".join(marked) + "</pre></div>")
    return (f'<div class="difference"><p>First difference at token {difference.token}:</p>' +
            "".join(sides) + "</div>")


def read_text(path: str) -> str:
    try:
        with open(path, "rb") as file:
            return file.read().decode("latin-1")
    except OSError:
        return ""


def summary_numbers(entry: Entry) -> "tuple[str, str]":
    """The points and ticks of the solution's summary file, as it holds them."""
    numbers = read_text(os.path.join(entry.work_folder, "summary.txt")).split()
    return (numbers[0], numbers[1]) if len(numbers) >= 2 else ("", "")


def write_page(path: str, page: Page) -> None:
    replace_file(path, page.render())
