"""A package's YAML files (problem.yaml, testdata.yaml), read by Debian's python3-yaml and
checked against the keys a format defines: a file that does not parse, a key not defined (with
the nearest defined key), a value of the wrong type or range, each one line naming the file and
the key. The keys that kit-judge knows but does not apply are collected, to be named once."""

import dataclasses
import datetime
import difflib
import enum
import functools
import math
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Mapping, Optional, Tuple

if TYPE_CHECKING:
    import yaml

from .errors import UsageError

Settings = Dict[str, Any]


class Use(enum.Enum):
    APPLIED = "applied"  # kit-judge judges by it.
    ABOUT = "about"  # Says something about the problem, and nothing about judging it.
    IGNORED = "ignored"  # Would change the judging, which kit-judge does not do: named.


class Kind(enum.Enum):
    TEXT = "a string"
    WHOLE = "a whole number"
    NUMBER = "a number"
    FLAG = "true or false"
    DATE = "a date"
    WORDS = "a list of strings"
    TEXT_OR_WORDS = "a string or a list of strings"
    PEOPLE = "a name, or a list of names"
    SOURCES = "a source, or a list of sources"
    MAPPING = "a mapping"
    ANY = "anything"


@dataclasses.dataclass(frozen=True)
class Key:
    """What a key of a file may hold: its kind; the least value of a number (above it when
    ABOVE); the values a string may take; a mapping's own keys (None: any keys, each value of
    the kind EACH)."""

    kind: Kind
    use: Use = Use.APPLIED
    least: Optional[float] = None
    above: bool = False
    choices: Tuple[str, ...] = ()
    keys: Optional[Mapping[str, "Key"]] = None
    each: Optional["Key"] = None
    check: Optional[Callable[[Any], str]] = None  # Why a value is wrong; "" when it is right.
    empty: bool = False  # Whether the key may be given with no value, as though not given.


@functools.lru_cache(maxsize=None)
def unique_key_loader() -> "type[yaml.SafeLoader]":
    """The safe loader, refusing a key given twice in one mapping (which it would otherwise
    take the last of, silently). Made at the first read: the yaml module takes longer to load
    than the rest of kit-judge's start, and a session without a package needs none of it."""
    import yaml

    class UniqueKeyLoader(yaml.SafeLoader):
        pass

    def construct_unique_mapping(loader: UniqueKeyLoader, node: yaml.MappingNode) -> Any:
        loader.flatten_mapping(node)
        seen: Dict[Any, yaml.Node] = {}
        for key_node, _ in node.value:
            key = loader.construct_object(key_node, deep=True)
            try:
                hash(key)
            except TypeError:
                raise yaml.constructor.ConstructorError(
                    None, None, "a key that is not a string", key_node.start_mark) from None
            if key in seen:
                raise yaml.constructor.ConstructorError(
                    None, None,
                    f"{key!r} given again (first on line {seen[key].start_mark.line + 1})",
                    key_node.start_mark)
            seen[key] = key_node
        return loader.construct_mapping(node, deep=True)

    UniqueKeyLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG,
                                    construct_unique_mapping)
    return UniqueKeyLoader


def load_yaml(path: str) -> Settings:
    """The mapping in the YAML file at PATH ({} for an empty file), or one line on what is
    wrong with it."""
    import yaml
    try:
        with open(path, "rb") as file:
            data = yaml.load(file, Loader=unique_key_loader())  # nosec: a safe loader
    except yaml.MarkedYAMLError as error:
        mark = error.problem_mark or error.context_mark
        where = f"line {mark.line + 1}, column {mark.column + 1}: " if mark else ""
        said = " ".join(part for part in (error.context, error.problem) if part)
        raise UsageError(f"{path}: {where}not YAML that kit-judge reads: {said}") from None
    except yaml.YAMLError as error:
        raise UsageError(f"{path}: not YAML that kit-judge reads: {error}") from None
    except UnicodeDecodeError as error:
        raise UsageError(f"{path}: not UTF-8 text: {error.reason}") from None
    if data is None:
        return {}
    if not isinstance(data, dict):
        raise UsageError(f"{path}: not a mapping of keys to values (a {kind_of(data)})")
    return data


def kind_of(value: Any) -> str:
    if isinstance(value, bool):
        return "true or false"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "list"
    if isinstance(value, dict):
        return "mapping"
    return type(value).__name__


def as_number(value: Any) -> Optional[float]:
    """VALUE as a number: a YAML number, or a string that holds one, as the format's reference
    tool reads them; None otherwise."""
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, str):
        try:
            return float(value)
        except ValueError:
            return None
    return None


