"""A connector's connection to the agent.

``Connection.open`` finds the agent through its port file, connects to 127.0.0.1, checks that the
listener belongs to this user, and starts a reader thread. Requests go out as thin requests;
replies come back in the order the commands finish and are matched to their requests by the
directory of the document they name. Several requests may be in flight at once, sent and awaited
from several threads.

Two kinds of reply name no request directory: the listener's own failure reply and the reply to
a thin request it could not read (both name the agent's temporary directory), and an empty reply.
Such a reply goes to the one request in flight when there is exactly one; otherwise it cannot be
placed and is kept in ``unmatched_replies`` (the requests it belonged to then run out of time).

The connection owns the request directories it makes: one is removed once its request's final
document has been read (unless the request asked to keep it), and those still held are removed
by ``close()``.

Thread-safety: every method may be called from any thread. A ``Ticket`` is waited for by one
thread at a time.
"""

from __future__ import annotations

import os
import socket
import stat
import struct
import threading
import time
from collections import deque
from types import TracebackType
from typing import Deque, Dict, List, Optional, Set, Type, Union

from .discovery import PORT_FILE, AgentAddress, find_agent
from .documents import COMMAND_FILE, Command, Element, Result, read_result, write_command_document
from .errors import (ConnectionLostError, FailureError, NoAgentError, ProtocolError,
                     TarvoError, TarvoTimeoutError)
from .files import make_directories
from .owner import LOOPBACK, check_connection_owner
from .request_directory import make_request_directory, remove_request_directory
from .thin import (LENGTH_BYTES, ThinResponse, frame, launch_request, message_length,
                   parse_thin_response, thin_request)

DEFAULT_CSE = "tarvo_connect"
DEFAULT_OPEN_TIMEOUT = 10.0
DEFAULT_TIMEOUT = 120.0
DEFAULT_LAUNCH_TIMEOUT = 30.0
# A send that cannot go on for this long ends the connection (the agent reads all the time).
_SEND_TIMEOUT_SECONDS = 10
_UNMATCHED_KEPT = 64
_FINAL_POLL_SECONDS = 0.05

CommandLike = Union[Element, str, "os.PathLike[str]"]


def _directory_key(path: str) -> str:
    return os.path.realpath(path)


def _single_component(name: str) -> bool:
    return bool(name) and "/" not in name and name not in (".", "..")


def _check_command_document(path: str) -> None:
    """Refuses, before anything is sent, a command document that the agent could not read: it
    would answer with a failure that does not say why, or not at all."""
    try:
        info = os.stat(path)
    except OSError as error:
        why = "it does not exist" if isinstance(error, FileNotFoundError) else error.strerror
        raise TarvoError(f"cannot send the command document {path}: {why}") from error
    if not stat.S_ISREG(info.st_mode):
        raise TarvoError(f"cannot send the command document {path}: it is not a regular file")
    if not os.access(path, os.R_OK):
        raise TarvoError(f"cannot send the command document {path}: it cannot be read")


class Ticket:
    """One request in flight: where its command document lies, and (once it came) its reply.

    Attributes:
        dir: the request directory.
        filename: the command document's file name in it.
        command: the command sent (None when an existing document was sent).
    """

    def __init__(self, dir: str, filename: str, command: Optional[Element], owns_dir: bool,
                 keep: bool) -> None:
        self.dir = dir
        self.filename = filename
        self.command = command
        self._owns_dir = owns_dir
        self._keep = keep
        self._key = _directory_key(dir)
        self._arrived = threading.Event()
        self._reply: Optional[ThinResponse] = None  # set once, before _arrived
        self._lost: Optional[str] = None  # why no reply will come; set once, before _arrived
        self._result: Optional[Result] = None  # the first wait's answer

    @property
    def answered(self) -> bool:
        """Whether the reply (or the end of the connection) has come."""
        return self._arrived.is_set()

    def __repr__(self) -> str:
        cname = self.command.get("cname") if self.command is not None else None
        return f"Ticket(dir={self.dir!r}, cname={cname!r}, answered={self.answered})"


class _LaunchSlot:
    """Where the reader puts the reply to the launch request in flight."""

    def __init__(self) -> None:
        self.arrived = threading.Event()
        self.reply: Optional[ThinResponse] = None
        self.lost: Optional[str] = None


