"""A connection that the agent has closed (it was restarted, or it dropped an idle client): the
next request reconnects once, reading the port file and checking the owner again; a request whose
reply was lost with the connection is not sent again."""

from __future__ import annotations

import logging
import os
import socket

import pytest

from conftest import on_threads, wait_for, write_port_file
from tarvo_connect import (Command, Connection, ConnectionLostError, ForeignListenerError,
                           ReplyLostError)
from tarvo_connect.connection import _peer_has_closed

LONG = 60.0


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def restart_on_another_port(agent) -> int:
    """Restarts the agent on a port of its own choosing that differs from the one it had, as the
    port file then says."""
    port = free_port()
    assert port != agent.port
    agent.restart("--port-range", f"{port}-{port}")
    assert agent.port == port
    return port


def reconnect_lines(caplog) -> list:
    return [r.getMessage() for r in caplog.records if r.getMessage().startswith("reconnected")]


def test_a_request_after_a_restart_reconnects_to_the_new_port(agent, caplog):
    caplog.set_level(logging.DEBUG, logger="tarvo_connect")
    with Connection.open(str(agent.port_file_dir)) as conn:
        assert conn.call(Command("ping"), LONG).get("result") == "success"
        old_port = conn.port
        new_port = restart_on_another_port(agent)
        caplog.clear()
        status = conn.call(Command("status"), LONG)
        assert status.get("port") == str(new_port)
        assert (conn.port, conn.address.pid) == (new_port, agent.process.pid)
        messages = [r.getMessage() for r in caplog.records]
        # The owner was checked again, on the new connection, before the request went out.
        owner = next(i for i, m in enumerate(messages) if m.startswith("owner check:"))
        sent = next(i for i, m in enumerate(messages) if m.startswith("sent the request"))
        assert owner < sent and f"port {new_port}" in messages[owner]
        [line] = reconnect_lines(caplog)
        assert line.endswith(f"to port {new_port} (agent pid {agent.process.pid})")
        assert f"port {old_port}" in line


def test_a_request_whose_reply_was_lost_is_not_sent_again(agent, requests_base):
    with Connection.open(str(agent.port_file_dir)) as conn:
        ticket = conn.submit(Command("sleep", ms=20000))
        agent.kill()  # a crash (an agent that is stopped answers a running request first)
        restart_on_another_port(agent)
        # Sent whole before the agent ended: it may have run, so it is not sent again (a resent
        # one would be answered by the new agent after its sleep).
        with pytest.raises(ReplyLostError, match="it is not sent again"):
            conn.wait(ticket, LONG)
        assert not os.path.exists(ticket.dir)
        assert conn.call(Command("ping"), LONG).get("result") == "success"  # this one reconnects
    assert os.listdir(requests_base) == []


def test_several_threads_share_one_reconnection(agent, caplog):
    caplog.set_level(logging.DEBUG, logger="tarvo_connect")
    with Connection.open(str(agent.port_file_dir)) as conn:
        conn.call(Command("ping"), LONG)
        restart_on_another_port(agent)
        caplog.clear()
        results = []

        def work(worker: int) -> None:
            results.append(conn.call(Command("echo", token=f"w{worker}"), LONG).get("token"))

        assert on_threads(work, 8) == []
    assert sorted(results) == sorted(f"w{i}" for i in range(8))
    assert len(reconnect_lines(caplog)) == 1


def test_a_client_the_agent_dropped_while_idle_reconnects(start_agent, monkeypatch):
    # One place: a second connector that waits takes it from the first once that one is idle.
    monkeypatch.setenv("TARVO_MAX_CLIENTS", "1")
    monkeypatch.setenv("TARVO_IDLE_CLIENT_MS", "50")
    agent = start_agent()
    with Connection.open(str(agent.port_file_dir)) as first:
        assert first.call(Command("ping"), LONG).get("result") == "success"
        with Connection.open(str(agent.port_file_dir)) as second:
            assert second.call(Command("ping"), LONG).get("result") == "success"
        assert first.call(Command("ping"), LONG).get("result") == "success"


def test_a_reconnection_checks_the_owner_again(agent, foreign_listener, requests_base):
    with Connection.open(str(agent.port_file_dir)) as conn:
        conn.call(Command("ping"), LONG)
        assert agent.stop() == 0
        # A port file that now names a port of another user's program.
        write_port_file(agent.port_file_dir, foreign_listener(accept=True).port)
        with pytest.raises(ConnectionLostError, match="belongs to another user") as caught:
            conn.call(Command("ping"), LONG)
        assert isinstance(caught.value.__cause__, ForeignListenerError)
        assert conn.in_flight == 0 and os.listdir(requests_base) == []


def test_a_connection_closed_here_does_not_reconnect(agent):
    conn = Connection.open(str(agent.port_file_dir))
    conn.close()
    with pytest.raises(ConnectionLostError, match="closed"):
        conn.call(Command("ping"), LONG)


@pytest.mark.parametrize("peer_sends, peer_closes", [
    (False, False), (True, False), (False, True),
    (True, True),  # a reply not read yet does not hide the close behind it
])
def test_a_closed_peer_is_seen_before_sending(peer_sends, peer_closes):
    # What a request checks before it goes out: the reader may not have seen the close yet.
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        with socket.create_connection(server.getsockname()) as client:
            peer, _ = server.accept()
            with peer:
                if peer_sends:
                    peer.sendall(b"\x00\x00\x00\x02<r")
                if peer_closes:
                    peer.close()
                    wait_for(lambda: _peer_has_closed(client), LONG, "the close")
                else:
                    wait_for(lambda: not peer_sends or client.recv(1, socket.MSG_PEEK), LONG,
                             "the data")
                    assert not _peer_has_closed(client)
