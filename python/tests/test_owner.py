"""The owner checks against real sockets: a listener of this user passes, one of another user
(a child process that runs as uid 65534; needs root) is refused, and an answer that is not
certain is refused too."""

from __future__ import annotations

import socket

import pytest

from conftest import OTHER_UID, write_port_file
from tarvo_connect import (Connection, ForeignListenerError, NoAgentError, check_listener_owner,
                           tcp_table)
from tarvo_connect.tcp_table import Endpoint, TcpRow

SOURCES = {
    "netlink": [tcp_table.netlink_listening_rows],
    "proc": [tcp_table.proc_rows],
    "both": None,
}


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize("source", SOURCES)
def test_own_listener_passes(own_listener, source):
    check_listener_owner(own_listener.getsockname()[1], sources=SOURCES[source])


@pytest.mark.parametrize("source", SOURCES)
def test_nothing_listening(source):
    with pytest.raises(NoAgentError, match="nothing listens on 127.0.0.1 port") as caught:
        check_listener_owner(free_port(), sources=SOURCES[source])
    assert caught.value.reason == NoAgentError.NOTHING_LISTENING


@pytest.mark.parametrize("source", SOURCES)
def test_listener_of_another_user_is_refused(foreign_listener, source):
    listener = foreign_listener()
    with pytest.raises(ForeignListenerError) as caught:
        check_listener_owner(listener.port, sources=SOURCES[source])
    assert caught.value.uid == OTHER_UID and caught.value.port == listener.port
    assert f"uid {OTHER_UID}" in str(caught.value)


def test_fails_closed_when_the_kernel_cannot_be_asked(own_listener):
    with pytest.raises(ForeignListenerError, match="cannot tell who owns") as caught:
        check_listener_owner(own_listener.getsockname()[1], sources=[lambda: None, lambda: None])
    assert caught.value.uid is None


def test_a_row_without_socket_file_is_not_trusted(own_listener):
    port = own_listener.getsockname()[1]
    row = TcpRow(Endpoint.of("127.0.0.1", port), Endpoint.of("0.0.0.0", 0), tcp_table.TCP_LISTEN,
                 0, 0)
    with pytest.raises(ForeignListenerError, match="cannot tell who owns"):
        check_listener_owner(port, sources=[lambda: [row]])


def test_a_later_source_settles_what_an_earlier_one_could_not(own_listener):
    check_listener_owner(own_listener.getsockname()[1],
                         sources=[lambda: None, tcp_table.proc_rows])


KERNEL = {
    "netlink and proc": {},
    "proc only": {"netlink_connection_rows": lambda local, remote: None,
                  "netlink_listening_rows": lambda: None},
    "netlink only": {"proc_rows": lambda: None},
}


@pytest.mark.parametrize("kernel", KERNEL)
@pytest.mark.parametrize("accepts", [False, True], ids=["queued", "accepted"])
def test_open_refuses_a_port_of_another_user(foreign_listener, tmp_path, monkeypatch, kernel,
                                             accepts):
    # A stale port file names a port that another user's program holds. Whether that program
    # has accepted our connection (its socket then has a file) or leaves it queued, the
    # connection is refused before anything is sent.
    for name, replacement in KERNEL[kernel].items():
        monkeypatch.setattr(tcp_table, name, replacement)
    listener = foreign_listener(accept=accepts)
    write_port_file(tmp_path / "run", listener.port)
    with pytest.raises(ForeignListenerError) as caught:
        Connection.open(str(tmp_path / "run"))
    assert caught.value.uid == OTHER_UID


@pytest.mark.parametrize("kernel", KERNEL)
def test_open_accepts_a_port_of_this_user(own_listener, tmp_path, monkeypatch, kernel):
    for name, replacement in KERNEL[kernel].items():
        monkeypatch.setattr(tcp_table, name, replacement)
    write_port_file(tmp_path / "run", own_listener.getsockname()[1])
    with Connection.open(str(tmp_path / "run")) as conn:
        assert conn.port == own_listener.getsockname()[1]


def test_open_fails_closed_without_any_table(own_listener, tmp_path, monkeypatch):
    for name, replacement in {**KERNEL["proc only"], **KERNEL["netlink only"]}.items():
        monkeypatch.setattr(tcp_table, name, replacement)
    write_port_file(tmp_path / "run", own_listener.getsockname()[1])
    with pytest.raises(ForeignListenerError, match="cannot tell who owns"):
        Connection.open(str(tmp_path / "run"))


def test_open_when_nothing_listens(tmp_path):
    write_port_file(tmp_path / "run", free_port())
    with pytest.raises(NoAgentError, match="nothing listens on 127.0.0.1 port .*vutengine.port names"):
        Connection.open(str(tmp_path / "run"))
