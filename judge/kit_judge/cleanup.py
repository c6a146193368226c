"""Removing the folders a session made, whatever a solution left in them."""

import os
import shutil


def make_removable(function: object, path: str, _: object) -> None:
    """Lets rmtree through what a solution left read-only."""
    del function
    try:
        os.chmod(os.path.dirname(path), 0o700)
        if os.path.isdir(path) and not os.path.islink(path):
            os.chmod(path, 0o700)
            shutil.rmtree(path, onerror=make_removable)
        else:
            os.unlink(path)
    except OSError:
        pass


def remove_tree(path: str) -> None:
    shutil.rmtree(path, onerror=make_removable)
