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

When the agent has closed the connection (it ended and was started again, or it dropped an idle
client), the next request reconnects once by itself: it reads the port file again, connects,
checks the owner again, and sends. A request is sent again only when it cannot have reached the
agent: the connection was found closed before it went out, or sending it failed because the
agent had closed the connection (a message cut short is never run). One that went out whole and
lost its reply with the connection is not sent again, since the agent may have run it: waiting
for it raises ``ReplyLostError``. A connection closed here, one opened with ``reconnect=False`` and
one that ended for a reply that broke the protocol are not made again.

Thread-safety: every method may be called from any thread. A ``Ticket`` is waited for by one
thread at a time.
"""

from __future__ import annotations

import errno
import os
import select
import socket
import stat
import struct
import threading
import time
from collections import deque
from types import TracebackType
from typing import Callable, Deque, Dict, List, Optional, Set, Tuple, Type, Union

from .discovery import PORT_FILE, AgentAddress, find_agent
from .documents import COMMAND_FILE, Command, Element, Result, read_result, write_command_document
from .errors import (ConnectionLostError, FailureError, NoAgentError, ProtocolError,
                     ReplyLostError, TarvoError, TarvoTimeoutError)
from .files import make_directories
from .log import logger as _log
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

# A send that fails with one of these found the agent's end closed: the message cannot have gone
# out whole, so the agent cannot have run it.
_PEER_CLOSED_ERRNOS = (errno.EPIPE, errno.ECONNRESET, errno.ENOTCONN, errno.ESHUTDOWN)

CommandLike = Union[Element, str, "os.PathLike[str]"]


class _NotSent(Exception):
    """The message did not go out on the connection it was meant for: the agent had closed it,
    or it was replaced by a newer one. ``reason`` says which."""

    def __init__(self, reason: str) -> None:
        super().__init__(reason)
        self.reason = reason


def _connect(dir: Optional[str], timeout: Optional[float]) -> Tuple[socket.socket, AgentAddress]:
    """Finds the agent through the port file in ``dir``, connects to it and checks that the
    socket that answers belongs to this user: what ``Connection.open`` and a reconnection do."""
    address = find_agent(dir)
    where = os.path.join(address.port_file_dir, PORT_FILE)
    _log.debug("connecting to %s port %d (from %s, agent pid %s)", LOOPBACK, address.port,
               where, address.pid)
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
        try:
            check_connection_owner(sock)
        except TarvoError as error:
            _log.debug("owner check of %s port %d failed: %s", LOOPBACK, address.port, error)
            raise
        _log.debug("owner check: the agent's socket on %s port %d is this user's (uid %d)",
                   LOOPBACK, address.port, os.geteuid())
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                        struct.pack("ll", _SEND_TIMEOUT_SECONDS, 0))
    except BaseException:
        sock.close()
        raise
    _log.debug("connected to %s port %d from port %d", LOOPBACK, address.port,
               sock.getsockname()[1])
    return sock, address


def _peer_has_closed(sock: socket.socket) -> bool:
    """Whether the agent's end of the connection is known to be closed (its FIN or RST came),
    without taking anything from the socket."""
    poller = select.poll()
    poller.register(sock, select.POLLRDHUP)
    return any(events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR)
               for _, events in poller.poll(0))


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
        # Set once, under the connection's lock, before _arrived:
        self._reply: Optional[ThinResponse] = None
        self._lost: Optional[str] = None  # why no reply will come
        self._in_doubt = False  # the agent ended the connection: it may have run the command
        self._result: Optional[Result] = None  # the first wait's answer
        # Protected by the connection's lock: called once the reply (or the end) has come.
        self._wakers: List[Callable[[], None]] = []
        self._abandoned = False  # nobody waits: the reply only frees the directory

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
        self.in_doubt = False


class Connection:
    """A connection to a running agent; a context manager that closes it.

    >>> with Connection.open() as conn:
    ...     print(conn.call(Command("ping")).attributes)
    """

    def __init__(self, sock: socket.socket, address: AgentAddress, *, cse: str,
                 request_base: Optional[str], open_timeout: Optional[float] = DEFAULT_OPEN_TIMEOUT,
                 reconnect: bool = True) -> None:
        """Use ``Connection.open``."""
        self.cse = cse
        self._request_base = request_base
        self._open_timeout = open_timeout
        self._may_reconnect = reconnect
        # Lock order: _reconnect_lock, then _send_lock, then _lock.
        self._reconnect_lock = threading.Lock()  # One reconnection at a time.
        self._send_lock = threading.Lock()  # Protects the socket's sending side.
        self._launch_lock = threading.Lock()  # One launch request at a time.
        self._lock = threading.Lock()  # Protects everything below.
        self._sock = sock  # replaced only under _send_lock and _lock
        self.address = address  # the agent this connection reaches now
        self._generation = 0  # counts the sockets the connection has had
        self._pending: Dict[str, Ticket] = {}  # by directory key, until the reply comes
        self._launch: Optional[_LaunchSlot] = None
        self._unmatched: Deque[ThinResponse] = deque(maxlen=_UNMATCHED_KEPT)
        self._owned: Set[str] = set()  # request directories made here and not yet removed
        self._lost: Optional[str] = None  # why the current socket's connection ended
        self._broken = False  # it ended for a reply that broke the protocol: never made again
        self._closing = False
        self._reader = self._start_reader(sock, address)

    # --- opening and closing -----------------------------------------------------------------

    @classmethod
    def open(cls, dir: Optional[str] = None, timeout: float = DEFAULT_OPEN_TIMEOUT, *,
             cse: str = DEFAULT_CSE, request_base: Optional[str] = None,
             reconnect: bool = True) -> "Connection":
        """Connects to the agent whose port file is in ``dir`` (default: the agent's default
        port-file directory) within ``timeout`` seconds, after checking that its listener
        belongs to this user.

        ``cse`` is the integration name sent with every command that has none of its own;
        ``request_base`` is where the connection makes request directories (default: $QorTemp,
        else ~/.tarvo/tmp). With ``reconnect`` (the default), a request on a connection that the
        agent has closed reconnects once, the same way and within the same ``timeout``.

        Raises:
            NoAgentError: no port-file directory, no or a malformed port file, nothing listening.
            ForeignListenerError: the port belongs to another user (or its owner is unknown).
            TarvoTimeoutError: the connection could not be made in time.
        """
        sock, address = _connect(dir, timeout)
        return cls(sock, address, cse=cse, request_base=request_base, open_timeout=timeout,
                   reconnect=reconnect)

    @property
    def port(self) -> int:
        return self.address.port

    @property
    def closed(self) -> bool:
        """Whether the connection has ended (closed here, or by the agent; in the second case
        the next request may reconnect)."""
        with self._lock:
            return self._lost is not None

    def close(self) -> None:
        """Closes the connection: waiting calls raise ``ConnectionLostError``, and the request
        directories the connection still holds are removed. Closing twice is harmless."""
        with self._lock:
            self._closing = True  # from now on no reconnection replaces the socket
            sock, reader = self._sock, self._reader
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # already gone
        if reader is not threading.current_thread():
            reader.join()
        with self._send_lock:  # no send may be using the descriptor when it is closed
            sock.close()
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

        When the agent has closed the connection before the request could go out, it
        reconnects once (see the module's notes) and sends it on the new connection.

        Raises:
            ConnectionLostError: the connection was closed, or the agent closed it and no new
                one could be made (the error that ``Connection.open`` raised is its cause);
                nothing was sent then.
            TarvoError: the command document cannot be written, an existing one is missing or
                is not a readable regular file (nothing is sent then), or a request in the same
                directory is still in flight.
        """
        self._raise_if_closed()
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
        key = _directory_key(dir)
        tickets: List[Ticket] = []

        def install() -> None:
            """Puts the request's ticket in place (a fresh one after its connection ended)."""
            current = self._pending.get(key)
            if current is not None and tickets and current is tickets[-1]:
                return
            if current is not None:
                raise TarvoError(f"a request in {dir} is still in flight: its reply could not "
                                 f"be told from this one's")
            tickets.append(Ticket(dir, filename, element, owns, keep))
            self._pending[key] = tickets[-1]

        def withdraw() -> None:
            if tickets and self._pending.get(key) is tickets[-1]:
                del self._pending[key]

        # The directory is taken before the document is written: a second request in it would
        # overwrite the first one's document, and its reply could not be told from the first's.
        try:
            with self._lock:
                install()
                if owns and not keep:
                    self._owned.add(dir)
        except TarvoError:
            if owns:
                remove_request_directory(dir)
            raise
        cname = element.get("cname") if element is not None else None
        try:
            if element is not None:
                write_command_document(os.path.join(dir, filename), element)
            self._send_request(thin_request(dir, filename), install, withdraw,
                               f"the request in {dir} (cname {cname})")
        except BaseException:
            with self._lock:
                withdraw()
            self._release(tickets[-1])
            raise
        return tickets[-1]

    def wait(self, ticket: Ticket, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
             raise_on_failure: bool = True) -> Result:
        """Waits up to ``timeout`` seconds (None: without limit) for the reply to ``ticket`` and
        reads the response document it names. After a time-out the request is still in flight
        and may be waited for again.

        Raises:
            TarvoTimeoutError: no reply in time.
            ReplyLostError: the agent ended or closed the connection first; the request went
                out, so the agent may have run it, and it is not sent again.
            ConnectionLostError: the connection was closed first.
            FailureError: the document is a failure document (unless ``raise_on_failure`` is
                false; the Result is then returned).
            ProtocolError: the reply or the document is not what the protocol promises.
        """
        if ticket._result is None and not ticket._arrived.wait(timeout):
            raise self._timed_out(ticket, timeout)
        return self._answer_of(ticket, raise_on_failure)

    def call(self, command: CommandLike, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
             directory: Optional[Union[str, os.PathLike]] = None, keep: bool = False,
             raise_on_failure: bool = True) -> Result:
        """Sends a request and waits for its result: ``wait(submit(...))``. For an asynchronous
        command this is the first part's document; ``wait_for_final`` follows it."""
        ticket = self.submit(command, directory=directory, keep=keep)
        try:
            return self.wait(ticket, timeout, raise_on_failure=raise_on_failure)
        except BaseException:
            self._abandon(ticket)  # nobody can wait for it again
            raise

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
        path = final_document_path(result)
        if path is not None:
            deadline = None if timeout is None else time.monotonic() + timeout
            while not os.path.lexists(path):  # whatever appears is read (or refused) at once
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    raise final_timeout(path, timeout)
                time.sleep(_FINAL_POLL_SECONDS if left is None
                           else min(_FINAL_POLL_SECONDS, left))
        return read_final_document(result, path, raise_on_failure)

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
        # It serves one request, then ends: there is nothing to reconnect to.
        return Connection.open(port_file_dir, max(deadline - time.monotonic(), 1.0),
                               cse=self.cse, request_base=self._request_base, reconnect=False)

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

    def _raise_if_closed(self) -> None:
        """Raises when no request can go out any more: closed here, or closed by the agent on a
        connection that does not reconnect."""
        with self._lock:
            if self._closing:
                raise ConnectionLostError("the connection was closed")
            if self._lost is not None and not self._reconnects():
                raise ConnectionLostError(self._lost)

    def _reconnects(self) -> bool:
        """Whether a connection that has ended is made again (under _lock)."""
        return self._may_reconnect and not self._broken

    def _send_request(self, text: str, install: Callable[[], None],
                      withdraw: Callable[[], None], what: str) -> None:
        """Sends the message ``text``, reconnecting once when the agent has closed the connection
        before the message could go out. ``install`` puts in place where its reply goes, on a
        connection that has not ended; ``withdraw`` takes that back when the message did not go
        out (both are called under _lock). On an error, what was installed is withdrawn."""
        reconnected = False
        while True:
            with self._lock:
                closing, lost, generation = self._closing, self._lost, self._generation
                if not closing and lost is None:
                    install()
            if closing:
                raise ConnectionLostError("the connection was closed")
            if lost is None:
                try:
                    self._send(text, generation)
                except _NotSent as not_sent:
                    lost = not_sent.reason
                    with self._lock:
                        withdraw()
                        closing = self._closing
                    if closing:
                        raise ConnectionLostError("the connection was closed") from None
                except BaseException:
                    with self._lock:
                        withdraw()
                    raise
                else:
                    _log.debug("sent %s to %s port %d", what, LOOPBACK, self.address.port)
                    return
            with self._lock:
                reconnects = self._reconnects()
            if reconnected:
                raise ConnectionLostError(f"{lost}: the new connection too, before {what} went "
                                          f"out")
            if not reconnects:
                raise ConnectionLostError(lost)
            _log.debug("%s was not sent: %s; reconnecting", what, lost)
            try:
                self._reconnect(generation)
            except ConnectionLostError:
                raise
            except TarvoError as error:
                _log.debug("reconnecting failed: %s", error)
                raise ConnectionLostError(f"{lost}, and no new connection could be made: "
                                          f"{error}") from error
            reconnected = True

    def _send(self, text: str, generation: int) -> None:
        """Sends one message on the connection of ``generation``.

        Raises:
            _NotSent: that connection has ended or been replaced, or the agent had closed it (the
                message did not go out whole, so the agent cannot have read it).
            ConnectionLostError: sending failed otherwise (the connection is ended).
        """
        data = frame(text)
        with self._send_lock:
            with self._lock:
                if self._generation != generation:
                    raise _NotSent("the connection was made anew meanwhile")
                if self._lost is not None:
                    raise _NotSent(self._lost)
                sock = self._sock
            # The agent's FIN may have come before the reader saw it: a message written after it
            # would be taken by the kernel and go nowhere.
            if _peer_has_closed(sock):
                _shut(sock)
                raise _NotSent("the agent had closed the connection")
            try:
                sock.sendall(data)
            except OSError as error:
                # Part of a message may have gone out, so the framing cannot go on: end it all.
                _shut(sock)
                if error.errno in _PEER_CLOSED_ERRNOS:
                    raise _NotSent(f"the agent had closed the connection "
                                   f"({error.strerror or error})") from error
                raise ConnectionLostError(f"cannot send to the agent: {error.strerror or error}") \
                    from error

    def _reconnect(self, seen_generation: int) -> None:
        """Replaces the connection of ``seen_generation``, which the agent has closed, with a new
        one to the agent that the port file names now (owner checked), unless another thread has
        done so already.

        Raises:
            what ``Connection.open`` raises; ConnectionLostError when ``close()`` came first.
        """
        with self._reconnect_lock:
            with self._lock:
                if self._closing:
                    raise ConnectionLostError("the connection was closed")
                if self._generation != seen_generation:
                    return
                old_sock, old_reader, old = self._sock, self._reader, self.address
            _shut(old_sock)  # ends the old reader, which ends the requests still in flight
            old_reader.join()
            sock, address = _connect(old.port_file_dir, self._open_timeout)
            with self._send_lock, self._lock:
                if self._closing:
                    sock.close()
                    raise ConnectionLostError("the connection was closed")
                old_sock.close()
                self._sock, self.address = sock, address
                self._lost = None
                self._generation += 1
                self._reader = self._start_reader(sock, address)
        _log.debug("reconnected: from %s port %d (agent pid %s) to port %d (agent pid %s)",
                   LOOPBACK, old.port, old.pid, address.port, address.pid)

    def _timed_out(self, ticket: Ticket, timeout: Optional[float]) -> TarvoTimeoutError:
        _log.debug("time-out: no reply to the request in %s within %s s", ticket.dir, timeout)
        return TarvoTimeoutError(self._timeout_text(
            f"no reply to the request in {ticket.dir} within {timeout} s"))

    def _answer_of(self, ticket: Ticket, raise_on_failure: bool) -> Result:
        """The result of an answered ticket (read once), or the error its end gives."""
        if ticket._result is None:
            if ticket._lost is not None:
                self._release(ticket)
                if ticket._in_doubt:
                    raise ReplyLostError(
                        f"{ticket._lost} after the request in {ticket.dir} was sent and before "
                        f"its reply came; it is not sent again, since the agent may have run it")
                raise ConnectionLostError(ticket._lost)
            assert ticket._reply is not None
            ticket._result = self._result_of(ticket, ticket._reply)
        result = ticket._result
        if raise_on_failure and result.is_failure:
            raise FailureError(result)
        return result

    def _on_arrival(self, ticket: Ticket, waker: Callable[[], None]) -> Callable[[], None]:
        """Calls ``waker`` once the ticket's reply (or the end of its connection) has come: at
        once when it has, else from the reader's thread. Returns what takes the waker back."""
        with self._lock:
            if not ticket._arrived.is_set():
                ticket._wakers.append(waker)

                def take_back() -> None:
                    with self._lock:
                        if waker in ticket._wakers:
                            ticket._wakers.remove(waker)

                return take_back
        waker()
        return lambda: None

    def _abandon(self, ticket: Ticket) -> None:
        """Nobody will wait for the ticket: its directory goes once its reply has come (the reply
        stays matched to it meanwhile, so it cannot be taken for another request's)."""
        with self._lock:
            answered = ticket._arrived.is_set()
            ticket._abandoned = True
        if answered:
            self._release(ticket)

    def _timeout_text(self, text: str) -> str:
        with self._lock:
            unmatched = len(self._unmatched)
        if unmatched:
            text += (f" ({unmatched} replies arrived that name no request directory; with one "
                     f"request in flight at a time they would have been placed)")
        return text

    def _exchange_launch(self, message: str, deadline: float) -> ThinResponse:
        slots: List[_LaunchSlot] = []

        def install() -> None:
            slots.append(_LaunchSlot())
            self._launch = slots[-1]

        def withdraw() -> None:
            if slots and self._launch is slots[-1]:
                self._launch = None

        self._raise_if_closed()
        self._send_request(message, install, withdraw, "the launch request")
        slot = slots[-1]
        try:
            if not slot.arrived.wait(max(deadline - time.monotonic(), 0.0)):
                _log.debug("time-out: no answer to the launch request in time")
                raise TarvoTimeoutError(self._timeout_text(
                    "no answer to the launch request in time"))
        finally:
            with self._lock:
                withdraw()
        if slot.lost is not None:
            if slot.in_doubt:
                raise ReplyLostError(f"{slot.lost} after the launch request was sent and before "
                                     f"its reply came; it is not sent again")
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

    def _start_reader(self, sock: socket.socket, address: AgentAddress) -> threading.Thread:
        reader = threading.Thread(target=self._read_loop, args=(sock,), daemon=True,
                                  name=f"tarvo_connect-reader-{address.port}")
        reader.start()
        return reader

    @staticmethod
    def _receive_exactly(sock: socket.socket, count: int) -> Optional[bytes]:
        buffer = bytearray(count)
        view = memoryview(buffer)
        got = 0
        while got < count:
            n = sock.recv_into(view[got:])
            if n == 0:
                return None
            got += n
        return bytes(buffer)

    def _read_loop(self, sock: socket.socket) -> None:
        reason = "the agent closed the connection"
        broken = False
        try:
            while True:
                header = self._receive_exactly(sock, LENGTH_BYTES)
                if header is None:
                    break
                length = message_length(header)
                data = self._receive_exactly(sock, length) if length else b""
                if data is None:
                    reason = "the agent closed the connection in the middle of a reply"
                    break
                self._dispatch(parse_thin_response(data))
        except ProtocolError as error:
            reason = str(error)
            broken = True
        except OSError as error:
            reason = f"the connection to the agent failed: {error.strerror or error}"
        _shut(sock)  # nothing more goes out on a connection that nobody reads
        self._end(reason, broken)

    def _dispatch(self, reply: ThinResponse) -> None:
        ticket, placed = self._place(reply)
        if ticket is None:
            return
        _log.debug("reply for the request in %s%s: %s", ticket.dir, placed,
                   os.path.join(reply.dirname, reply.filename) if reply.dirname
                   else "(no document)")
        with self._lock:
            ticket._reply = reply
            ticket._arrived.set()
            wakers, ticket._wakers = ticket._wakers, []
            abandoned = ticket._abandoned
        for waker in wakers:
            waker()
        if abandoned:
            self._release(ticket)

    def _place(self, reply: ThinResponse) -> Tuple[Optional[Ticket], str]:
        """Takes the ticket that ``reply`` answers out of those in flight (None when the reply
        went to the launch request or could not be placed), and how it was placed."""
        with self._lock:
            if reply.launch:
                if self._launch is not None:
                    self._deliver_launch(reply)
                else:
                    self._unmatched.append(reply)
                    _log.debug("a launch reply came while no launch request was in flight")
                return None, ""
            ticket = None
            if reply.dirname:
                ticket = self._pending.get(os.path.normpath(reply.dirname))
                if ticket is None:
                    ticket = self._pending.get(_directory_key(reply.dirname))
            if ticket is not None:
                del self._pending[ticket._key]
                return ticket, ""
            # A reply that names no request directory of ours: it can only be placed when one
            # request is in flight.
            waiting = len(self._pending) + (1 if self._launch is not None else 0)
            named = reply.dirname or ("an empty reply" if not reply.text
                                      else f"a reply of {len(reply.text)} characters that is "
                                           f"no thin response" if not reply.well_formed
                                      else "no directory")
            if waiting != 1:
                self._unmatched.append(reply)
                _log.debug("a reply naming %s is no request's of ours, and %d requests are in "
                           "flight: it cannot be placed", named, waiting)
                return None, ""
            if self._launch is not None:
                self._deliver_launch(reply)
                return None, ""
            ticket = next(iter(self._pending.values()))
            del self._pending[ticket._key]
            return ticket, f" (the one in flight; the reply names {named})"

    def _deliver_launch(self, reply: ThinResponse) -> None:
        slot = self._launch
        assert slot is not None
        self._launch = None
        slot.reply = reply
        slot.arrived.set()
        _log.debug("reply to the launch request: result %r, port-file directory %s",
                   reply.result, reply.portfilepath)

    def _end(self, reason: str, broken: bool = False) -> None:
        with self._lock:
            closing = self._closing
            if closing:
                reason = "the connection was closed"
            self._lost = reason
            self._broken = broken
            pending, self._pending = list(self._pending.values()), {}
            launch, self._launch = self._launch, None
            wakers: List[Callable[[], None]] = []
            for ticket in pending:
                ticket._lost = reason
                ticket._in_doubt = not closing
                ticket._arrived.set()
                wakers += ticket._wakers
                ticket._wakers = []
            if launch is not None:
                launch.lost = reason
                launch.in_doubt = not closing
                launch.arrived.set()
        _log.debug("the connection to %s port %d ended: %s (%d requests in flight)", LOOPBACK,
                   self.address.port, reason, len(pending) + (launch is not None))
        for waker in wakers:
            waker()
        for ticket in pending:
            if ticket._abandoned:
                self._release(ticket)


