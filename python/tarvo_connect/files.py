"""How the kit touches files that another program may have put in its way: small files read whole
without blocking, and the directories it makes and trusts.

A file the kit reads (a response document, a port or process-id file) must be a regular file no
bigger than a limit: a FIFO, a device or a symbolic link in its place is refused at once, never
waited on or followed. A directory the kit trusts is refused when it is a symbolic link, belongs
to another user, or the group or others may write to it (one that they may only read or enter
exposes nothing). The directories the kit makes are 0700, missing parents too.

Thread-safety: stateless functions.
"""

from __future__ import annotations

import errno
import os
import stat
from typing import List

from .errors import TarvoError

_READ_CHUNK_BYTES = 64 * 1024
_WRITABLE_BY_OTHERS = stat.S_IWGRP | stat.S_IWOTH
_KINDS = ((stat.S_ISREG, "a regular file"), (stat.S_ISDIR, "a directory"),
          (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"), (stat.S_ISCHR, "a device"),
          (stat.S_ISBLK, "a device"))


class NotRegularFileError(OSError):
    """What lies at the path is not a regular file (a symbolic link, a FIFO, a directory...);
    ``strerror`` says what it is."""


class FileTooLargeError(OSError):
    """The file is bigger than the limit it was read with."""


def _kind_of(mode: int) -> str:
    for test, kind in _KINDS:
        if test(mode):
            return kind
    return "something else"


def read_small_file(path: str, max_bytes: int) -> bytes:
    """The whole content of the regular file at ``path``, at most ``max_bytes`` bytes. It is
    opened without following a symbolic link and without blocking, so a FIFO there is refused
    instead of waited on.

    Raises:
        FileNotFoundError: nothing is there.
        NotRegularFileError: a symbolic link, FIFO, device, socket or directory is there.
        FileTooLargeError: it holds more than ``max_bytes`` bytes.
        OSError: it cannot be read.
    """
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        descriptor = os.open(path, flags)
    except OSError as error:
        if error.errno == errno.ELOOP and os.path.islink(path):
            raise NotRegularFileError(errno.ELOOP, "it is a symbolic link", path) from None
        raise
    try:
        info = os.fstat(descriptor)
        if not stat.S_ISREG(info.st_mode):
            raise NotRegularFileError(errno.EINVAL,
                                      f"it is not a regular file ({_kind_of(info.st_mode)})",
                                      path)
        too_large = FileTooLargeError(errno.EFBIG, f"it is bigger than {max_bytes} bytes", path)
        if info.st_size > max_bytes:
            raise too_large
        chunks: List[bytes] = []
        got = 0
        while True:  # the file may have grown since fstat: read one byte past the limit
            chunk = os.read(descriptor, min(max_bytes + 1 - got, _READ_CHUNK_BYTES))
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)
            got += len(chunk)
            if got > max_bytes:
                raise too_large
    finally:
        os.close(descriptor)


def check_own_directory(path: str) -> None:
    """Requires ``path`` to be a directory of this user's own: refused when it is a symbolic
    link, belongs to another user, or the group or others may write to it.

    Raises:
        TarvoError: it is refused, or cannot be looked at.
    """
    try:
        info = os.lstat(path)
    except OSError as error:
        raise TarvoError(f"cannot use the directory {path}: {error.strerror}") from error
    mode = stat.S_IMODE(info.st_mode)
    if stat.S_ISLNK(info.st_mode):
        reason = "it is a symbolic link"
    elif not stat.S_ISDIR(info.st_mode):
        reason = f"it is not a directory ({_kind_of(info.st_mode)})"
    elif info.st_uid != os.geteuid():
        reason = f"it belongs to another user (uid {info.st_uid})"
    elif mode & _WRITABLE_BY_OTHERS:
        reason = (f"the group or others may write to it (mode {mode:04o}; "
                  f"chmod go-w {path} mends that)")
    else:
        return
    raise TarvoError(f"the directory {path} is refused: {reason}")


def make_directories(path: str) -> None:
    """Makes ``path`` and each missing parent with mode 0700; what exists is left as it is.

    Raises:
        OSError: one cannot be made.
    """
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        return
    except FileNotFoundError:
        parent = os.path.dirname(path)
        if not parent or parent == path:
            raise
        make_directories(parent)
        try:
            os.mkdir(path, 0o700)
        except FileExistsError:
            pass


def ensure_own_directory(path: str) -> None:
    """Makes ``path`` (0700, missing parents too) unless it exists, then requires it to be a
    directory of this user's own (``check_own_directory``).

    Raises:
        TarvoError: it cannot be made, or is refused.
    """
    try:
        make_directories(path)
    except OSError as error:
        raise TarvoError(f"cannot make the directory {path}: {error.strerror}") from error
    check_own_directory(path)
