"""Is the agent's listener ours? The owner checks of a connector.

A port file can be stale: the agent may have ended and another user's program may have taken its
port since. Before a connector sends anything it makes sure that the socket behind the port
belongs to its own effective user. The kernel is asked through netlink socket diagnostics first
and through /proc/net/tcp and /proc/net/tcp6 after that; an answer that is not certain counts as
"not ours" (fail closed).

Thread-safety: stateless functions; may be called from any thread.
"""

from __future__ import annotations

import os
import socket
from typing import Callable, List, Optional, Sequence

from . import tcp_table
from .errors import ForeignListenerError, NoAgentError
from .tcp_table import Endpoint, Owner, TcpRow

LOOPBACK = "127.0.0.1"

RowSource = Callable[[], Optional[List[TcpRow]]]


def _listener_sources() -> Sequence[RowSource]:
    return (tcp_table.netlink_listening_rows, tcp_table.proc_rows)


def _decide(owners: Sequence[Owner]) -> Owner:
    """The first certain answer, else the most telling uncertain one (a match over no match)."""
    for owner in owners:
        if owner.uid is not None:
            return owner
    for owner in owners:
        if owner.matched:
            return owner
    return owners[0]


def _judge(owner: Optional[Owner], port: int, asked: bool) -> None:
    me = os.geteuid()
    if not asked or owner is None:
        raise ForeignListenerError(
            f"cannot tell who owns the listener on {LOOPBACK} port {port}: neither netlink "
            f"socket diagnostics nor /proc/net/tcp could be read, so it is not trusted",
            port, None)
    if not owner.matched:
        raise NoAgentError(f"no agent: nothing listens on {LOOPBACK} port {port}",
                           NoAgentError.NOTHING_LISTENING)
    uid = owner.uid
    if uid is None:
        others = ", ".join(str(u) for u in sorted(owner.uids)) or "unknown"
        raise ForeignListenerError(
            f"cannot tell who owns the listener on {LOOPBACK} port {port} (users: {others}), "
            f"so it is not trusted", port, None)
    if uid != me:
        raise ForeignListenerError(
            f"the listener on {LOOPBACK} port {port} belongs to another user (uid {uid}, you "
            f"are uid {me}): the port file is stale or was not written by your agent", port, uid)


def _listener_owner(target: Endpoint, sources: Sequence[RowSource]) -> Optional[Owner]:
    """What the first source that settles it says about the listener; None when no source
    could be read."""
    owners: List[Owner] = []
    for source in sources:
        rows = source()
        if rows is None:
            continue
        owners.append(tcp_table.owner_of_listener(rows, target))
        if owners[-1].uid is not None:
            break
    return _decide(owners) if owners else None


def check_listener_owner(port: int, *, sources: Optional[Sequence[RowSource]] = None) -> None:
    """Checks that the socket listening on 127.0.0.1 ``port`` belongs to this process's
    effective user.

    ``sources`` replaces the ways the kernel's table is read (by default netlink, then
    /proc/net/tcp{,6}); tests use it to try each one alone.

    Raises:
        ForeignListenerError: it belongs to another user, or its owner cannot be told.
        NoAgentError: nothing listens there.
    """
    owner = _listener_owner(Endpoint.of(LOOPBACK, port), sources or _listener_sources())
    _judge(owner, port, owner is not None)


def _endpoint_of(address: tuple) -> Endpoint:
    return Endpoint.of(address[0], address[1])


def check_connection_owner(sock: socket.socket) -> None:
    """Checks that the server side of our connected socket belongs to this process's effective
    user: the socket that accepted the connection when the server has accepted it (it then has a
    socket file), else every socket that listens on the address we connected to.

    Raises:
        ForeignListenerError, NoAgentError: as ``check_listener_owner``.
    """
    ours = _endpoint_of(sock.getsockname())
    theirs = _endpoint_of(sock.getpeername())
    # The server's accepted socket: its end is our peer, its peer is our end.
    exact = tcp_table.netlink_connection_rows(theirs, ours)
    owner = tcp_table.owner_of_connection(exact or [], theirs, ours)
    if owner.uid is None:
        rows = tcp_table.proc_rows()
        if rows is not None:
            owner = tcp_table.owner_of_connection(rows, theirs, ours)
    if owner.uid is not None:
        _judge(owner, theirs.port, True)
        return
    listener = _listener_owner(theirs, _listener_sources())
    _judge(listener, theirs.port, listener is not None)
