"""The order in which tests and solutions are taken: names in version order."""

import re
from typing import List, Tuple, Union


def version_key(text: str) -> Tuple[List[Tuple[int, Union[int, str]]], str]:
    """Names compared piece by piece, runs of digits as numbers: 2 before 10, 1 before 01b;
    names equal so (1 and 01) in their bytes."""
    pieces: List[Tuple[int, Union[int, str]]] = [
        (0, int(piece)) if piece.isdigit() else (1, piece)
        for piece in re.split(r"(\d+)", text) if piece]
    return pieces, text


def path_key(name: str) -> List[Tuple[List[Tuple[int, Union[int, str]]], str]]:
    return [version_key(part) for part in name.split("/")]
