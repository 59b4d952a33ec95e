"""The connection for asyncio programs: ``AsyncConnection``.

It is a ``Connection`` seen from an event loop: the same owner check, request directories,
matching of replies, time-outs, reconnection and errors, with coroutines in place of blocking
calls. The blocking work (connecting, writing and reading documents, sending) runs in the loop's
default executor; a task waiting for a reply holds no thread, since the connection's reader wakes
it through the loop. Several requests may be in flight at once, each awaited by its own task.

Cancelling a task that waits cancels only that wait: the request stays matched to its reply (so
that reply can never be taken for another request's), and the directory that the connection made
for it is removed once the reply comes.

Thread-safety: the methods are coroutines for any event loop; the ``Connection`` underneath may be
used from other threads at the same time. A ``Ticket`` is awaited by one task at a time.
"""

from __future__ import annotations

import asyncio
import functools
import os
from types import TracebackType
from typing import Any, Awaitable, Callable, Generator, List, Optional, Type, TypeVar, Union

from .connection import (DEFAULT_CSE, DEFAULT_LAUNCH_TIMEOUT, DEFAULT_OPEN_TIMEOUT,
                         DEFAULT_TIMEOUT, CommandLike, Connection, Ticket, final_document_path,
                         final_timeout, read_final_document)
from .discovery import AgentAddress
from .documents import Element, Result
from .thin import ThinResponse

_FINAL_POLL_SECONDS = 0.05

T = TypeVar("T")


async def _in_thread(function: Callable[..., T], *args: Any,
                     orphaned: Optional[Callable[[T], None]] = None, **keywords: Any) -> T:
    """Runs ``function`` in the loop's default executor. When the awaiting task is cancelled the
    call still ends in its thread; ``orphaned`` then gets what it returned, to let it go."""
    loop = asyncio.get_running_loop()
    future = loop.run_in_executor(None, functools.partial(function, *args, **keywords))
    try:
        return await asyncio.shield(future)
    except asyncio.CancelledError:
        if orphaned is not None:
            release = orphaned

            def let_go(done: "asyncio.Future[T]") -> None:
                if not done.cancelled() and done.exception() is None:
                    release(done.result())

            future.add_done_callback(let_go)
        raise


