"""kit-judge's own token checker: a package's default validation where Vercomp cannot judge,
for answers that are not all 32-bit whole numbers. Output and answer are compared token by
token (whitespace apart unless space_change_sensitive, letter case apart unless
case_sensitive); with a float tolerance, a number of the answer matches a number within it."""

import dataclasses
import functools
import math
import re
from typing import List, Optional, Tuple

from .errors import UsageError
from .numbers import kit_number


@dataclasses.dataclass
class TokenRules:
    case_sensitive: bool = False
    space_change_sensitive: bool = False
    absolute: Optional[float] = None
    relative: Optional[float] = None

    def describe(self) -> str:
        said = []
        if self.absolute is not None:
            said.append(f"absolute tolerance {self.absolute:g}")
        if self.relative is not None:
            said.append(f"relative tolerance {self.relative:g}")
        said.append("letter case counts" if self.case_sensitive else "letter case apart")
        said.append("whitespace counts" if self.space_change_sensitive else "whitespace apart")
        return ", ".join(said)


def rules_from(flags: List[str], where: str) -> TokenRules:
    """The rules the default validation's flags give."""
    rules = TokenRules()
    index = 0
    while index < len(flags):
        flag = flags[index]
        index += 1
        if flag == "case_sensitive":
            rules.case_sensitive = True
        elif flag == "space_change_sensitive":
            rules.space_change_sensitive = True
        elif flag in ("float_tolerance", "float_absolute_tolerance", "float_relative_tolerance"):
            if index == len(flags):
                raise UsageError(f"{where}: validator_flags: {flag} needs a value")
            try:
                value = float(flags[index])
            except ValueError:
                raise UsageError(f"{where}: validator_flags: {flag} {flags[index]}: not a "
                                 "number") from None
            index += 1
            if flag != "float_relative_tolerance":
                rules.absolute = value
            if flag != "float_absolute_tolerance":
                rules.relative = value
        else:
            raise UsageError(f"{where}: validator_flags: {flag}: not a flag of the default "
                             "validation (case_sensitive, space_change_sensitive, "
                             "float_tolerance, float_absolute_tolerance, "
                             "float_relative_tolerance)")
    return rules


@functools.lru_cache(maxsize=None)
def vercomp_reads(answer: str) -> bool:
    """Whether every token of the answer file is a number as the kit reads one."""
    with open(answer, "rb") as file:
        tokens = file.read().split()
    return all(kit_number(token.decode("latin-1")) is not None for token in tokens)


def as_number(token: str) -> Optional[float]:
    try:
        value = float(token)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def tokens_match(output: str, answer: str, rules: TokenRules) -> bool:
    expected = as_number(answer) if rules.absolute is not None or rules.relative is not None \
        else None
    if expected is not None:
        got = as_number(output)
        if got is None:
            return False
        difference = abs(got - expected)
        return ((rules.absolute is not None and difference <= rules.absolute) or
                (rules.relative is not None and difference <= rules.relative * abs(expected)))
    if rules.case_sensitive:
        return output == answer
    return output.lower() == answer.lower()


def split(text: str, rules: TokenRules) -> List[str]:
    """The tokens of TEXT; with space_change_sensitive, the runs of whitespace between too."""
    return re.split(r"(\s+)", text) if rules.space_change_sensitive else text.split()


def compare(output: bytes, answer: bytes, rules: TokenRules) -> Tuple[bool, str]:
    """Whether OUTPUT matches ANSWER, and where it does not."""
    got, want = (split(text.decode("latin-1"), rules) for text in (output, answer))
    for index, (mine, theirs) in enumerate(zip(got, want)):
        if not tokens_match(mine, theirs, rules):
            what = "whitespace" if theirs.isspace() or mine.isspace() else "token"
            return False, f"{what} {index + 1}: expected {theirs!r}, got {mine!r}"
    if len(got) < len(want):
        return False, f"the output ends after {len(got)} tokens, the answer has {len(want)}"
    if len(got) > len(want):
        return False, f"the output goes on after the answer's {len(want)} tokens"
    return True, ""
