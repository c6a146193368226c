"""The checkers that judge a run's output: Vercomp by default, or the organiser's checker in
testlib's convention or in the Kattis output validator's, in the box: it sees the input, the
answer and the output read-only and its feedback folder, under the checker's limits."""

import argparse
import os
import subprocess
from typing import Dict, List, Optional, Tuple

from .errors import Interrupted
from .layouts import Test
from .limits import Limits, shown
from .processes import Processes
from .sandbox import Bind, Sandbox
from .verdicts import Verdict

Judged = Tuple[Verdict, str]  # The verdict and the detail shown after it.

VERCOMP_VERDICTS = {0: Verdict.ACCEPTED, 2: Verdict.WRONG_ANSWER, 106: Verdict.BAD_OUTPUT}
TESTLIB_VERDICTS = {0: Verdict.ACCEPTED, 1: Verdict.WRONG_ANSWER, 2: Verdict.BAD_OUTPUT}
KATTIS_VERDICTS = {42: Verdict.ACCEPTED, 43: Verdict.WRONG_ANSWER}
# Where an organiser's checker finds its files in the box.
JUDGE_FOLDER = "/judge"
INPUT, OUTPUT, ANSWER = "/judge/input.txt", "/judge/output.txt", "/judge/answer.txt"
FEEDBACK = "/judge/feedback"


class Checkers:
    def __init__(self, options: argparse.Namespace, programs: Dict[str, str],
                 processes: Processes, sandbox: Sandbox, limits: Limits) -> None:
        self.options = options
        self.programs = programs
        self.processes = processes
        self.sandbox = sandbox
        self.limits = limits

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
        return self.organisers(test, folder, [INPUT, OUTPUT, ANSWER], None, TESTLIB_VERDICTS)

    def kattis(self, test: Test, folder: str) -> Judged:
        feedback = os.path.join(folder, "feedback")
        os.mkdir(feedback)
        return self.organisers(test, folder, [INPUT, ANSWER, FEEDBACK + "/"], feedback,
                               KATTIS_VERDICTS)

    def organisers(self, test: Test, folder: str, arguments: List[str], feedback: Optional[str],
                   verdicts: Dict[int, Verdict]) -> Judged:
        """Runs the organiser's checker in the box with ARGUMENTS, the output as standard input
        too, and judges by its exit status."""
        checker = self.options.checker
        inside = "/checker/" + os.path.basename(checker)
        output = os.path.join(folder, "output.txt")
        binds = [Bind(checker, inside), Bind(test.input, INPUT), Bind(output, OUTPUT),
                 Bind(test.answer, ANSWER)]
        if feedback is not None:
            binds.append(Bind(feedback, FEEDBACK, writable=True))
        if not self.sandbox.bwrap:
            # Without the box, the relative path of the feedback folder is its own.
            arguments = [argument.replace(FEEDBACK, feedback or FEEDBACK)
                         for argument in arguments]
        contained = self.sandbox.prepare(folder, [inside] + arguments, binds, JUDGE_FOLDER,
                                         self.limits, JUDGE_FOLDER, "checker")
        if not self.sandbox.bwrap:
            contained.env["KIT_EXEC_DIR"] = folder
        try:
            with open(output, "rb") as stdin, \
                    open(os.path.join(folder, "checker.txt"), "wb") as log:
                process = self.processes.start([self.sandbox.kit_exec], env=contained.env,
                                               stdin=stdin, stdout=log, stderr=subprocess.STDOUT)
                timed_out = False
                try:
                    process.wait(timeout=self.limits.wall_seconds)
                except subprocess.TimeoutExpired:
                    timed_out = True
                    self.processes.end(process)
                status = self.processes.finish(process)
            usage = contained.usage()
        finally:
            contained.finish()
        if usage.out_of_memory:
            return Verdict.CHECKER_ERROR, f"checker past {shown(self.limits.memory)}"
        if timed_out:
            return Verdict.CHECKER_ERROR, f"checker past {self.limits.wall_seconds:g} s"
        return from_status(status, verdicts, "checker")


def from_status(status: int, verdicts: Dict[int, Verdict], who: str) -> Judged:
    if status in verdicts:
        return verdicts[status], ""
    return Verdict.CHECKER_ERROR, f"{who} status {status}"
