"""Command documents as written, and response documents as read."""

from __future__ import annotations

import os
import stat
import xml.etree.ElementTree as ElementTree

import pytest

from tarvo_connect import (Command, Element, ProtocolError, TarvoError, read_result,
                           write_command_document)
from tarvo_connect.documents import command_document_text


def parsed(command: Element) -> ElementTree.Element:
    return ElementTree.fromstring(command_document_text(command).encode("utf-8"))


@pytest.mark.parametrize("value", [
    'a & b < c > d "quoted" \'single\'',
    "tab\there, line\nbreak, return\rhere,  two  blanks ",
    "&amp; is not unescaped twice",
    "non-ASCII: é ü 漢字 \U0001F600",
    "]]> and <![CDATA[",
    "",
])
def test_attribute_values_come_back_as_they_were(value):
    root = parsed(Command("echo", text=value))
    assert root.get("text") == value


@pytest.mark.parametrize("value", ["a & b < c > d", "line\nbreak\ttab", "x\ry", "漢字"])
def test_child_text_comes_back_as_it_was(value):
    command = Command("login")
    command.add_child("ruv_transient_info", {"tenant": "t&1"}, text=value)
    child = parsed(command).find("ruv_transient_info")
    assert child is not None and child.text == value and child.get("tenant") == "t&1"


def test_attributes_keep_their_order_and_cname_comes_first():
    command = Command("echo", zeta="1", alpha="2")
    command.set("x-name.v2", "3").set("alpha", "replaced")
    assert list(parsed(command).attrib.items()) == [
        ("cname", "echo"), ("zeta", "1"), ("alpha", "replaced"), ("x-name.v2", "3")]


def test_values_of_other_types():
    root = parsed(Command("echo", synchronous=False, keep=True, ms=250, ratio=0.5))
    assert (root.get("synchronous"), root.get("keep"), root.get("ms"), root.get("ratio")) == \
        ("false", "true", "250", "0.5")
    with pytest.raises(TypeError):
        Command("echo", colour=["blue"])  # type: ignore[arg-type]


def test_nested_children():
    inner = Element("item", [("n", "1")], "one")
    outer = Element("list", children=[inner])
    command = Command("store")
    command.add_child(outer)
    command.add_child("empty")
    root = parsed(command)
    assert root.find("list/item").text == "one"
    assert root.find("empty") is not None
    with pytest.raises(ValueError):
        command.add_child(Element("x"), text="both")


@pytest.mark.parametrize("name", ["", "1st", "-x", ".x", "a b", "a=b", 'a"', "a<b", "é", "a:b"])
def test_unusable_attribute_names_are_refused(name):
    with pytest.raises(ValueError, match="not a usable attribute name"):
        Command("echo").set(name, "v")


@pytest.mark.parametrize("value", ["\x00", "bell\x07", "\x1b[0m", "\ufffe", "\ud800"])
def test_characters_xml_cannot_carry_are_refused(value):
    with pytest.raises(ValueError, match="cannot be written in an XML document"):
        Command("echo", text=value)
    with pytest.raises(ValueError):
        Command("echo").add_child("c", text=value)


def test_a_command_needs_a_name():
    with pytest.raises(ValueError):
        Command("")


def test_with_default_adds_after_cname_and_keeps_an_own_value():
    command = Command("echo", colour="blue")
    command.add_child("c")
    with_cse = command.with_default("cse", "kit")
    assert list(with_cse.attributes) == ["cname", "cse", "colour"]
    assert len(with_cse.children) == 1
    assert "cse" not in command.attributes  # the caller's command is not changed
    own = Command("echo", cse="mine")
    assert own.with_default("cse", "kit").get("cse") == "mine"


def test_write_command_document(tmp_path):
    path = tmp_path / "Request.xml"
    write_command_document(path, Command("echo", colour="blue"))
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    text = path.read_bytes()
    assert text.startswith(b'<?xml version="1.0" encoding="UTF-8"?>')
    assert ElementTree.fromstring(text).get("colour") == "blue"


def test_write_command_document_refuses_a_symbolic_link(tmp_path):
    target = tmp_path / "elsewhere.txt"
    target.write_text("keep me")
    link = tmp_path / "Request.xml"
    link.symlink_to(target)
    with pytest.raises(TarvoError, match="cannot write the command document"):
        write_command_document(link, Command("echo"))
    assert target.read_text() == "keep me"


