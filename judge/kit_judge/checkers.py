"""The checkers that judge a run's output: Vercomp by default, or the organiser's checker in
testlib's convention or in the Kattis output validator's (a package's output validator, with
its flags), in the box: it sees the input, the answer and the output read-only and its feedback
folder, under the checker's limits; or for a package's answers that Vercomp cannot read, or
flags it cannot apply, kit-judge's token checker."""

import dataclasses
import os
import signal
import subprocess
from typing import Dict, List, Mapping, Optional, Tuple

from .checker_style import CheckerStyle
from .errors import Interrupted
from .layouts import Test
from .limits import Limits, shown_size
from .processes import Processes
from .cgroups import Usage
from .sandbox import (Bind, Contained, Ending, Sandbox, kit_exec_failure, read_status, run_timed,
                      tool_binds)
from .tokens import TokenRules, compare
from .verdicts import Verdict

Judged = Tuple[Verdict, str]  # The verdict and the detail shown after it.
Checked = Tuple[Verdict, str, str]  # With what the checker said.

# Vercomp writes its messages in the DOS Cyrillic code page; an organiser's checker, and
# kit-judge's token checker, in UTF-8.
VERCOMP_ENCODING = "cp866"
MESSAGE_CHARACTERS = 2000  # Of a checker's message, kept in the results.

VERCOMP_VERDICTS = {0: Verdict.ACCEPTED, 2: Verdict.WRONG_ANSWER, 106: Verdict.BAD_OUTPUT}
TESTLIB_VERDICTS = {0: Verdict.ACCEPTED, 1: Verdict.WRONG_ANSWER, 2: Verdict.BAD_OUTPUT}
KATTIS_VERDICTS = {42: Verdict.ACCEPTED, 43: Verdict.WRONG_ANSWER}
# Where an organiser's checker finds its files in the box.
JUDGE_FOLDER = "/judge"
INPUT, OUTPUT, ANSWER = "/judge/input.txt", "/judge/output.txt", "/judge/answer.txt"
FEEDBACK = "/judge/feedback"
# The feedback files of the Kattis convention, made on the host and bound into the box one by
# one: anything else a validator writes in its feedback folder stays in the box's memory.
FEEDBACK_FILES = ("judgemessage.txt", "teammessage.txt", "judgeerror.txt", "score.txt",
                  "diffposition.txt", "score_multiplier.txt")


@dataclasses.dataclass(frozen=True)
class CheckerSetup:
    """How a session's outputs are judged, chosen once before its first run: by the organiser's
    checker COMMAND (it runs PROGRAM, a file or a folder of Python sources, which the box shows
    it) called in STYLE, a Kattis validator with each test's VALIDATOR_FLAGS (by its number)
    after its arguments; with no command, by Vercomp, but for the TOKEN_TESTS (by number), which
    kit-judge's token checker judges under their rules: answers Vercomp cannot read, or flags it
    cannot apply."""
    command: Tuple[str, ...] = ()
    program: str = ""
    style: CheckerStyle = CheckerStyle.TESTLIB
    validator_flags: Mapping[int, Tuple[str, ...]] = dataclasses.field(default_factory=dict)
    token_tests: Mapping[int, TokenRules] = dataclasses.field(default_factory=dict)
    tool_folders: Tuple[str, ...] = ()  # Of the host, that the checker's interpreter needs.
    interactive: bool = False  # The checker is the interactor, talking with each run.


