"""kit-judge, the judging tool of the kit: judges one or many solutions over a problem's tests,
test by test, with the kit's four programs (Tiklim, Vercomp or another checker, Tally_Line,
Tally_Tot), each solution built and run in a fresh empty folder of its own, inside bwrap and
under limits of memory, output, processes and time.

Modules, from the bottom up: errors (the tool's exceptions and its one warning line), verdicts,
numbers (the kit's number syntax and the option values read with it), limits (the limits of
runs, builds and checkers, and the sizes and times that give them), options (the command
line), layouts (finding the tests), solutions (finding them, files and folders, and how each
language is built and run), package (a problem package's submissions and the agreement rule),
problem (a package's problem.yaml: validation, limits, the budget rule), cgroups (the control
groups that hold and measure each process tree), sandbox (bwrap, the groups, the rlimits and
the environment around every process the session starts for a solution or a checker),
processes (every child the session starts, so a stop ends them all), kit_files (the score, run
log, totals and summary files), tokens (kit-judge's own token checker), builds (sources built
in the box), checkers, runs (judging one test), progress (the progress bar on a terminal),
session (every solution over every test, -j at a time), report (the table, JSON and CSV),
report_html (the results page), cleanup (removing what a run left) and cli (main).
"""
