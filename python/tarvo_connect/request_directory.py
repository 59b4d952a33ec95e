"""Private request directories: where a connector writes its command document and the agent
writes the response documents.

Each request gets a fresh directory (mode 0700) under a base: ``$QorTemp`` when set, else
``~/.tarvo/tmp`` (made 0700 when missing; refused when it is a symbolic link, belongs to another
user, or the group or others may write to it).

Thread-safety: a ``RequestDirectory`` belongs to one request; the functions are stateless.
"""

from __future__ import annotations

import os
import shutil
import stat
import tempfile
from types import TracebackType
from typing import Optional, Type, Union

from .discovery import default_request_base
from .errors import TarvoError
from .files import ensure_own_directory


def make_request_directory(base: Optional[str] = None, prefix: str = "request-") -> str:
    """Makes a fresh directory (0700) under ``base`` (default: ``default_request_base()``) and
    returns its absolute path.

    Raises:
        TarvoError: the base is missing or unusable.
    """
    if base is None:
        base = default_request_base()
        if not os.environ.get("QorTemp"):
            ensure_own_directory(base)
    base = os.path.abspath(base)
    try:
        return tempfile.mkdtemp(prefix=prefix, dir=base)  # mkdtemp makes it 0700
    except OSError as error:
        raise TarvoError(f"cannot make a request directory in {base}: {error.strerror}") \
            from error


def remove_request_directory(dir: Union[str, "os.PathLike[str]"]) -> None:
    """Removes a request directory and everything in it. Symbolic links inside it are removed,
    never followed; a ``dir`` that is itself a symbolic link, or is missing, is left alone."""
    path = os.fspath(dir)
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        return
    shutil.rmtree(path, ignore_errors=True)


class RequestDirectory:
    """A fresh private request directory, removed when the ``with`` block ends (or by
    ``remove()``) unless ``keep()`` was called.

    >>> with RequestDirectory() as request:
    ...     write_command_document(os.path.join(request.path, "Request.xml"), Command("ping"))
    """

    def __init__(self, base: Optional[str] = None, *, keep: bool = False,
                 prefix: str = "request-") -> None:
        self.path = make_request_directory(base, prefix)
        self._kept = keep

    def keep(self) -> None:
        """Keeps the directory when the ``with`` block ends."""
        self._kept = True

    @property
    def kept(self) -> bool:
        return self._kept

    def remove(self) -> None:
        """Removes the directory now, kept or not."""
        remove_request_directory(self.path)

    def __fspath__(self) -> str:
        return self.path

    def __enter__(self) -> "RequestDirectory":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if not self._kept:
            self.remove()

    def __repr__(self) -> str:
        return f"RequestDirectory({self.path!r})"