class Connection:
    """A connection to a running agent; a context manager that closes it.

    >>> with Connection.open() as conn:
    ...     print(conn.call(Command("ping")).attributes)
    """

    def __init__(self, sock: socket.socket, address: AgentAddress, *, cse: str,
                 request_base: Optional[str]) -> None:
        """Use ``Connection.open``."""
        self._sock = sock
        self.address = address
        self.cse = cse
        self._request_base = request_base
        self._send_lock = threading.Lock()  # Protects the socket's sending side.
        self._launch_lock = threading.Lock()  # One launch request at a time.
        self._lock = threading.Lock()  # Protects everything below.
        self._pending: Dict[str, Ticket] = {}  # by directory key, until the reply comes
        self._launch: Optional[_LaunchSlot] = None
        self._unmatched: Deque[ThinResponse] = deque(maxlen=_UNMATCHED_KEPT)
        self._owned: Set[str] = set()  # request directories made here and not yet removed
        self._lost: Optional[str] = None  # why the connection ended
        self._closing = False
        self._reader = threading.Thread(target=self._read_loop, daemon=True,
                                        name=f"tarvo_connect-reader-{address.port}")
        self._reader.start()

    # --- opening and closing -----------------------------------------------------------------

    @classmethod
    def open(cls, dir: Optional[str] = None, timeout: float = DEFAULT_OPEN_TIMEOUT, *,
             cse: str = DEFAULT_CSE, request_base: Optional[str] = None) -> "Connection":
        """Connects to the agent whose port file is in ``dir`` (default: the agent's default
        port-file directory) within ``timeout`` seconds, after checking that its listener
        belongs to this user.

        ``cse`` is the integration name sent with every command that has none of its own;
        ``request_base`` is where the connection makes request directories (default: $QorTemp,
        else ~/.tarvo/tmp).

        Raises:
            NoAgentError: no port-file directory, no or a malformed port file, nothing listening.
            ForeignListenerError: the port belongs to another user (or its owner is unknown).
            TarvoTimeoutError: the connection could not be made in time.
        """
        address = find_agent(dir)
        where = os.path.join(address.port_file_dir, PORT_FILE)
        try:
            sock = socket.create_connection((LOOPBACK, address.port), timeout=timeout)
        except ConnectionRefusedError as error:
            raise NoAgentError(f"no agent: nothing listens on {LOOPBACK} port {address.port}, "
                               f"which {where} names (the agent has ended, or a secondary "
                               f"listener has served its request)",
                               NoAgentError.NOTHING_LISTENING) from error
        except socket.timeout as error:
            raise TarvoTimeoutError(f"cannot connect to {LOOPBACK} port {address.port} "
                                    f"within {timeout} s") from error
        except OSError as error:
            raise TarvoError(f"cannot connect to {LOOPBACK} port {address.port} ({where}): "
                             f"{error.strerror}") from error
        try:
            check_connection_owner(sock)
            sock.settimeout(None)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                            struct.pack("ll", _SEND_TIMEOUT_SECONDS, 0))
        except BaseException:
            sock.close()
            raise
        return cls(sock, address, cse=cse, request_base=request_base)

    @property
    def port(self) -> int:
        return self.address.port

    @property
    def closed(self) -> bool:
        """Whether the connection has ended (closed here, or by the agent)."""
        with self._lock:
            return self._lost is not None

    def close(self) -> None:
        """Closes the connection: waiting calls raise ``ConnectionLostError``, and the request
        directories the connection still holds are removed. Closing twice is harmless."""
        with self._lock:
            self._closing = True
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # already gone
        if self._reader is not threading.current_thread():
            self._reader.join()
        with self._send_lock:  # no send may be using the descriptor when it is closed
            self._sock.close()
        with self._lock:
            owned, self._owned = self._owned, set()
        for path in owned:
            remove_request_directory(path)

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<Connection to {LOOPBACK} port {self.port} ({state})>"

    # --- requests ----------------------------------------------------------------------------

    def submit(self, command: CommandLike, *, directory: Optional[Union[str, os.PathLike]] = None,
               keep: bool = False) -> Ticket:
        """Sends a request and returns at once; ``wait`` gives its result.

        ``command`` is a ``Command`` (written as "Request.xml" into ``directory``, or into a
        fresh request directory that the connection makes and later removes, unless ``keep``),
        or the path of an existing command document, which is sent as it is. A command without
        a ``cse`` gets the connection's.

        Raises:
            ConnectionLostError: the connection has ended.
            TarvoError: the command document cannot be written, an existing one is missing or
                is not a readable regular file (nothing is sent then), or a request in the same
                directory is still in flight.
        """
        self._raise_if_lost()
        element: Optional[Element] = None
        if isinstance(command, Element):
            element = command
            if isinstance(element, Command):
                element = element.with_default("cse", self.cse)
            owns = directory is None
            dir = (make_request_directory(self._request_base) if owns
                   else os.path.abspath(os.fspath(directory)))  # type: ignore[arg-type]
            filename = COMMAND_FILE
        else:
            if directory is not None:
                raise ValueError("an existing document is sent from where it lies; "
                                 "give no directory")
            owns = False
            path = os.path.abspath(os.fspath(command))
            _check_command_document(path)
            dir, filename = os.path.split(path)
        ticket = Ticket(dir, filename, element, owns, keep)
        # The directory is taken before the document is written: a second request in it would
        # overwrite the first one's document, and its reply could not be told from the first's.
        problem: Optional[TarvoError] = None
        with self._lock:
            if self._lost is not None:
                problem = ConnectionLostError(self._lost)
            elif ticket._key in self._pending:
                problem = TarvoError(f"a request in {dir} is still in flight: its reply could "
                                     f"not be told from this one's")
            else:
                self._pending[ticket._key] = ticket
                if owns and not keep:
                    self._owned.add(dir)
        if problem is not None:
            if owns:
                remove_request_directory(dir)
            raise problem
        try:
            if element is not None:
                write_command_document(os.path.join(dir, filename), element)
            self._send(thin_request(dir, filename))
        except TarvoError:
            with self._lock:
                self._pending.pop(ticket._key, None)
            self._release(ticket)
            raise
        return ticket

    def wait(self, ticket: Ticket, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
             raise_on_failure: bool = True) -> Result:
        """Waits up to ``timeout`` seconds (None: without limit) for the reply to ``ticket`` and
        reads the response document it names. After a time-out the request is still in flight
        and may be waited for again.

        Raises:
            TarvoTimeoutError: no reply in time.
            ConnectionLostError: the connection ended first.
            FailureError: the document is a failure document (unless ``raise_on_failure`` is
                false; the Result is then returned).
            ProtocolError: the reply or the document is not what the protocol promises.
        """
        if ticket._result is None:
            if not ticket._arrived.wait(timeout):
                raise TarvoTimeoutError(self._timeout_text(
                    f"no reply to the request in {ticket.dir} within {timeout} s"))
            if ticket._lost is not None:
                raise ConnectionLostError(ticket._lost)
            assert ticket._reply is not None
            ticket._result = self._result_of(ticket, ticket._reply)
        result = ticket._result
        if raise_on_failure and result.is_failure:
            raise FailureError(result)
        return result

    def call(self, command: CommandLike, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
             directory: Optional[Union[str, os.PathLike]] = None, keep: bool = False,
             raise_on_failure: bool = True) -> Result:
        """Sends a request and waits for its result: ``wait(submit(...))``. For an asynchronous
        command this is the first part's document; ``wait_for_final`` follows it."""
        ticket = self.submit(command, directory=directory, keep=keep)
        return self.wait(ticket, timeout, raise_on_failure=raise_on_failure)

    def wait_for_final(self, result: Result, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
                       raise_on_failure: bool = True) -> Result:
        """Follows an asynchronous command to its final document: waits up to ``timeout``
        seconds for the file named by the first document's ``final`` attribute (default
        "Response.xml") to appear in the request directory, and reads it. A result that is
        already that document is returned as it is.

        Raises:
            TarvoTimeoutError: the final document did not appear in time.
            FailureError, ProtocolError: as ``wait``.
        """
        name = result.final_name
        if not _single_component(name):
            raise ProtocolError(f"the document {result.path} names an unusable final document "
                                f"{name!r}")
        path = os.path.join(result.dir, name)
        if os.path.normpath(result.path) == os.path.normpath(path):
            final = result
        else:
            deadline = None if timeout is None else time.monotonic() + timeout
            while not os.path.lexists(path):  # whatever appears is read (or refused) at once
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    raise TarvoTimeoutError(f"the final document {path} did not appear within "
                                            f"{timeout} s")
                time.sleep(_FINAL_POLL_SECONDS if left is None
                           else min(_FINAL_POLL_SECONDS, left))
            final = read_result(path)
            final._dispose = result._dispose
        if final._dispose is not None:
            final._dispose()
            final._dispose = None
            result._dispose = None
        if raise_on_failure and final.is_failure:
            raise FailureError(final)
        return final

    # --- secondary listeners -------------------------------------------------------------------

    def request_secondary(self, port_file_dir: str, timeout: float = DEFAULT_LAUNCH_TIMEOUT,
                          document: Optional[Element] = None, *,
                          raise_on_failure: bool = True) -> Result:
        """Asks the agent for a secondary listener that writes its port file into
        ``port_file_dir`` (made 0700 when missing) and returns the agent's launch reply as a
        Result (attributes "portfilepath", "LaunchSeparateProcess" and "result"; ``reason`` is
        its text). While the agent has not chosen a command registry it reads ``document``
        (default: a ``ping`` command) to choose one, as for any request.

        Raises:
            FailureError: the agent could not start one (unless ``raise_on_failure`` is false).
            TarvoTimeoutError: no answer within ``timeout`` seconds.
            ConnectionLostError, ProtocolError: as ``wait``.
        """
        deadline = time.monotonic() + timeout
        port_file_dir = os.path.abspath(port_file_dir)
        try:
            make_directories(port_file_dir)
        except OSError as error:
            raise TarvoError(f"cannot make the port-file directory {port_file_dir}: "
                             f"{error.strerror}") from error
        if not os.path.isdir(port_file_dir):
            raise TarvoError(f"cannot use the port-file directory {port_file_dir}: it is not a "
                             f"directory")
        command = document if document is not None else Command("ping")
        if isinstance(command, Command):
            command = command.with_default("cse", self.cse)
        with self._launch_lock:
            dir = make_request_directory(self._request_base)
            try:
                write_command_document(os.path.join(dir, COMMAND_FILE), command)
                reply = self._exchange_launch(launch_request(port_file_dir, dir, COMMAND_FILE),
                                              deadline)
                result = self._read_reply_document(reply, dir)
            finally:
                remove_request_directory(dir)
        if not reply.launch and not result.is_failure:
            raise ProtocolError(f"the agent answered the launch request with {reply.text!r}")
        if reply.launch and reply.result != "success":
            result.failed_without_document = True  # the reply itself says it failed
        if raise_on_failure and result.is_failure:
            raise FailureError(result)
        return result

    def launch_secondary(self, port_file_dir: str, timeout: float = DEFAULT_LAUNCH_TIMEOUT,
                         document: Optional[Element] = None) -> "Connection":
        """``request_secondary``, then a connection to the secondary listener (with this
        connection's integration name and request base). A secondary listener serves exactly
        one request, then ends.

        Raises:
            what ``request_secondary`` and ``Connection.open`` raise; TarvoTimeoutError also when
            the secondary listener's port file does not appear in time.
        """
        deadline = time.monotonic() + timeout
        self.request_secondary(port_file_dir, timeout, document)
        port_file_dir = os.path.abspath(port_file_dir)
        port_file = os.path.join(port_file_dir, PORT_FILE)
        while not os.path.exists(port_file):
            if time.monotonic() >= deadline:
                raise TarvoTimeoutError(f"the secondary listener wrote no {port_file} within "
                                        f"{timeout} s")
            time.sleep(_FINAL_POLL_SECONDS)
        return Connection.open(port_file_dir, max(deadline - time.monotonic(), 1.0),
                               cse=self.cse, request_base=self._request_base)

    # --- what the reader left ------------------------------------------------------------------

    @property
    def unmatched_replies(self) -> List[ThinResponse]:
        """Replies that could not be placed with a request (the latest 64)."""
        with self._lock:
            return list(self._unmatched)

    @property
    def in_flight(self) -> int:
        """How many requests wait for their reply."""
        with self._lock:
            return len(self._pending)

    # --- inside --------------------------------------------------------------------------------

    def _raise_if_lost(self) -> None:
        with self._lock:
            lost = self._lost
        if lost is not None:
            raise ConnectionLostError(lost)

    def _send(self, text: str) -> None:
        data = frame(text)
        try:
            with self._send_lock:
                self._sock.sendall(data)
        except OSError as error:
            # Part of a message may have gone out, so the framing cannot go on: end it all.
            try:
                self._sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._raise_if_lost()
            raise ConnectionLostError(f"cannot send to the agent: {error.strerror or error}") \
                from error

    def _timeout_text(self, text: str) -> str:
        with self._lock:
            unmatched = len(self._unmatched)
        if unmatched:
            text += (f" ({unmatched} replies arrived that name no request directory; with one "
                     f"request in flight at a time they would have been placed)")
        return text

    def _exchange_launch(self, message: str, deadline: float) -> ThinResponse:
        slot = _LaunchSlot()
        with self._lock:
            if self._lost is not None:
                raise ConnectionLostError(self._lost)
            self._launch = slot
        try:
            self._send(message)
            if not slot.arrived.wait(max(deadline - time.monotonic(), 0.0)):
                raise TarvoTimeoutError(self._timeout_text(
                    "no answer to the launch request in time"))
        finally:
            with self._lock:
                if self._launch is slot:
                    self._launch = None
        if slot.lost is not None:
            raise ConnectionLostError(slot.lost)
        assert slot.reply is not None
        return slot.reply

    def _read_reply_document(self, reply: ThinResponse, request_dir: str) -> Result:
        if not reply.text:
            return Result("", {}, "", request_dir, reply="", failed_without_document=True,
                          reason="the agent answered with an empty reply (it could not write a "
                                 "failure document)")
        if not reply.well_formed:
            raise ProtocolError(f"the agent's reply is not a thin response: {reply.text!r}")
        if reply.launch:
            return Result(reply.root, dict(reply.attributes), "",
                          reply.portfilepath, reason=reply.content.strip(), text=reply.text,
                          reply=reply.text)
        if not reply.dirname or not _single_component(reply.filename):
            raise ProtocolError(f"the agent's reply names no usable document: {reply.text!r}")
        result = read_result(os.path.join(reply.dirname, reply.filename))
        result.reply = reply.text
        return result

    def _result_of(self, ticket: Ticket, reply: ThinResponse) -> Result:
        try:
            result = self._read_reply_document(reply, ticket.dir)
        except ProtocolError:
            self._release(ticket)
            raise
        asynchronous = (ticket.command is not None and isinstance(ticket.command, Command)
                        and ticket.command.is_asynchronous)
        waits_for_final = (not result.is_failure
                           and (asynchronous or result.get("stage") == "accepted")
                           and os.path.basename(result.path) != result.final_name)
        if waits_for_final and ticket._owns_dir and not ticket._keep:
            result._dispose = lambda: self._release(ticket)
        else:
            self._release(ticket)
        return result

    def _release(self, ticket: Ticket) -> None:
        """Removes the ticket's request directory when the connection made it for the request
        alone."""
        if not ticket._owns_dir or ticket._keep:
            return
        with self._lock:
            self._owned.discard(ticket.dir)
        remove_request_directory(ticket.dir)

    def _receive_exactly(self, count: int) -> Optional[bytes]:
        buffer = bytearray(count)
        view = memoryview(buffer)
        got = 0
        while got < count:
            n = self._sock.recv_into(view[got:])
            if n == 0:
                return None
            got += n
        return bytes(buffer)

    def _read_loop(self) -> None:
        reason = "the agent closed the connection"
        try:
            while True:
                header = self._receive_exactly(LENGTH_BYTES)
                if header is None:
                    break
                length = message_length(header)
                data = self._receive_exactly(length) if length else b""
                if data is None:
                    reason = "the agent closed the connection in the middle of a reply"
                    break
                self._dispatch(parse_thin_response(data))
        except ProtocolError as error:
            reason = str(error)
        except OSError as error:
            reason = f"the connection to the agent failed: {error.strerror or error}"
        self._end(reason)

    def _dispatch(self, reply: ThinResponse) -> None:
        with self._lock:
            if reply.launch:
                if self._launch is not None:
                    self._deliver_launch(reply)
                else:
                    self._unmatched.append(reply)
                return
            ticket = None
            if reply.dirname:
                ticket = self._pending.get(os.path.normpath(reply.dirname))
                if ticket is None:
                    ticket = self._pending.get(_directory_key(reply.dirname))
            if ticket is None:
                # A reply that names no request directory of ours: it can only be placed when
                # one request is in flight.
                waiting = len(self._pending) + (1 if self._launch is not None else 0)
                if waiting != 1:
                    self._unmatched.append(reply)
                    return
                if self._launch is not None:
                    self._deliver_launch(reply)
                    return
                ticket = next(iter(self._pending.values()))
            del self._pending[ticket._key]
            ticket._reply = reply
            ticket._arrived.set()

    def _deliver_launch(self, reply: ThinResponse) -> None:
        slot = self._launch
        assert slot is not None
        self._launch = None
        slot.reply = reply
        slot.arrived.set()

    def _end(self, reason: str) -> None:
        with self._lock:
            if self._closing:
                reason = "the connection was closed"
            self._lost = reason
            pending, self._pending = list(self._pending.values()), {}
            launch, self._launch = self._launch, None
        for ticket in pending:
            ticket._lost = reason
            ticket._arrived.set()
        if launch is not None:
            launch.lost = reason
            launch.arrived.set()
