"""Finding the agent: where its port file lies, and reading that file.

The agent writes ``vutengine.port`` (its port in decimal, then a line feed) and
``vutengine.processid`` (its process id, the same way) into its port-file directory; both are
written whole under a temporary name and renamed, so a file that exists is complete.

Thread-safety: stateless functions (they read the environment and the file system).
"""

from __future__ import annotations

import os
import re
import stat
from typing import NamedTuple, Optional

from .errors import NoAgentError, TarvoError

PORT_FILE = "vutengine.port"
PROCESS_ID_FILE = "vutengine.processid"

# A port or process-id file is a handful of digits and a line feed; anything longer is not one.
_MAX_NUMBER_FILE_BYTES = 32
_NUMBER_LINE = re.compile(rb"[0-9]+\n")


class AgentAddress(NamedTuple):
    """Where an agent listens: its port-file directory, its port on 127.0.0.1, and its process
    id (None when it wrote no process-id file, as secondary listeners do)."""

    port_file_dir: str
    port: int
    pid: Optional[int]


def _home() -> str:
    home = os.path.expanduser("~")
    if not home or home == "~":
        raise NoAgentError("no home directory is known (HOME is not set), so there is no "
                           "default directory; name one explicitly")
    return home


def default_port_file_dir() -> str:
    """The agent's default port-file directory: ``$XDG_RUNTIME_DIR/tarvo`` when XDG_RUNTIME_DIR
    names an absolute path, else ``~/.tarvo/run``."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/"):
        return os.path.join(runtime, "tarvo")
    return os.path.join(_home(), ".tarvo", "run")


def default_request_base() -> str:
    """Where request directories go by default: ``$QorTemp`` when set, else ``~/.tarvo/tmp``
    (the agent's own default temporary directory)."""
    from_environment = os.environ.get("QorTemp", "")
    if from_environment:
        return os.path.abspath(from_environment)
    return os.path.join(_home(), ".tarvo", "tmp")


def ensure_private_directory(path: str) -> None:
    """Makes ``path`` (0700, parents too) when it is missing, then checks that it is a real
    directory (not a symbolic link) of this user that the group and others cannot open."""
    try:
        os.makedirs(path, mode=0o700, exist_ok=True)
        info = os.lstat(path)
    except OSError as error:
        raise TarvoError(f"cannot make the directory {path}: {error.strerror}") from error
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        raise TarvoError(f"{path} is not a directory (or is a symbolic link)")
    if info.st_uid != os.geteuid():
        raise TarvoError(f"{path} belongs to another user (uid {info.st_uid})")
    if info.st_mode & 0o077:
        raise TarvoError(f"{path} is open to other users (mode {info.st_mode & 0o777:o}); "
                         f"make it private with: chmod 700 {path}")


def _read_number_file(path: str, what: str, low: int, high: int) -> Optional[int]:
    """The number in a port or process-id file; None when the file does not exist."""
    try:
        with open(path, "rb") as stream:
            content = stream.read(_MAX_NUMBER_FILE_BYTES + 1)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise NoAgentError(f"cannot read the {what} {path}: {error.strerror}") from error
    if not _NUMBER_LINE.fullmatch(content):
        shown = content[:_MAX_NUMBER_FILE_BYTES].decode("utf-8", "backslashreplace")
        raise NoAgentError(f"the {what} {path} is malformed: it holds {shown!r}, not digits "
                           f"and a line feed")
    value = int(content[:-1])
    if not low <= value <= high:
        raise NoAgentError(f"the {what} {path} is malformed: {value} is not from {low} to {high}")
    return value


def find_agent(dir: Optional[str] = None) -> AgentAddress:
    """Reads the agent's port file (and process-id file, if present) in ``dir`` (default:
    ``default_port_file_dir()``) and checks both.

    Raises:
        NoAgentError: the directory or the port file is missing, or a file is malformed.
    """
    port_file_dir = os.path.abspath(dir if dir else default_port_file_dir())
    if not os.path.isdir(port_file_dir):
        raise NoAgentError(f"no agent: the port-file directory {port_file_dir} does not exist "
                           f"(start tarvo-agent, or name the directory it uses)")
    port_file = os.path.join(port_file_dir, PORT_FILE)
    port = _read_number_file(port_file, "port file", 1, 65535)
    if port is None:
        raise NoAgentError(f"no agent: {port_file} does not exist (no agent runs with this "
                           f"port-file directory)")
    pid = _read_number_file(os.path.join(port_file_dir, PROCESS_ID_FILE), "process-id file", 1,
                            2**31 - 1)
    return AgentAddress(port_file_dir, port, pid)
