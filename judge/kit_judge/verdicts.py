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
    # The run was lost with what judged it: each cluster worker that ran it, or a judging process.
    JUDGING_ERROR = "judging error"

    def __str__(self) -> str:
        return self.value
