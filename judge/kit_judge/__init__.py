"""kit-judge, the judging tool of the kit: judges one or many solutions over a problem's tests,
test by test, with the kit's four programs (Tiklim, Vercomp or another checker, Tally_Line,
Tally_Tot), each solution run in a fresh empty folder of its own, inside bwrap where it works.

Modules, from the bottom up: errors (the tool's exceptions and its one warning line), verdicts,
numbers (the kit's number syntax and the option values read with it), options (the command
line), layouts (finding the tests), solutions (finding them, files and folders, and how each
language is built and run), package (a problem package's submissions and the agreement rule),
problem (a package's problem.yaml: validation, limits, the budget rule), sandbox (bwrap),
processes (every child the session starts, so a stop ends them all), kit_files (the score, run
log, totals and summary files), tokens (kit-judge's own token checker), checkers, runs (judging
one test), progress (the progress bar on a terminal), session (every solution over every test,
-j at a time), report (the table, JSON and CSV), report_html (the results page), cleanup
(removing what a run left) and cli (main).
"""
