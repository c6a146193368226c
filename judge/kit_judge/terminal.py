"""Names as the tool prints them: a solution's or a test's name may hold any byte, and one that
reaches the terminal as it is can clear the screen, forge a total or break the table, so every
control character is shown escaped (JSON and CSV keep the names as they are)."""

import unicodedata

ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def escaped_character(character: str) -> str:
    code = ord(character)
    if character in ESCAPES:
        return ESCAPES[character]
    if 0xDC80 <= code <= 0xDCFF:  # A byte of a name that is no UTF-8, as os.fsdecode keeps it.
        return f"\\x{code - 0xDC00:02x}"
    if unicodedata.category(character) in ("Cc", "Cf", "Cs", "Zl", "Zp"):
        return f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"
    return character


def shown(text: str) -> str:
    """TEXT with its control and format characters escaped, the rest as it is."""
    if text.isprintable():
        return text
    return "".join(escaped_character(character) for character in text)