def test_read_failure_document(tmp_path):
    path = tmp_path / "Response.xml"
    path.write_text('<?xml version="1.0" encoding="UTF-8"?><response result="failure" cname="" '
                    'cse="c" errorcode="RUV0391010657"><info><reason>Invalid request format.'
                    '</reason></info></response>')
    result = read_result(str(path))
    assert result.root == "response" and result.is_failure
    assert result.reason == "Invalid request format." and result.error_code == "RUV0391010657"
    assert result.dir == str(tmp_path) and result.path == str(path)


def test_read_success_document(tmp_path):
    path = tmp_path / "Accepted.xml"
    path.write_text('<response result="success" cname="longtask" stage="accepted" '
                    'final="Final.xml"/>')
    result = read_result(str(path))
    assert not result.is_failure and result.error_code == "" and result.reason == ""
    assert result.get("stage") == "accepted" and result.final_name == "Final.xml"
    assert result.get("missing", "x") == "x"


@pytest.mark.parametrize("content", [b"", b"<response", b"not xml", b"<a></b>"])
def test_unreadable_response_documents(tmp_path, content):
    path = tmp_path / "Response.xml"
    path.write_bytes(content)
    with pytest.raises(ProtocolError, match="not well-formed"):
        read_result(str(path))
    with pytest.raises(ProtocolError, match="cannot read"):
        read_result(str(tmp_path / "missing.xml"))


@pytest.mark.parametrize("kind, says", [
    ("FIFO", r"not a regular file \(a FIFO\)"),  # read without blocking
    ("symbolic link", "it is a symbolic link"),  # never followed
    ("directory", r"not a regular file \(a directory\)"),
    ("bigger than the limit", "bigger than"),
])
def test_a_response_document_that_is_no_small_regular_file_is_refused(tmp_path, make_fifo, kind,
                                                                       says):
    path = tmp_path / "Response.xml"
    if kind == "FIFO":
        make_fifo(path)
    elif kind == "symbolic link":
        (tmp_path / "elsewhere.xml").write_text('<response result="success"/>')
        path.symlink_to(tmp_path / "elsewhere.xml")
    elif kind == "directory":
        path.mkdir()
    else:
        with open(path, "wb") as stream:  # sparse: nothing is written
            stream.truncate(16 * 1024 * 1024 + 1)
    with pytest.raises(ProtocolError, match=f"response document {path}.*{says}"):
        read_result(str(path))


ENTITY = b'<!DOCTYPE response [<!ENTITY e "expanded">]><response result="success" a="&e;"/>'
BOMB = (b'<?xml version="1.0"?><!DOCTYPE response [<!ENTITY l0 "' + b"x" * 64 + b'">'
        + b"".join(b'<!ENTITY l%d "%s">' % (i, b"&l%d;" % (i - 1) * 10) for i in range(1, 9))
        + b']><response result="success">&l8;</response>')


@pytest.mark.parametrize("document", [
    ENTITY,
    BOMB,
    b'<!DOCTYPE response SYSTEM "file:///etc/passwd"><response result="success"/>',
    b'<?xml version="1.0"?>\n<!-- a comment first -->\n<!DOCTYPE response><response/>',
], ids=["internal entity", "entity bomb", "external subset", "after a comment"])
def test_a_document_type_declaration_is_refused(tmp_path, document):
    path = tmp_path / "Response.xml"
    path.write_bytes(document)
    with pytest.raises(ProtocolError, match="has a document type declaration"):
        read_result(str(path))


@pytest.mark.parametrize("document, cause", [
    ('<response result="success" x\ufffdy="1"/>', "U+FFFD"),
    ('<response result="success"><\U00010000 a="1"/></response>', "U+10000"),
    ('<response result="success" \u0237="1"/>', "U+0237"),  # a letter Unicode added later
    ('<response result="success">\x01</response>', None),  # not a name: nothing to explain
    ('<response result="success" \u0300a="1"/>', None),  # may follow, never start, a name
])
def test_names_that_only_newer_xml_allows_are_explained(tmp_path, document, cause):
    path = tmp_path / "Response.xml"
    path.write_bytes(document.encode("utf-8"))
    with pytest.raises(ProtocolError, match="not well-formed") as caught:
        read_result(str(path))
    if cause is None:
        assert "fifth edition" not in str(caught.value)
    else:
        assert str(caught.value).endswith(
            f": a name there holds {cause}, which XML 1.0 allows in names since its fifth "
            f"edition but the kit's XML reader (expat) does not")
