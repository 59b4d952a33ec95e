"""The errors of the connector kit.

Every failure that the kit reports is a ``TarvoError``; each subclass names one kind of trouble
and its message says what happened, in words a connector can show to its user.

Thread-safety: plain exception classes.
"""

from __future__ import annotations

import sys
from typing import TYPE_CHECKING, Optional, Tuple, Type

if TYPE_CHECKING:  # pragma: no cover
    from .documents import Result


class TarvoError(Exception):
    """Base class of every error the kit raises."""


class NoAgentError(TarvoError):
    """No agent to talk to: no port-file directory, no port file, a malformed port file, or
    nothing listening on the port it names. The message says which, and so does ``reason``:

    ============================ ======================================================
    ``NO_DIRECTORY``             no port-file directory (none known, or it is missing)
    ``NO_PORT_FILE``             the directory holds no vutengine.port
    ``UNREADABLE_PORT_FILE``     it is there but cannot be read
    ``MALFORMED_PORT_FILE``      it holds no port ("digits, then a line feed", 1-65535)
    ``NOTHING_LISTENING``        it names a port on which nothing listens
    ============================ ======================================================
    """

    NO_DIRECTORY = "no-directory"
    NO_PORT_FILE = "no-port-file"
    UNREADABLE_PORT_FILE = "unreadable-port-file"
    MALFORMED_PORT_FILE = "malformed-port-file"
    NOTHING_LISTENING = "nothing-listening"

    def __init__(self, message: str, reason: str) -> None:
        super().__init__(message)
        self.reason = reason


class ForeignListenerError(TarvoError):
    """The port that the port file names is held by another user's program (or its owner could
    not be told, which counts the same).

    Attributes:
        port: the port on 127.0.0.1.
        uid: the owner's user id, or None when it could not be told.
    """

    def __init__(self, message: str, port: int, uid: Optional[int]) -> None:
        super().__init__(message)
        self.port = port
        self.uid = uid


# From 3.11 on, asyncio's time-out is the builtin one; before, it is a class of its own.
_TIMEOUT_BASES: Tuple[Type[BaseException], ...] = (TimeoutError,)
if sys.version_info < (3, 11):  # pragma: no cover - the CI's Python is newer
    import asyncio

    _TIMEOUT_BASES += (asyncio.TimeoutError,)


class TarvoTimeoutError(TarvoError, *_TIMEOUT_BASES):  # type: ignore[misc]
    """The agent did not answer (or a final document did not appear) in time. Also a builtin
    ``TimeoutError`` and an ``asyncio.TimeoutError``."""


class ConnectionLostError(TarvoError):
    """The connection to the agent ended (the agent stopped, logged out, or the connection was
    closed) before the awaited reply came."""


class ReplyLostError(ConnectionLostError):
    """The request went out whole, and the agent closed the connection before its reply came:
    the agent may have run the command, so the kit does not send it again by itself."""


class ProtocolError(TarvoError):
    """A reply or document that is not what the protocol promises (not a thin response, a
    document that cannot be read or parsed, an empty reply)."""


class FailureError(TarvoError):
    """The agent answered with a failure document.

    Attributes:
        reason: the text of the document's ``info/reason`` element (may be empty).
        code: its ``errorcode`` attribute (empty when it has none).
        result: the whole failure document as a ``Result``.
    """

    def __init__(self, result: "Result") -> None:
        self.result = result
        self.reason = result.reason
        self.code = result.error_code
        # The command, not the document: the connection may have removed it already.
        cname = result.get("cname")
        command = f' to "{cname}"' if cname else ""
        text = self.reason.strip() or "(no reason given)"
        code = f" (errorcode {self.code})" if self.code else ""
        super().__init__(f"the agent answered with a failure{command}: {text}{code}")