def _shut(sock: socket.socket) -> None:
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass  # already gone


def final_document_path(result: Result) -> Optional[str]:
    """Where the final document of ``result``'s command will lie; None when ``result`` is it.

    Raises:
        ProtocolError: the document names a final document that is not a file name.
    """
    name = result.final_name
    if not _single_component(name):
        raise ProtocolError(f"the document {result.path} names an unusable final document "
                            f"{name!r}")
    path = os.path.join(result.dir, name)
    return None if os.path.normpath(result.path) == os.path.normpath(path) else path


def final_timeout(path: str, timeout: Optional[float]) -> TarvoTimeoutError:
    _log.debug("time-out: the final document %s did not appear within %s s", path, timeout)
    return TarvoTimeoutError(f"the final document {path} did not appear within {timeout} s")


def read_final_document(result: Result, path: Optional[str], raise_on_failure: bool) -> Result:
    """Reads the final document at ``path`` (None: ``result`` is the final one) and lets the
    request directory go when the connection made it."""
    if path is None:
        final = result
    else:
        final = read_result(path)
        final._dispose = result._dispose
    if final._dispose is not None:
        final._dispose()
        final._dispose = None
        result._dispose = None
    if raise_on_failure and final.is_failure:
        raise FailureError(final)
    return final
