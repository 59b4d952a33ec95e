"""The kernel's table of TCP sockets, as the owner checks read it.

Rows come from netlink socket diagnostics (``NETLINK_SOCK_DIAG``) or from ``/proc/net/tcp`` and
``/proc/net/tcp6``. Addresses are kept in their 16-byte IPv6 form (IPv4 as ``::ffff:a.b.c.d``)
so that rows of both families compare. The rules that find an owner among the rows are pure
functions; a row without a socket file (inode 0) never tells an owner.

Thread-safety: stateless functions; each netlink query uses a socket of its own.
"""

from __future__ import annotations

import itertools
import re
import socket
import struct
import time
from typing import Iterable, List, NamedTuple, Optional, Set

TCP_ESTABLISHED = 1
TCP_LISTEN = 10

_V4_PREFIX = b"\x00" * 10 + b"\xff\xff"


class Endpoint(NamedTuple):
    """An address in 16-byte IPv6 form and a port."""

    address: bytes
    port: int

    @classmethod
    def of(cls, host: str, port: int) -> "Endpoint":
        """The endpoint of a textual IPv4 or IPv6 address."""
        try:
            return cls(_V4_PREFIX + socket.inet_pton(socket.AF_INET, host), port)
        except OSError:
            return cls(socket.inet_pton(socket.AF_INET6, host), port)

    @property
    def is_ipv4(self) -> bool:
        return self.address[:12] == _V4_PREFIX

    @property
    def is_wildcard(self) -> bool:
        """0.0.0.0 or ::"""
        return self.address in (b"\x00" * 16, _V4_PREFIX + b"\x00" * 4)


class TcpRow(NamedTuple):
    local: Endpoint
    remote: Endpoint
    state: int
    uid: int
    inode: int  # 0: no socket file (not accepted yet, or gone): the owner is not known


class Owner(NamedTuple):
    """What the rows say about an owner: the users of the matching rows, and whether a match
    had no socket file. Known only when something matched, every match had a socket file and all
    matches agree."""

    uids: Set[int]
    matched: bool
    unknown: bool

    @property
    def uid(self) -> Optional[int]:
        if self.matched and not self.unknown and len(self.uids) == 1:
            return next(iter(self.uids))
        return None


def _owner_of(matches: Iterable[TcpRow]) -> Owner:
    uids: Set[int] = set()
    matched = unknown = False
    for row in matches:
        matched = True
        if row.inode == 0:
            unknown = True
        else:
            uids.add(row.uid)
    return Owner(uids, matched, unknown)


def owner_of_connection(rows: Iterable[TcpRow], local: Endpoint, remote: Endpoint) -> Owner:
    """The owner of the ESTABLISHED socket whose own end is ``local`` and whose peer is
    ``remote``."""
    return _owner_of(r for r in rows
                     if r.state == TCP_ESTABLISHED and r.local == local and r.remote == remote)


def owner_of_listener(rows: Iterable[TcpRow], target: Endpoint) -> Owner:
    """The owner of the listening sockets that could take a connection to ``target``: LISTEN
    rows on its port, at its address or at a wildcard address that covers it (0.0.0.0 covers
    IPv4, :: covers both)."""

    def covers(row: TcpRow) -> bool:
        if row.local.address == target.address:
            return True
        return row.local.is_wildcard and (target.is_ipv4 or not row.local.is_ipv4)

    return _owner_of(r for r in rows
                     if r.state == TCP_LISTEN and r.local.port == target.port and covers(r))


# --- /proc/net/tcp and /proc/net/tcp6 -------------------------------------------------------

_PROC_FILES = (("/proc/net/tcp", False), ("/proc/net/tcp6", True))
_HEX_PORT = re.compile(r"[0-9A-Fa-f]{4}")
_HEX_V4 = re.compile(r"[0-9A-Fa-f]{8}")
_HEX_V6 = re.compile(r"[0-9A-Fa-f]{32}")
_DECIMAL = re.compile(r"[0-9]+")


def _proc_endpoint(text: str, ipv6: bool) -> Optional[Endpoint]:
    # The address is printed as 32-bit words of network-order bytes, each word read as a host
    # integer and printed in hex: packing each word back in host order restores the bytes.
    address, _, port = text.partition(":")
    if not _HEX_PORT.fullmatch(port):
        return None
    if ipv6:
        if not _HEX_V6.fullmatch(address):
            return None
        raw = b"".join(struct.pack("=I", int(address[i:i + 8], 16)) for i in range(0, 32, 8))
    else:
        if not _HEX_V4.fullmatch(address):
            return None
        raw = _V4_PREFIX + struct.pack("=I", int(address, 16))
    return Endpoint(raw, int(port, 16))


def parse_proc_net_tcp_line(line: str, ipv6: bool) -> Optional[TcpRow]:
    """One data line of /proc/net/tcp (or tcp6); None for the heading and for bad lines."""
    fields = line.split()
    if len(fields) < 10:
        return None
    local = _proc_endpoint(fields[1], ipv6)
    remote = _proc_endpoint(fields[2], ipv6)
    state, uid, inode = fields[3], fields[7], fields[9]
    if (local is None or remote is None or not re.fullmatch(r"[0-9A-Fa-f]{2}", state)
            or not _DECIMAL.fullmatch(uid) or not _DECIMAL.fullmatch(inode)):
        return None
    return TcpRow(local, remote, int(state, 16), int(uid), int(inode))


def parse_proc_net_tcp(text: str, ipv6: bool) -> List[TcpRow]:
    """Every data line of such a file."""
    rows = []
    for line in text.splitlines():
        row = parse_proc_net_tcp_line(line, ipv6)
        if row is not None:
            rows.append(row)
    return rows


