"""The languages kit-judge builds and runs, from one table: languages.yaml beside this module,
and an organiser's file of the same form (--languages FILE) whose languages come first and
replace those of the same code. Each language is a typed record: its source endings, the
program its build needs with the Debian package that holds it, and its build and run commands
with the placeholders solutions.py fills in."""

import dataclasses
import os
import shutil
from typing import Dict, List, Optional, Tuple

from .environment import ENVIRONMENT
from .errors import UsageError
from .package_yaml import Checked, Key, Kind, check_mapping, load_yaml

DEFAULT_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "languages.yaml")
BINARY = "{binary}"  # The file a build makes; a language whose build names none runs its sources.
PLACEHOLDERS = ("{files}", "{main}", "{mainclass}", BINARY, "{memory}", "{heap}", "{cc}",
                "{cflags}", "{cxx}", "{cxxstd}", "{cxxflags}", "{python}", "{pypy}")
# The placeholders of an interpreter an organiser may name by a variable, which then stands
# for the program the table says the language needs.
GIVEN_BY = {"{python}": "PYTHON", "{pypy}": "PYPY"}


def placeholder_error(value: object) -> str:
    """Why a command is not one kit-judge can fill in; "" when it is."""
    if not isinstance(value, list) or not value:
        return "is not a command: a list of its words"
    for word in value:
        rest = str(word)
        for placeholder in PLACEHOLDERS:
            rest = rest.replace(placeholder, "")
        if "{" in rest and "}" in rest[rest.index("{"):]:
            return f"{word!r} holds a placeholder that is not one of " + ", ".join(PLACEHOLDERS)
    return ""


def suffixes_error(value: object) -> str:
    if isinstance(value, list) and value and all(
            str(item).startswith(".") and "/" not in str(item) for item in value):
        return ""
    return "is not a list of endings, each beginning with a dot"


COMMAND = Key(Kind.WORDS, check=placeholder_error)
LANGUAGE_KEYS = {"name": Key(Kind.TEXT), "files": Key(Kind.WORDS, check=suffixes_error),
                 "needs": Key(Kind.TEXT), "package": Key(Kind.TEXT),
                 "compile": COMMAND, "run": COMMAND}
REQUIRED = ("name", "files", "compile", "run")


@dataclasses.dataclass(frozen=True)
class Language:
    code: str
    name: str
    suffixes: Tuple[str, ...]
    compile: Tuple[str, ...]
    run: Tuple[str, ...]
    package: str = ""  # The Debian package of what its build needs.
    needs: str = ""  # The program its build needs, where the table names one.

    @property
    def compiled(self) -> bool:
        """Whether its build makes a program; one that does not runs its sources."""
        return any(BINARY in word for word in self.compile)

    def takes(self, path: str) -> bool:
        return path.endswith(self.suffixes)

    def missing(self) -> str:
        """Why its sources cannot be built here: the program it needs, not installed, with the
        package to install; "" when nothing is missing, or when the organiser names the
        interpreter its commands take ($PYTHON, $PYPY)."""
        if not self.needs or shutil.which(self.needs, path=ENVIRONMENT["PATH"]):
            return ""
        if any(placeholder in self.compile + self.run and os.environ.get(variable, "").strip()
               for placeholder, variable in GIVEN_BY.items()):
            return ""
        where = f" (apt-get install {self.package})" if self.package else ""
        return f"a {self.name} source, and {self.needs} is not installed{where}"


def read_table(path: str) -> List[Language]:
    """The languages of the table at PATH, in its order, or one line on what is wrong in it."""
    settings = load_yaml(path)
    languages = []
    for code, entry in settings.items():
        if not isinstance(entry, dict):
            raise UsageError(f"{path}: {code}: not a mapping of a language's keys")
        check_mapping(path, f"{code}.", entry, LANGUAGE_KEYS, "a languages table", Checked())
        absent = [key for key in REQUIRED if key not in entry]
        if absent:
            raise UsageError(f"{path}: {code}: its " + ", ".join(absent) + " not given")
        languages.append(Language(code, entry["name"], tuple(entry["files"]),
                                  tuple(entry["compile"]), tuple(entry["run"]),
                                  entry.get("package", ""), entry.get("needs", "")))
    return languages


@dataclasses.dataclass(frozen=True)
class Table:
    languages: Tuple[Language, ...]

    def of(self, path: str) -> Optional[Language]:
        """The first language whose endings PATH has."""
        return next((language for language in self.languages if language.takes(path)), None)

    def suffixes(self) -> Tuple[str, ...]:
        seen: Dict[str, None] = {}
        for language in self.languages:
            seen.update(dict.fromkeys(language.suffixes))
        return tuple(seen)

    def package_of(self, program: str) -> str:
        """The Debian package of a program a build calls, where the table names one."""
        return next((language.package for language in self.languages
                     if language.needs == program and language.package), "")


def table_of(organisers: Optional[str]) -> Table:
    """The default table, with the organiser's file's languages before it where one is given."""
    default = read_table(DEFAULT_TABLE)
    given = read_table(organisers) if organisers else []
    codes = {language.code for language in given}
    return Table(tuple(given + [language for language in default if language.code not in codes]))


# The session's table: the default one, read when first asked for (the yaml module takes a
# good part of a short session's start to load), or the one --languages gives at its start.
TABLE: List[Optional[Table]] = [None]


def use_table(organisers: str) -> None:
    TABLE[0] = table_of(organisers)


def table() -> Table:
    chosen = TABLE[0]
    if chosen is None:
        chosen = TABLE[0] = table_of(None)
    return chosen


def may_be_source(path: str) -> bool:
    """Whether PATH may have a language's endings, which all begin with a dot: a name without
    one (a built program's, most often) is no source of any, and is known without the table."""
    return "." in os.path.basename(path)
