"""The C++ kit's C interface (tarvo/connect.h, in libtarvo-connect.so.1), called through ctypes
as a connector in any language that calls C would, against the real tarvo-agent.

The library is the one CMake built (TARVO_CONNECT_LIBRARY); without it these tests are skipped,
so the Python kit's own tests still run by hand, and a sanitizer build skips them saying why
(TARVO_CONNECT_LIBRARY_SKIP)."""

from __future__ import annotations

import ctypes
import os
from ctypes import POINTER, byref, c_char_p, c_double, c_int, c_long, c_longlong, c_size_t, c_void_p

import pytest

LONG_MS = 60000  # a reply that must come: only a hang could exceed it

OK, ERROR, NO_AGENT, TIMEOUT, CONNECTION_LOST, FAILURE, INVALID_ARGUMENT, NOT_FOUND = (
    0, 1, 2, 4, 5, 7, 8, 9)

LOG_FUNCTION = ctypes.CFUNCTYPE(None, c_void_p, c_char_p, c_int, c_char_p)


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    handle = c_void_p
    out = POINTER(c_void_p)
    signatures = {
        "tarvo_connect_version": (c_char_p, []),
        "tarvo_connect_status_name": (c_char_p, [c_int]),
        "tarvo_connect_last_error": (c_char_p, []),
        "tarvo_connect_open": (c_int, [c_char_p, c_long, out]),
        "tarvo_connect_close": (None, [handle]),
        "tarvo_connect_connection_free": (None, [handle]),
        "tarvo_connect_set_integration": (c_int, [handle, c_char_p]),
        "tarvo_connect_set_request_base": (c_int, [handle, c_char_p]),
        "tarvo_connect_port": (c_int, [handle]),
        "tarvo_connect_command_new": (c_int, [c_char_p, out]),
        "tarvo_connect_command_set": (c_int, [handle, c_char_p, c_char_p]),
        "tarvo_connect_command_set_int": (c_int, [handle, c_char_p, c_longlong]),
        "tarvo_connect_command_set_double": (c_int, [handle, c_char_p, c_double]),
        "tarvo_connect_command_set_bool": (c_int, [handle, c_char_p, c_int]),
        "tarvo_connect_command_free": (None, [handle]),
        "tarvo_connect_call": (c_int, [handle, handle, c_long, out]),
        "tarvo_connect_submit": (c_int, [handle, handle, out]),
        "tarvo_connect_wait": (c_int, [handle, handle, c_long, out]),
        "tarvo_connect_ticket_free": (None, [handle]),
        "tarvo_connect_result_root": (c_char_p, [handle]),
        "tarvo_connect_result_get": (c_char_p, [handle, c_char_p]),
        "tarvo_connect_result_attribute_count": (c_size_t, [handle]),
        "tarvo_connect_result_attribute": (c_int, [handle, c_size_t, POINTER(c_char_p),
                                                   POINTER(c_char_p)]),
        "tarvo_connect_result_is_failure": (c_int, [handle]),
        "tarvo_connect_result_reason": (c_char_p, [handle]),
        "tarvo_connect_result_get_int": (c_int, [handle, c_char_p, POINTER(c_longlong)]),
        "tarvo_connect_result_get_double": (c_int, [handle, c_char_p, POINTER(c_double)]),
        "tarvo_connect_result_get_bool": (c_int, [handle, c_char_p, POINTER(c_int)]),
        "tarvo_connect_result_free": (None, [handle]),
        "tarvo_connect_set_log_hook": (None, [LOG_FUNCTION, c_void_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = restype, argtypes
    return lib


@pytest.fixture(scope="module")
def lib() -> ctypes.CDLL:
    if os.environ.get("TARVO_CONNECT_LIBRARY_SKIP"):
        pytest.skip(os.environ["TARVO_CONNECT_LIBRARY_SKIP"])
    path = os.environ.get("TARVO_CONNECT_LIBRARY", "")
    if not path or not os.path.isfile(path):
        pytest.skip("TARVO_CONNECT_LIBRARY does not name a built libtarvo-connect.so.1")
    return _declare(ctypes.CDLL(path))


class Kit:
    """Thin helpers over the C calls, freeing every handle at the end of the test."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self.lib = lib
        self._frees = []

    def owned(self, free, handle: c_void_p) -> c_void_p:
        self._frees.append((free, handle))
        return handle

    def open(self, port_file_dir, requests_base) -> c_void_p:
        conn = c_void_p()
        status = self.lib.tarvo_connect_open(str(port_file_dir).encode(), LONG_MS, byref(conn))
        assert status == OK, self.last_error()
        self.owned(self.lib.tarvo_connect_connection_free, conn)
        assert self.lib.tarvo_connect_set_integration(conn, b"ctypes") == OK
        assert self.lib.tarvo_connect_set_request_base(conn, str(requests_base).encode()) == OK
        return conn

    def command(self, cname: str, **attributes) -> c_void_p:
        command = c_void_p()
        assert self.lib.tarvo_connect_command_new(cname.encode(), byref(command)) == OK
        self.owned(self.lib.tarvo_connect_command_free, command)
        for name, value in attributes.items():
            if isinstance(value, bool):
                status = self.lib.tarvo_connect_command_set_bool(command, name.encode(), value)
            elif isinstance(value, int):
                status = self.lib.tarvo_connect_command_set_int(command, name.encode(), value)
            elif isinstance(value, float):
                status = self.lib.tarvo_connect_command_set_double(command, name.encode(), value)
            else:
                status = self.lib.tarvo_connect_command_set(command, name.encode(), value.encode())
            assert status == OK, self.last_error()
        return command

    def call(self, conn, command, timeout_ms=LONG_MS):
        result = c_void_p()
        status = self.lib.tarvo_connect_call(conn, command, timeout_ms, byref(result))
        if result:
            self.owned(self.lib.tarvo_connect_result_free, result)
        return status, result

    def get(self, result, name: str):
        value = self.lib.tarvo_connect_result_get(result, name.encode())
        return None if value is None else value.decode()

    def last_error(self) -> str:
        return self.lib.tarvo_connect_last_error().decode()

    def free_all(self) -> None:
        for free, handle in reversed(self._frees):
            free(handle)


@pytest.fixture
def kit(lib):
    helpers = Kit(lib)
    yield helpers
    helpers.free_all()


def test_a_call_with_text_numbers_and_a_flag(kit, agent, requests_base):
    conn = kit.open(agent.port_file_dir, requests_base)
    assert kit.lib.tarvo_connect_port(conn) == int((agent.port_file_dir / "vutengine.port")
                                                   .read_text())
    status, result = kit.call(conn, kit.command("echo", colour="blue & <b>", n=-5, ratio=0.1,
                                                on=True))
    assert status == OK, kit.last_error()
    assert kit.lib.tarvo_connect_result_root(result) == b"response"
    assert (kit.get(result, "colour"), kit.get(result, "n"), kit.get(result, "ratio"),
            kit.get(result, "on"), kit.get(result, "cse")) == ("blue & <b>", "-5", "0.1", "true",
                                                              "ctypes")
    assert kit.get(result, "missing") is None
    whole, number, flag = c_longlong(), c_double(), c_int()
    assert kit.lib.tarvo_connect_result_get_int(result, b"n", byref(whole)) == OK
    assert kit.lib.tarvo_connect_result_get_double(result, b"ratio", byref(number)) == OK
    assert kit.lib.tarvo_connect_result_get_bool(result, b"on", byref(flag)) == OK
    assert (whole.value, number.value, flag.value) == (-5, 0.1, 1)
    assert kit.lib.tarvo_connect_result_get_int(result, b"colour", byref(whole)) == ERROR
    assert "no whole number" in kit.last_error()
    assert kit.lib.tarvo_connect_result_get_int(result, b"missing", byref(whole)) == NOT_FOUND
    # Every attribute by index, in name order.
    count = kit.lib.tarvo_connect_result_attribute_count(result)
    names = []
    for index in range(count + 1):
        name, value = c_char_p(), c_char_p()
        status = kit.lib.tarvo_connect_result_attribute(result, index, byref(name), byref(value))
        if index == count:
            assert status == NOT_FOUND
        else:
            names.append(name.value.decode())
    assert names == sorted(names) and "colour" in names and "result" in names


def test_failures_come_back_as_codes_with_a_message(kit, agent, requests_base, tmp_path):
    conn = kit.open(agent.port_file_dir, requests_base)
    status, result = kit.call(conn, kit.command("nosuchcommand"))
    assert status == FAILURE and result, kit.last_error()  # the document all the same
    assert kit.lib.tarvo_connect_result_is_failure(result) == 1
    assert kit.lib.tarvo_connect_result_reason(result)
    assert "the agent answered with a failure" in kit.last_error()

    status, result = kit.call(conn, kit.command("sleep", ms=2000), timeout_ms=50)
    assert (status, result.value) == (TIMEOUT, None)
    assert "no reply in time" in kit.last_error()
    assert kit.lib.tarvo_connect_status_name(TIMEOUT) == b"TARVO_CONNECT_TIMEOUT"

    # NULL where a handle is needed, a name that is no XML name, no agent: never a crash.
    out = c_void_p()
    assert kit.lib.tarvo_connect_call(None, None, 0, byref(out)) == INVALID_ARGUMENT
    assert kit.lib.tarvo_connect_command_set(kit.command("echo"), b"1bad", b"x") == ERROR
    assert "is not an XML name" in kit.last_error()
    empty = tmp_path / "no-agent"
    empty.mkdir(mode=0o700)
    assert kit.lib.tarvo_connect_open(str(empty).encode(), 1000, byref(out)) == NO_AGENT
    assert out.value is None

    kit.lib.tarvo_connect_close(conn)
    assert kit.call(conn, kit.command("ping"))[0] == CONNECTION_LOST


def test_several_in_flight_and_the_logging_hook(kit, agent, requests_base):
    events = []
    hook = LOG_FUNCTION(lambda context, event, ok, text: events.append((event.decode(), ok)))
    kit.lib.tarvo_connect_set_log_hook(hook, None)
    try:
        conn = kit.open(agent.port_file_dir, requests_base)
        tickets = []
        for cname, ms in (("sleep", 400), ("echo", 0)):
            ticket = c_void_p()
            status = kit.lib.tarvo_connect_submit(conn, kit.command(cname, ms=ms), byref(ticket))
            assert status == OK, kit.last_error()
            tickets.append(kit.owned(kit.lib.tarvo_connect_ticket_free, ticket))
        for ticket, cname in zip(reversed(tickets), ("echo", "sleep")):
            result = c_void_p()
            status = kit.lib.tarvo_connect_wait(conn, ticket, LONG_MS, byref(result))
            assert status == OK, kit.last_error()
            kit.owned(kit.lib.tarvo_connect_result_free, result)
            assert kit.get(result, "cname") == cname
    finally:
        kit.lib.tarvo_connect_set_log_hook(LOG_FUNCTION(), None)
    assert events[:2] == [("connect", 1), ("owner-check", 1)]
    assert sorted(events[2:]) == [("reply", 1), ("reply", 1), ("send", 1), ("send", 1)]