def proc_rows() -> Optional[List[TcpRow]]:
    """Every row of /proc/net/tcp and /proc/net/tcp6; None when neither can be read."""
    rows: List[TcpRow] = []
    readable = False
    for path, ipv6 in _PROC_FILES:
        try:
            with open(path, "r", encoding="ascii", errors="replace") as stream:
                text = stream.read()
        except OSError:
            continue
        readable = True
        rows.extend(parse_proc_net_tcp(text, ipv6))
    return rows if readable else None


# --- netlink socket diagnostics ---------------------------------------------------------------

_NETLINK_SOCK_DIAG = 4
_SOCK_DIAG_BY_FAMILY = 20
_NLM_F_REQUEST = 0x1
_NLM_F_MULTI = 0x2
_NLM_F_DUMP = 0x300
_NLMSG_ERROR = 2
_NLMSG_DONE = 3
_INET_DIAG_NOCOOKIE = 0xFFFFFFFF
_NLMSG_HEADER = struct.Struct("=IHHII")  # length, type, flags, sequence, port id
_DIAG_REQUEST = struct.Struct("=BBBBI")  # family, protocol, extensions, pad, states
_DIAG_MESSAGE_BYTES = 72  # struct inet_diag_msg
_DIAG_TIMEOUT_SECONDS = 1.0
_RECEIVE_BYTES = 64 * 1024

_sequence = itertools.count(1)


def _sockid(family: int, local: Endpoint, remote: Endpoint) -> bytes:
    def raw(endpoint: Endpoint) -> bytes:
        if family == socket.AF_INET:
            return endpoint.address[12:] + b"\x00" * 12
        return endpoint.address

    return (struct.pack(">HH", local.port, remote.port) + raw(local) + raw(remote)
            + struct.pack("=III", 0, _INET_DIAG_NOCOOKIE, _INET_DIAG_NOCOOKIE))


def _row_of_message(payload: bytes) -> Optional[TcpRow]:
    family, state = payload[0], payload[1]
    sport, dport = struct.unpack_from(">HH", payload, 4)
    src, dst = payload[8:24], payload[24:40]
    uid, inode = struct.unpack_from("=II", payload, 64)
    if family == socket.AF_INET:
        src, dst = _V4_PREFIX + src[:4], _V4_PREFIX + dst[:4]
    elif family != socket.AF_INET6:
        return None
    return TcpRow(Endpoint(src, sport), Endpoint(dst, dport), state, uid, inode)


def _exchange(family: int, flags: int, states: int, sockid: bytes) -> Optional[List[TcpRow]]:
    """Sends one inet_diag_req_v2 and gathers the rows of the answer. An empty list when the
    kernel answered with an error (ENOENT for an exact lookup that matched nothing); None when it
    could not be asked or did not answer in time."""
    sequence = next(_sequence) & 0xFFFFFFFF
    body = _DIAG_REQUEST.pack(family, socket.IPPROTO_TCP, 0, 0, states) + sockid
    request = _NLMSG_HEADER.pack(_NLMSG_HEADER.size + len(body), _SOCK_DIAG_BY_FAMILY,
                                 _NLM_F_REQUEST | flags, sequence, 0) + body
    rows: List[TcpRow] = []
    try:
        with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, _NETLINK_SOCK_DIAG) as sock:
            deadline = time.monotonic() + _DIAG_TIMEOUT_SECONDS
            sock.sendto(request, (0, 0))
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                sock.settimeout(left)
                data = sock.recv(_RECEIVE_BYTES)
                offset = 0
                while offset + _NLMSG_HEADER.size <= len(data):
                    length, kind, message_flags, seq, _ = _NLMSG_HEADER.unpack_from(data, offset)
                    if length < _NLMSG_HEADER.size or offset + length > len(data):
                        return None
                    payload = data[offset + _NLMSG_HEADER.size:offset + length]
                    offset += (length + 3) & ~3
                    if seq != sequence:
                        continue
                    if kind == _NLMSG_DONE:
                        return rows
                    if kind == _NLMSG_ERROR:
                        return []
                    if kind != _SOCK_DIAG_BY_FAMILY:
                        continue
                    if len(payload) < _DIAG_MESSAGE_BYTES:
                        return None
                    row = _row_of_message(payload)
                    if row is not None:
                        rows.append(row)
                    if not message_flags & _NLM_F_MULTI:
                        return rows  # an exact lookup answers with one message, no end marker
    except (OSError, AttributeError):  # no netlink here (or not for this user)
        return None


def netlink_listening_rows() -> Optional[List[TcpRow]]:
    """Every IPv4 and IPv6 socket in the LISTEN state; None when the kernel cannot be asked."""
    rows: List[TcpRow] = []
    none = Endpoint(b"\x00" * 16, 0)
    for family in (socket.AF_INET, socket.AF_INET6):
        found = _exchange(family, _NLM_F_DUMP, 1 << TCP_LISTEN, _sockid(family, none, none))
        if found is None:
            return None
        rows.extend(found)
    return rows


def netlink_connection_rows(local: Endpoint, remote: Endpoint) -> Optional[List[TcpRow]]:
    """The socket whose own end is ``local`` and whose peer is ``remote``, looked up by that
    exact four-tuple (an empty list when there is none); None when the kernel cannot be asked."""
    family = socket.AF_INET if local.is_ipv4 and remote.is_ipv4 else socket.AF_INET6
    return _exchange(family, 0, 0xFFFFFFFF, _sockid(family, local, remote))

