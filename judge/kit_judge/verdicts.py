"""The verdicts of a run, as the table, JSON and CSV spell them."""

import enum


class Verdict(str, enum.Enum):
    ACCEPTED = "accepted"
    WRONG_ANSWER = "wrong answer"
    BAD_OUTPUT = "bad output"
    TIME_LIMIT = "time limit"
    RUNTIME_ERROR = "runtime error"
    FAILED_TO_START = "failed to start"
    MEMORY_LIMIT = "memory limit"
    OUTPUT_LIMIT = "output limit"
    CHECKER_ERROR = "checker error"
    JUDGING_ERROR = "judging error"  # The cluster lost the run with each worker that ran it.

    def __str__(self) -> str:
        return self.value