class Checkers:
    def __init__(self, setup: CheckerSetup, score: int, programs: Dict[str, str],
                 processes: Processes, sandbox: Sandbox, limits: Limits) -> None:
        self.setup = setup
        self.score = score  # Of an accepted test, as Vercomp writes it.
        self.programs = programs
        self.processes = processes
        self.sandbox = sandbox
        self.limits = limits

    def check(self, test: Test, folder: str) -> Checked:
        """The verdict on FOLDER's output.txt, the run of TEST, and the checker's message."""
        encoding = "utf-8"
        if not self.setup.command:
            rules = self.setup.token_tests.get(test.number)
            if rules is not None:
                judged = self.tokens(test, folder, rules)
            else:
                judged, encoding = self.vercomp(test, folder), VERCOMP_ENCODING
        elif self.setup.style == CheckerStyle.TESTLIB:
            judged = self.testlib(test, folder)
        else:
            judged = self.kattis(test, folder)
        if self.processes.stopping:
            raise Interrupted()
        return judged + (checker_message(folder, encoding),)

    def vercomp(self, test: Test, folder: str) -> Judged:
        os.symlink(test.answer, os.path.join(folder, "answer.txt"))
        with open(os.path.join(folder, "checker.txt"), "wb") as log:
            status = self.processes.run(
                [self.programs["Vercomp"], "output.txt", "answer.txt", "score.txt",
                 str(self.score)], cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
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

    def start_interactor(self, test: Test, folder: str, stdin: int,
                         stdout: int) -> Tuple["subprocess.Popen[bytes]", Contained]:
        """Starts the interactor in its box on TEST, reading the run's output from STDIN and
        writing the run's input to STDOUT: a Kattis one with the input, the answer and its
        feedback folder, a testlib one with the input, a file of its own and the answer."""
        if self.setup.style == CheckerStyle.KATTIS:
            feedback: Optional[str] = self.feedback_folder(folder)
            arguments = [INPUT, ANSWER, FEEDBACK + "/"] + list(
                self.setup.validator_flags.get(test.number, ()))
        else:
            feedback, arguments = None, [INPUT, OUTPUT, ANSWER]
        output = os.path.join(folder, "interactor-output.txt")
        os.close(os.open(output, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644))
        contained = self.contain(test, folder, arguments, feedback,
                                 Bind(output, OUTPUT, writable=True))
        try:
            with open(os.path.join(folder, "checker.txt"), "wb") as log:
                process = self.processes.start([self.sandbox.kit_exec], env=contained.env,
                                               stdin=stdin, stdout=stdout, stderr=log)
        except BaseException:
            contained.finish()
            raise
        return process, contained

    def interactor_ended(self, status: int, timed_out: bool,
                         contained: Contained) -> Judged:
        """The interactor's verdict, from how it ended."""
        verdicts = KATTIS_VERDICTS if self.setup.style == CheckerStyle.KATTIS \
            else TESTLIB_VERDICTS
        return self.judged_by_status(status, timed_out, contained.usage(), contained.status,
                                     verdicts, "interactor")

    def testlib(self, test: Test, folder: str) -> Judged:
        return self.organisers(test, folder, [INPUT, OUTPUT, ANSWER], None, TESTLIB_VERDICTS)

    @staticmethod
    def feedback_folder(folder: str) -> str:
        """FOLDER/feedback with the Kattis convention's files, empty."""
        feedback = os.path.join(folder, "feedback")
        os.mkdir(feedback)
        for name in FEEDBACK_FILES:
            os.close(os.open(os.path.join(feedback, name),
                             os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644))
        return feedback

    def kattis(self, test: Test, folder: str) -> Judged:
        feedback = self.feedback_folder(folder)
        return self.organisers(test, folder, [INPUT, ANSWER, FEEDBACK + "/"] +
                               list(self.setup.validator_flags.get(test.number, ())), feedback,
                               KATTIS_VERDICTS)

    def contain(self, test: Test, folder: str, arguments: List[str], feedback: Optional[str],
                output: Bind) -> Contained:
        """The organiser's checker prepared in its box with ARGUMENTS, OUTPUT bound, FEEDBACK
        writable where it has one."""
        # The checker's program (a file, or a folder of Python sources) is seen as /checker/NAME.
        program = self.setup.program
        inside = "/checker/" + os.path.basename(program)
        command = [inside + argument[len(program):]
                   if argument == program or argument.startswith(program + os.sep) else argument
                   for argument in self.setup.command]
        binds = [Bind(program, inside), Bind(test.input, INPUT), output,
                 Bind(test.answer, ANSWER)] + tool_binds(self.setup.tool_folders)
        if feedback is not None and self.sandbox.bwrap:
            binds += [Bind(os.path.join(feedback, name), f"{FEEDBACK}/{name}", writable=True)
                      for name in FEEDBACK_FILES]
        elif feedback is not None:
            binds.append(Bind(feedback, FEEDBACK, writable=True))
        contained = self.sandbox.prepare(folder, command + arguments, binds, JUDGE_FOLDER,
                                         self.limits, JUDGE_FOLDER, "checker")
        if not self.sandbox.bwrap:
            contained.env["KIT_EXEC_DIR"] = folder
        return contained

    def organisers(self, test: Test, folder: str, arguments: List[str], feedback: Optional[str],
                   verdicts: Dict[int, Verdict]) -> Judged:
        """Runs the organiser's checker in the box with ARGUMENTS, the output as standard input
        too, and judges by its exit status."""
        output = os.path.join(folder, "output.txt")
        contained = self.contain(test, folder, arguments, feedback,
                                 Bind(output, OUTPUT, once=True))
        try:
            with open(output, "rb") as stdin, \
                    open(os.path.join(folder, "checker.txt"), "wb") as log:
                status, timed_out = run_timed(self.processes, self.sandbox.kit_exec, contained,
                                              self.limits.wall_seconds, stdin=stdin,
                                              stdout=log, stderr=subprocess.STDOUT)
            usage = contained.usage()
        finally:
            contained.finish()
        return self.judged_by_status(status, timed_out, usage, contained.status, verdicts,
                                     "checker")

    def judged_by_status(self, status: int, timed_out: bool, usage: Usage, status_file: str,
                         verdicts: Dict[int, Verdict], who: str) -> Judged:
        """The verdict of an organiser's checker (or interactor: WHO) from its exit STATUS and
        kit-exec's STATUS_FILE, or the checker error its limits made."""
        if usage.out_of_memory:
            return Verdict.CHECKER_ERROR, f"{who} past {shown_size(self.limits.memory)}"
        if timed_out:
            return Verdict.CHECKER_ERROR, f"{who} past {self.limits.wall_seconds:g} s"
        kind, numbers = read_status(status_file)
        if kind == Ending.FAILED:
            return Verdict.JUDGING_ERROR, kit_exec_failure(status_file)
        if kind == Ending.SIGNAL and numbers[0] == signal.SIGXFSZ:
            return Verdict.CHECKER_ERROR, \
                f"{who}: a file past its size limit of {shown_size(self.limits.file_size)}"
        return from_status(status, verdicts, who)

    @staticmethod
    def tokens(test: Test, folder: str, rules: TokenRules) -> Judged:
        os.symlink(test.answer, os.path.join(folder, "answer.txt"))
        with open(os.path.join(folder, "output.txt"), "rb") as output, \
                open(test.answer, "rb") as answer:
            same, where = compare(output, answer, rules)
        with open(os.path.join(folder, "checker.txt"), "w") as log:
            log.write(f"token checker: {where or 'the output matches'}\n")
        return (Verdict.ACCEPTED, "") if same else (Verdict.WRONG_ANSWER, "")


def checker_message(folder: str, encoding: str) -> str:
    """The checker's messages in FOLDER (checker.txt, and a Kattis checker's judgemessage.txt)
    as text, the first MESSAGE_CHARACTERS of them."""
    parts = []
    for name in ("checker.txt", os.path.join("feedback", "judgemessage.txt")):
        try:
            with open(os.path.join(folder, name), "rb") as file:
                data = file.read(4 * MESSAGE_CHARACTERS)
        except OSError:
            continue
        parts.append(data.decode(encoding, errors="replace").replace("\r\n", "\n").strip())
    text = "\n".join(part for part in parts if part)
    return text if len(text) <= MESSAGE_CHARACTERS else text[:MESSAGE_CHARACTERS] + "..."


def from_status(status: int, verdicts: Dict[int, Verdict], who: str) -> Judged:
    if status in verdicts:
        return verdicts[status], ""
    return Verdict.CHECKER_ERROR, f"{who} status {status}"
