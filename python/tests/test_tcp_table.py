"""The kernel's TCP table as the owner checks read it: /proc/net/tcp{,6} lines and the rules that
find an owner among rows."""

from __future__ import annotations

import sys

import pytest

from tarvo_connect.tcp_table import (TCP_ESTABLISHED, TCP_LISTEN, Endpoint, TcpRow,
                                     owner_of_connection, owner_of_listener,
                                     parse_proc_net_tcp, parse_proc_net_tcp_line)

little_endian = pytest.mark.skipif(sys.byteorder != "little",
                                   reason="the sample lines are those of a little-endian kernel")

TAIL = " 00000000:00000000 00:00000000 00000000"
LOOP = Endpoint.of("127.0.0.1", 2000)


@little_endian
@pytest.mark.parametrize("line, ipv6, expected", [
    ("   0: 0100007F:07D0 00000000:0000 0A" + TAIL + "  1000        0 54321 1 0 100 0 0 10 0",
     False, TcpRow(LOOP, Endpoint.of("0.0.0.0", 0), TCP_LISTEN, 1000, 54321)),
    ("   1: 0100007F:07D0 0100007F:A1B2 01" + TAIL + "     0        0 0 1 0 20 4 30 10 -1",
     False, TcpRow(LOOP, Endpoint.of("127.0.0.1", 0xA1B2), TCP_ESTABLISHED, 0, 0)),
    ("   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A"
     + TAIL + "  1001        0 777 1 0 100 0 0 10 0",
     True, TcpRow(Endpoint.of("::", 8080), Endpoint.of("::", 0), TCP_LISTEN, 1001, 777)),
    ("   2: 0000000000000000FFFF00000100007F:07D0 00000000000000000000000000000000:0000 0A"
     + TAIL + "  1002        0 888 1 0 100 0 0 10 0",
     True, TcpRow(LOOP, Endpoint.of("::", 0), TCP_LISTEN, 1002, 888)),
    ("   3: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A"
     + TAIL + "     0        0 999 1 0 100 0 0 10 0",
     True, TcpRow(Endpoint.of("::1", 22), Endpoint.of("::", 0), TCP_LISTEN, 0, 999)),
])
def test_proc_lines(line, ipv6, expected):
    assert parse_proc_net_tcp_line(line, ipv6) == expected


@pytest.mark.parametrize("line, ipv6", [
    ("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
     "inode", False),
    ("", False),
    ("   0: 0100007F:07D0 00000000:0000 0A", False),  # cut short
    ("   0: 0100007F07D0 00000000:0000 0A" + TAIL + "  1000 0 1 1", False),  # no colon
    ("   0: 0100007F:07D0 00000000:0000 0A" + TAIL + "  1000 0 1 1", True),  # v4 in the v6 table
    ("   0: 0x00007F:07D0 00000000:0000 0A" + TAIL + "  1000 0 1 1", False),  # int() would take it
    ("   0: 0100007F:+7D0 00000000:0000 0A" + TAIL + "  1000 0 1 1", False),
    ("   0: 0100007F:07D0 00000000:0000 0A" + TAIL + "  -1000 0 1 1", False),  # negative uid
    ("   0: 0100007F:07D0 00000000:0000 0A" + TAIL + "  1000 0 1_0 1", False),
    ("   0: 0100007F:07D0 00000000:0000 ZZ" + TAIL + "  1000 0 1 1", False),
])
def test_bad_proc_lines_are_skipped(line, ipv6):
    assert parse_proc_net_tcp_line(line, ipv6) is None


@little_endian
def test_proc_file_skips_heading_and_bad_lines():
    text = ("  sl  local_address rem_address   st ...\n"
            "   0: 0100007F:07D0 00000000:0000 0A" + TAIL + "  1000 0 5 1\n"
            "garbage\n"
            "   1: 0100007F:07D1 00000000:0000 0A" + TAIL + "  1000 0 6 1\n")
    assert [row.inode for row in parse_proc_net_tcp(text, False)] == [5, 6]


def listen(host: str, port: int, uid: int, inode: int = 1) -> TcpRow:
    return TcpRow(Endpoint.of(host, port), Endpoint.of("0.0.0.0", 0), TCP_LISTEN, uid, inode)


@pytest.mark.parametrize("rows, uid, matched", [
    ([], None, False),
    ([listen("127.0.0.1", 2000, 1000)], 1000, True),
    ([listen("127.0.0.1", 2001, 1000)], None, False),  # another port
    ([listen("127.0.0.2", 2000, 1000)], None, False),  # another loopback address
    ([listen("0.0.0.0", 2000, 1001)], 1001, True),  # IPv4 wildcard
    ([listen("::", 2000, 1002)], 1002, True),  # IPv6 wildcard (takes IPv4 too)
    ([listen("::ffff:127.0.0.1", 2000, 1003)], 1003, True),  # mapped, from tcp6
    ([listen("::1", 2000, 1000)], None, False),  # IPv6 loopback takes no IPv4
    ([listen("127.0.0.1", 2000, 1000, inode=0)], None, True),  # no socket file: unknown
    ([listen("127.0.0.1", 2000, 1000), listen("::", 2000, 1001)], None, True),  # disagree
    ([listen("127.0.0.1", 2000, 1000), listen("::", 2000, 1000)], 1000, True),
    ([TcpRow(LOOP, Endpoint.of("127.0.0.1", 5000), TCP_ESTABLISHED, 7, 9)], None, False),
])
def test_owner_of_listener(rows, uid, matched):
    owner = owner_of_listener(rows, LOOP)
    assert (owner.uid, owner.matched) == (uid, matched)


def test_owner_of_listener_for_an_ipv6_target():
    # 0.0.0.0 takes no IPv6 connection; :: does.
    target = Endpoint.of("::1", 2000)
    assert owner_of_listener([listen("0.0.0.0", 2000, 5)], target).matched is False
    assert owner_of_listener([listen("::", 2000, 5)], target).uid == 5


def test_owner_of_connection():
    client = Endpoint.of("127.0.0.1", 40000)
    accepted = TcpRow(LOOP, client, TCP_ESTABLISHED, 1000, 11)
    other_client = TcpRow(LOOP, Endpoint.of("127.0.0.1", 40001), TCP_ESTABLISHED, 1001, 12)
    waiting = TcpRow(LOOP, client, TCP_ESTABLISHED, 0, 0)  # in the accept queue: no file yet
    listening = listen("127.0.0.1", 2000, 1002)
    assert owner_of_connection([other_client, accepted, listening], LOOP, client).uid == 1000
    assert owner_of_connection([other_client, listening], LOOP, client).matched is False
    unknown = owner_of_connection([waiting], LOOP, client)
    assert unknown.matched and unknown.uid is None
