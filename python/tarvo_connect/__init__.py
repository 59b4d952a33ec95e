"""tarvo_connect: talk to the Tarvo agent from Python (standard library only).

A first connector::

    from tarvo_connect import Command, Connection

    with Connection.open() as conn:              # finds the agent, checks it is yours
        result = conn.call(Command("echo", colour="blue"))
        print(result.root, result.attributes)

The pieces: ``find_agent`` and ``default_port_file_dir`` (the port file), ``check_listener_owner``
(is the port yours?), ``Connection`` (requests in flight, time-outs, asynchronous commands,
secondary listeners, reconnection), ``AsyncConnection`` (the same for asyncio),
``RequestDirectory`` and ``remove_request_directory`` (private request directories), ``Command``
and ``write_command_document`` (command documents), ``Result`` (response documents), and the
errors derived from ``TarvoError``. The kit logs debug lines to the "tarvo_connect" logger.
"""

from .async_connection import AsyncConnection
from .connection import (DEFAULT_CSE, DEFAULT_LAUNCH_TIMEOUT, DEFAULT_OPEN_TIMEOUT,
                         DEFAULT_TIMEOUT, Connection, Ticket)
from .discovery import (PORT_FILE, PROCESS_ID_FILE, AgentAddress, default_port_file_dir,
                        default_request_base, find_agent)
from .documents import (COMMAND_FILE, RESPONSE_FILE, Command, Element, Result, read_result,
                        write_command_document)
from .errors import (ConnectionLostError, FailureError, ForeignListenerError, NoAgentError,
                     ProtocolError, ReplyLostError, TarvoError, TarvoTimeoutError)
from .owner import check_listener_owner
from .request_directory import RequestDirectory, make_request_directory, remove_request_directory
from .thin import ThinResponse

__version__ = "0.1.0"

__all__ = [
    "AgentAddress", "AsyncConnection", "COMMAND_FILE", "Command", "Connection",
    "ConnectionLostError", "DEFAULT_CSE", "DEFAULT_LAUNCH_TIMEOUT", "DEFAULT_OPEN_TIMEOUT",
    "DEFAULT_TIMEOUT", "Element", "FailureError", "ForeignListenerError", "NoAgentError",
    "PORT_FILE", "PROCESS_ID_FILE", "ProtocolError", "RESPONSE_FILE", "ReplyLostError",
    "RequestDirectory", "Result", "TarvoError", "TarvoTimeoutError", "ThinResponse", "Ticket",
    "check_listener_owner", "default_port_file_dir", "default_request_base", "find_agent",
    "make_request_directory", "read_result", "remove_request_directory", "write_command_document",
]
