"""New output files for the commands: made exclusively, removed again when
writing them fails, never one that was there before replaced."""

from __future__ import annotations

import contextlib
import os
from typing import IO, Iterator


class OutputError(ValueError):
    """The output file cannot be made; the message names it."""


def refuse_existing(path: str, option: str) -> None:
    if os.path.lexists(path):
        raise OutputError(f"{path}: exists; {option} writes a new file only")


@contextlib.contextmanager
def new_file(path: str, option: str) -> Iterator[IO[bytes]]:
    """The file opened for writing, created here; removed if the body fails."""
    try:
        f = open(path, "xb")
    except FileExistsError:
        raise OutputError(f"{path}: exists; {option} writes a new file only") from None
    except OSError as exc:
        raise OutputError(f"{path}: {exc.strerror or exc}") from None
    done = False
    try:
        with f:
            yield f
        done = True
    except OSError as exc:
        raise OutputError(f"{path}: {exc.strerror or exc}") from None
    finally:
        if not done:
            with contextlib.suppress(OSError):
                os.unlink(path)