@dataclasses.dataclass
class Checked:
    """What checking a file found beside its errors: the keys present that kit-judge
    ignores."""

    ignored: List[str] = dataclasses.field(default_factory=list)


def check_settings(path: str, settings: Settings, keys: Mapping[str, Key], what: str) -> Checked:
    """Checks SETTINGS, read from PATH, against KEYS (WHAT names the format in messages)."""
    checked = Checked()
    check_mapping(path, "", settings, keys, what, checked)
    return checked


def check_mapping(path: str, prefix: str, settings: Mapping[Any, Any],
                  keys: Mapping[str, Key], what: str, checked: Checked) -> None:
    for name, value in settings.items():
        dotted = f"{prefix}{name}"
        if not isinstance(name, str):
            raise UsageError(f"{path}: {dotted}: a key that is not a string")
        key = keys.get(name)
        if key is None:
            near = difflib.get_close_matches(name, list(keys), n=1, cutoff=0.6)
            hint = f"; did you mean {prefix}{near[0]}?" if near else ""
            raise UsageError(f"{path}: {dotted}: not a key of {what}{hint}")
        check_value(path, dotted, value, key, what, checked)
        if key.use == Use.IGNORED and key.keys is None:
            checked.ignored.append(dotted)


def check_value(path: str, dotted: str, value: Any, key: Key, what: str,
                checked: Checked) -> None:
    if value is None and key.empty:
        return
    why = why_wrong(value, key)
    if not why and key.check is not None:
        why = key.check(value)
    if why:
        raise UsageError(f"{path}: {dotted}: {why}")
    if key.kind == Kind.MAPPING:
        if key.keys is not None:
            check_mapping(path, dotted + ".", value, key.keys, what, checked)
        elif key.each is not None:
            for name, inner in value.items():
                if not isinstance(name, str):
                    raise UsageError(f"{path}: {dotted}.{name}: a key that is not a string")
                check_value(path, f"{dotted}.{name}", inner, key.each, what, checked)


def why_wrong(value: Any, key: Key) -> str:
    """Why VALUE is not one KEY holds; "" when it is."""
    kind = key.kind
    wrong = f"{quoted_value(value)} is not {kind.value}"
    if kind == Kind.ANY:
        return ""
    if kind in (Kind.WHOLE, Kind.NUMBER):
        number = as_number(value)
        if number is None or not math.isfinite(number):
            return wrong
        if kind == Kind.WHOLE and not number.is_integer():
            return wrong
        if key.least is not None and (number <= key.least if key.above else number < key.least):
            return (f"{quoted_value(value)} must be {'over' if key.above else 'at least'} "
                    f"{key.least:g}")
        return ""
    if kind == Kind.TEXT:
        if not isinstance(value, str):
            return wrong
        if key.choices and value not in key.choices:
            return f"{quoted_value(value)} is not one of " + ", ".join(key.choices)
        return ""
    if kind == Kind.FLAG:
        return "" if isinstance(value, bool) else wrong
    if kind == Kind.DATE:
        return "" if isinstance(value, (datetime.date, str)) else wrong
    if kind == Kind.MAPPING:
        return "" if isinstance(value, dict) else wrong
    if kind == Kind.WORDS:
        return "" if is_strings(value) else wrong
    if kind == Kind.TEXT_OR_WORDS:
        words = [value] if isinstance(value, str) else value
        if not is_strings(words):
            return wrong
        unknown = [word for word in words if key.choices and word not in key.choices]
        if unknown:
            return f"{quoted_value(unknown[0])} is not one of " + ", ".join(key.choices)
        return ""
    if kind == Kind.PEOPLE:
        return "" if is_items(value, ("name", "email", "orcid", "kattis")) else wrong
    return "" if is_items(value, ("name", "url")) else wrong  # Kind.SOURCES


def is_strings(value: Any) -> bool:
    return isinstance(value, list) and all(isinstance(item, str) for item in value)


def is_items(value: Any, fields: Tuple[str, ...]) -> bool:
    """A string, a mapping of FIELDS to strings, or a list of them."""
    def one(item: Any) -> bool:
        return isinstance(item, str) or (
            isinstance(item, dict) and bool(item) and
            all(name in fields and isinstance(text, str) for name, text in item.items()))
    return one(value) or (isinstance(value, list) and all(one(item) for item in value))


def quoted_value(value: Any) -> str:
    """A value as a message quotes it: short, on one line."""
    import yaml
    text = repr(value) if isinstance(value, str) else str(yaml.safe_dump(
        value, default_flow_style=True, width=10**6)).strip().removesuffix("\n...")
    return text if len(text) <= 60 else text[:57] + "..."
