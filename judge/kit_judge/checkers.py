"""The checkers that judge a run's output: Vercomp by default, or the organiser's checker in
testlib's convention or in the Kattis output validator's (a package's output validator, with
its flags), or for a package's answers that Vercomp cannot read, kit-judge's token checker."""

import argparse
import os
import subprocess
from typing import Dict, Tuple

from .errors import Interrupted
from .layouts import Test
from .processes import Processes
from .tokens import compare, vercomp_reads
from .verdicts import Verdict

Judged = Tuple[Verdict, str]  # The verdict and the detail shown after it.

VERCOMP_VERDICTS = {0: Verdict.ACCEPTED, 2: Verdict.WRONG_ANSWER, 106: Verdict.BAD_OUTPUT}
TESTLIB_VERDICTS = {0: Verdict.ACCEPTED, 1: Verdict.WRONG_ANSWER, 2: Verdict.BAD_OUTPUT}
KATTIS_VERDICTS = {42: Verdict.ACCEPTED, 43: Verdict.WRONG_ANSWER}


class Checkers:
    def __init__(self, options: argparse.Namespace, programs: Dict[str, str],
                 processes: Processes) -> None:
        self.options = options
        self.programs = programs
        self.processes = processes

    def check(self, test: Test, folder: str) -> Judged:
        """The verdict on FOLDER's output.txt, the run of TEST."""
        if not self.options.checker_command:
            if self.options.token_rules is not None and not vercomp_reads(test.answer):
                judged = self.tokens(test, folder)
            else:
                judged = self.vercomp(test, folder)
        elif self.options.checker_style == "testlib":
            judged = self.testlib(test, folder)
        else:
            judged = self.kattis(test, folder)
        if self.processes.stopping:
            raise Interrupted()
        return judged

    def vercomp(self, test: Test, folder: str) -> Judged:
        os.symlink(test.answer, os.path.join(folder, "answer.txt"))
        with open(os.path.join(folder, "checker.txt"), "wb") as log:
            status = self.processes.run(
                [self.programs["Vercomp"], "output.txt", "answer.txt", "score.txt",
                 str(self.options.score)], cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)
            if status == 106:
                # A malformed number in either file: the reference against itself tells whose.
                own = self.processes.run(
                    [self.programs["Vercomp"], "answer.txt", "answer.txt", "answer-check.txt",
                     "1"], cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                    stderr=subprocess.STDOUT)
                if own != 0:
                    return Verdict.CHECKER_ERROR, "the reference answer is malformed"
        return from_status(status, VERCOMP_VERDICTS, "Vercomp")

    def testlib(self, test: Test, folder: str) -> Judged:
        with open(os.path.join(folder, "checker.txt"), "wb") as log:
            status = self.processes.run(
                self.options.checker_command + [test.input, os.path.join(folder, "output.txt"),
                                                test.answer],
                cwd=folder, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        return from_status(status, TESTLIB_VERDICTS, "checker")

    def kattis(self, test: Test, folder: str) -> Judged:
        feedback = os.path.join(folder, "feedback")
        os.mkdir(feedback)
        with open(os.path.join(folder, "output.txt"), "rb") as output, \
                open(os.path.join(folder, "checker.txt"), "wb") as log:
            status = self.processes.run(
                self.options.checker_command + [test.input, test.answer, feedback + os.sep] +
                self.options.validator_flags, cwd=folder,
                stdin=output, stdout=log, stderr=subprocess.STDOUT)
        return from_status(status, KATTIS_VERDICTS, "checker")

    def tokens(self, test: Test, folder: str) -> Judged:
        os.symlink(test.answer, os.path.join(folder, "answer.txt"))
        with open(os.path.join(folder, "output.txt"), "rb") as output, \
                open(test.answer, "rb") as answer:
            same, where = compare(output.read(), answer.read(), self.options.token_rules)
        with open(os.path.join(folder, "checker.txt"), "w") as log:
            log.write(f"token checker: {where or 'the output matches'}\n")
        return (Verdict.ACCEPTED, "") if same else (Verdict.WRONG_ANSWER, "")


def from_status(status: int, verdicts: Dict[int, Verdict], who: str) -> Judged:
    if status in verdicts:
        return verdicts[status], ""
    return Verdict.CHECKER_ERROR, f"{who} status {status}"
