"""The checkers that judge a run's output: Vercomp by default, or the organiser's checker in
testlib's convention or in the Kattis output validator's."""

import argparse
import os
import subprocess
from typing import Dict, Tuple

from .errors import Interrupted
from .layouts import Test
from .processes import Processes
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
        if self.options.checker is None:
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
                [self.options.checker, test.input, os.path.join(folder, "output.txt"),
                 test.answer], cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)
        return from_status(status, TESTLIB_VERDICTS, "checker")

    def kattis(self, test: Test, folder: str) -> Judged:
        feedback = os.path.join(folder, "feedback")
        os.mkdir(feedback)
        with open(os.path.join(folder, "output.txt"), "rb") as output, \
                open(os.path.join(folder, "checker.txt"), "wb") as log:
            status = self.processes.run(
                [self.options.checker, test.input, test.answer, feedback + os.sep], cwd=folder,
                stdin=output, stdout=log, stderr=subprocess.STDOUT)
        return from_status(status, KATTIS_VERDICTS, "checker")


def from_status(status: int, verdicts: Dict[int, Verdict], who: str) -> Judged:
    if status in verdicts:
        return verdicts[status], ""
    return Verdict.CHECKER_ERROR, f"{who} status {status}"
