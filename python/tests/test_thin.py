"""The messages on the connection, and how a connection takes replies that break the protocol
(from a scripted listener of this user: the real agent does not send them)."""

from __future__ import annotations

import socket
import struct
import threading
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import write_port_file
from tarvo_connect import Command, Connection, ConnectionLostError, FailureError, ProtocolError
from tarvo_connect.thin import (MAX_MESSAGE_BYTES, frame, launch_request, message_length,
                                parse_thin_response, thin_request)


def test_thin_requests_escape_their_values():
    text = thin_request('/tmp/a "b" & <c>', "Request.xml")
    root = ElementTree.fromstring(text)
    assert (root.tag, root.get("dirname"), root.get("filename")) == \
        ("request", '/tmp/a "b" & <c>', "Request.xml")
    launch = ElementTree.fromstring(launch_request("/p&q", "/d", "R.xml"))
    assert launch.get("LaunchSeparateProcess") == "true" and launch.get("portfilepath") == "/p&q"


def test_framing_limits():
    assert frame("ab") == b"\x00\x00\x00\x02ab"
    assert frame("é") == b"\x00\x00\x00\x02\xc3\xa9"  # the length counts bytes
    assert message_length(struct.pack(">I", MAX_MESSAGE_BYTES)) == MAX_MESSAGE_BYTES
    with pytest.raises(ProtocolError):
        message_length(struct.pack(">I", MAX_MESSAGE_BYTES + 1))
    with pytest.raises(ProtocolError):
        frame("x" * (MAX_MESSAGE_BYTES + 1))


@pytest.mark.parametrize("text, expected", [
    (b'<?xml version="1.0" encoding="UTF-8"?>\n<response dirname="/d" filename="Response.xml">'
     b'SomeThing</response>', dict(well_formed=True, dirname="/d", filename="Response.xml")),
    (b'<response portfilepath="/run" LaunchSeparateProcess="true" result="success"> Successful '
     b'</response>', dict(launch=True, result="success", portfilepath="/run",
                          content=" Successful ")),
    (b"", dict(well_formed=False)),
    (b"<response", dict(well_formed=False)),
    (b'<!DOCTYPE response [<!ENTITY d "/d">]><response dirname="&d;" filename="R.xml"/>',
     dict(well_formed=False, dirname="")),  # never expanded
])
def test_parse_thin_response(text, expected):
    reply = parse_thin_response(text)
    for name, value in expected.items():
        assert getattr(reply, name) == value


class ScriptedListener:
    """Accepts one connection, reads one request, answers with the given bytes, and then closes
    or waits for the connector to close."""

    def __init__(self, answer: bytes, close: bool) -> None:
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self._answer = answer
        self._close = close
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        client, _ = self.server.accept()
        with client:
            header = client.recv(4, socket.MSG_WAITALL)
            client.recv(struct.unpack(">I", header)[0], socket.MSG_WAITALL)
            client.sendall(self._answer)
            if not self._close:
                client.recv(1)  # until the connector closes

    def close(self) -> None:
        self.server.close()


@pytest.mark.parametrize("answer, close, error, says", [
    (b"\x00\x00\x00\x00", False, FailureError, "empty reply"),
    (frame("not xml at all"), False, ProtocolError, "not a thin response"),
    (frame('<response dirname="/d" filename="../../etc/passwd"/>'), False, ProtocolError,
     "names no usable document"),
    (struct.pack(">I", MAX_MESSAGE_BYTES + 1), False, ConnectionLostError,
     "announced a message"),
    (b"\x00\x00\x01\x00<resp", True, ConnectionLostError, "in the middle of a reply"),
])
def test_replies_that_break_the_protocol(tmp_path, requests_base, answer, close, error, says):
    listener = ScriptedListener(answer, close)
    try:
        write_port_file(tmp_path / "run", listener.port)
        with Connection.open(str(tmp_path / "run")) as conn:
            with pytest.raises(error, match=says):
                conn.call(Command("ping"), 30.0)
            if says == "announced a message":
                # A stream that broke is not made again: a new connection to the same listener
                # would wait in its queue and the request would time out.
                with pytest.raises(ConnectionLostError, match=says):
                    conn.call(Command("ping"), 30.0)
    finally:
        listener.close()