class _Opening:
    """What ``AsyncConnection.open`` returns: awaited, the connection; in ``async with``, the
    connection, closed at the end of the block."""

    def __init__(self, opening: Callable[[], Awaitable["AsyncConnection"]]) -> None:
        self._opening = opening
        self._connection: Optional[AsyncConnection] = None

    def __await__(self) -> Generator[Any, None, "AsyncConnection"]:
        return self._opening().__await__()

    async def __aenter__(self) -> "AsyncConnection":
        self._connection = await self._opening()
        return self._connection

    async def __aexit__(self, kind: Optional[Type[BaseException]],
                        value: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        assert self._connection is not None
        await self._connection.close()


class AsyncConnection:
    """A connection to a running agent for asyncio programs.

    >>> async with AsyncConnection.open() as conn:
    ...     results = await asyncio.gather(conn.call(Command("ping")),
    ...                                    conn.call(Command("sleep", ms=100)))
    """

    def __init__(self, connection: Connection) -> None:
        """Wraps an open ``Connection``; ``AsyncConnection.open`` makes both."""
        self._connection = connection

    @classmethod
    def open(cls, dir: Optional[str] = None, timeout: float = DEFAULT_OPEN_TIMEOUT, *,
             cse: str = DEFAULT_CSE, request_base: Optional[str] = None,
             reconnect: bool = True) -> _Opening:
        """``Connection.open`` for an event loop: ``conn = await AsyncConnection.open(...)``, or
        ``async with AsyncConnection.open(...) as conn:``. Raises what ``Connection.open``
        raises."""

        async def opening() -> "AsyncConnection":
            connection = await _in_thread(Connection.open, dir, timeout, cse=cse,
                                          request_base=request_base, reconnect=reconnect,
                                          orphaned=Connection.close)
            return cls(connection)

        return _Opening(opening)

    @property
    def connection(self) -> Connection:
        """The blocking connection underneath (for threads of the same program)."""
        return self._connection

    @property
    def address(self) -> AgentAddress:
        return self._connection.address

    @property
    def port(self) -> int:
        return self._connection.port

    @property
    def cse(self) -> str:
        return self._connection.cse

    @property
    def closed(self) -> bool:
        """As ``Connection.closed``."""
        return self._connection.closed

    @property
    def in_flight(self) -> int:
        return self._connection.in_flight

    @property
    def unmatched_replies(self) -> List[ThinResponse]:
        return self._connection.unmatched_replies

    async def close(self) -> None:
        """As ``Connection.close``: waiting tasks get ``ConnectionLostError``."""
        await _in_thread(self._connection.close)

    async def __aenter__(self) -> "AsyncConnection":
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]],
                        value: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        await self.close()

    def __repr__(self) -> str:
        return f"<Async{repr(self._connection)[1:]}"

    async def submit(self, command: CommandLike, *,
                     directory: Optional[Union[str, os.PathLike]] = None,
                     keep: bool = False) -> Ticket:
        """As ``Connection.submit``; ``wait`` gives the result."""
        return await _in_thread(self._connection.submit, command, directory=directory,
                                keep=keep, orphaned=self._connection._abandon)

    async def wait(self, ticket: Ticket, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
                   raise_on_failure: bool = True) -> Result:
        """As ``Connection.wait``: the time-out is ``TarvoTimeoutError`` (an
        ``asyncio.TimeoutError`` too), after which the request is still in flight."""
        if not ticket.answered:
            loop = asyncio.get_running_loop()
            arrived: "asyncio.Future[None]" = loop.create_future()

            def mark() -> None:
                if not arrived.done():
                    arrived.set_result(None)

            def wake() -> None:  # in the reader's thread
                try:
                    loop.call_soon_threadsafe(mark)
                except RuntimeError:
                    pass  # the loop has been closed: nobody waits any more

            take_back = self._connection._on_arrival(ticket, wake)
            try:
                await asyncio.wait_for(arrived, timeout)
            except asyncio.TimeoutError:
                raise self._connection._timed_out(ticket, timeout) from None
            finally:
                take_back()
        return await _in_thread(self._connection._answer_of, ticket, raise_on_failure)

    async def call(self, command: CommandLike, timeout: Optional[float] = DEFAULT_TIMEOUT, *,
                   directory: Optional[Union[str, os.PathLike]] = None, keep: bool = False,
                   raise_on_failure: bool = True) -> Result:
        """Sends a request and waits for its result, as ``Connection.call``."""
        ticket = await self.submit(command, directory=directory, keep=keep)
        try:
            return await self.wait(ticket, timeout, raise_on_failure=raise_on_failure)
        except BaseException:
            self._connection._abandon(ticket)  # nobody can wait for it again
            raise

    async def wait_for_final(self, result: Result, timeout: Optional[float] = DEFAULT_TIMEOUT,
                             *, raise_on_failure: bool = True) -> Result:
        """As ``Connection.wait_for_final``, polling without holding a thread."""
        path = final_document_path(result)
        if path is not None:
            loop = asyncio.get_running_loop()
            deadline = None if timeout is None else loop.time() + timeout
            while not os.path.lexists(path):
                left = None if deadline is None else deadline - loop.time()
                if left is not None and left <= 0:
                    raise final_timeout(path, timeout)
                await asyncio.sleep(_FINAL_POLL_SECONDS if left is None
                                    else min(_FINAL_POLL_SECONDS, left))
        return await _in_thread(read_final_document, result, path, raise_on_failure)

    async def request_secondary(self, port_file_dir: str,
                                timeout: float = DEFAULT_LAUNCH_TIMEOUT,
                                document: Optional[Element] = None, *,
                                raise_on_failure: bool = True) -> Result:
        """As ``Connection.request_secondary``."""
        return await _in_thread(self._connection.request_secondary, port_file_dir, timeout,
                                document, raise_on_failure=raise_on_failure)

    async def launch_secondary(self, port_file_dir: str,
                               timeout: float = DEFAULT_LAUNCH_TIMEOUT,
                               document: Optional[Element] = None) -> "AsyncConnection":
        """As ``Connection.launch_secondary``, giving an ``AsyncConnection``."""
        secondary = await _in_thread(self._connection.launch_secondary, port_file_dir, timeout,
                                     document, orphaned=Connection.close)
        return AsyncConnection(secondary)
