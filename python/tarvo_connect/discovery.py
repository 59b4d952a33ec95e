"""Finding the agent: where its port file lies, and reading that file.

The agent writes ``vutengine.port`` (its port in decimal, then a line feed) and
``vutengine.processid`` (its process id, the same way) into its port-file directory; both are
written whole under a temporary name and renamed, so a file that exists is complete.

Thread-safety: stateless functions (they read the environment and the file system).
"""

from __future__ import annotations

import os
import re
from typing import NamedTuple, Optional

from .errors import NoAgentError
from .files import FileTooLargeError, read_small_file

PORT_FILE = "vutengine.port"
PROCESS_ID_FILE = "vutengine.processid"

# A port or process-id file is a handful of digits and a line feed; anything longer is not one.
_MAX_NUMBER_FILE_BYTES = 32
_NUMBER_LINE = re.compile(rb"[0-9]+\n")


class AgentAddress(NamedTuple):
    """Where an agent listens: its port-file directory, its port on 127.0.0.1, and its process
    id (None when there is no readable process-id file: secondary listeners write none)."""

    port_file_dir: str
    port: int
    pid: Optional[int]


def _home() -> str:
    home = os.path.expanduser("~")
    if not home or home == "~":
        raise NoAgentError("no home directory is known (HOME is not set), so there is no "
                           "default directory; name one explicitly", NoAgentError.NO_DIRECTORY)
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


def _read_number_file(path: str) -> Optional[bytes]:
    """The content of a port or process-id file; None when the file does not exist.

    Raises:
        FileTooLargeError: it is longer than any such file.
        OSError: it cannot be read (NotRegularFileError: a FIFO, a link... is there).
    """
    try:
        return read_small_file(path, _MAX_NUMBER_FILE_BYTES)
    except FileNotFoundError:
        return None


def _number_in(content: bytes, low: int, high: int) -> Optional[int]:
    if not _NUMBER_LINE.fullmatch(content):
        return None
    value = int(content[:-1])
    return value if low <= value <= high else None


def find_agent(dir: Optional[str] = None) -> AgentAddress:
    """Reads the agent's port file in ``dir`` (default: ``default_port_file_dir()``) whole and
    checks it, and the process-id file beside it when it is there. It does not connect.

    Raises:
        NoAgentError: the directory or the port file is missing, unreadable or malformed
            (``reason`` says which).
    """
    port_file_dir = os.path.abspath(dir if dir else default_port_file_dir())
    if not os.path.isdir(port_file_dir):
        raise NoAgentError(f"no agent: the port-file directory {port_file_dir} does not exist "
                           f"(start tarvo-agent, or name the directory it uses)",
                           NoAgentError.NO_DIRECTORY)
    port_file = os.path.join(port_file_dir, PORT_FILE)
    try:
        content = _read_number_file(port_file)
    except FileTooLargeError as error:
        raise NoAgentError(f"no agent: the port file {port_file} is malformed: it is longer "
                           f"than {_MAX_NUMBER_FILE_BYTES} bytes, not a port from 1 to 65535 in "
                           f"digits and a line feed", NoAgentError.MALFORMED_PORT_FILE) from error
    except OSError as error:
        raise NoAgentError(f"no agent: the port file {port_file} cannot be read: "
                           f"{error.strerror}", NoAgentError.UNREADABLE_PORT_FILE) from error
    if content is None:
        raise NoAgentError(f"no agent: {port_file} does not exist (no agent runs with this "
                           f"port-file directory)", NoAgentError.NO_PORT_FILE)
    port = _number_in(content, 1, 65535)
    if port is None:
        shown = content.decode("utf-8", "backslashreplace")
        raise NoAgentError(f"no agent: the port file {port_file} is malformed: it holds "
                           f"{shown!r}, not a port from 1 to 65535 in digits and a line feed",
                           NoAgentError.MALFORMED_PORT_FILE)
    # The process id only informs; a missing or unreadable file leaves it unknown.
    try:
        pid_content = _read_number_file(os.path.join(port_file_dir, PROCESS_ID_FILE))
    except OSError:
        pid_content = None
    pid = None if pid_content is None else _number_in(pid_content, 1, 2**31 - 1)
    return AgentAddress(port_file_dir, port, pid)
