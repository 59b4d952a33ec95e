"""Command documents (written by the connector) and response documents (read back).

A command document is one XML element, ``command`` by convention, whose attributes carry the
request (``cname`` first) and which may hold child elements. ``Command`` builds one and
``write_command_document`` writes it; every value is escaped, so any text can be sent. A
response document comes back as a ``Result``: its root's name and attributes, and the reason of
a failure.

Thread-safety: ``Element`` and ``Command`` are plain values (not to be changed from two threads
at once); ``Result`` is not changed after it is made; the functions are stateless.
"""

from __future__ import annotations

import os
import re
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from typing import Callable, Dict, Iterable, List, Mapping, Optional, Tuple, Union

from .errors import ProtocolError, TarvoError
from .files import read_small_file
from .xml_reader import XmlError, parse_xml

COMMAND_FILE = "Request.xml"
RESPONSE_FILE = "Response.xml"

AttributeValue = Union[str, int, float, bool]
Attributes = Union[Mapping[str, AttributeValue], Iterable[Tuple[str, AttributeValue]]]

_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.-]*")
# Characters that XML 1.0 cannot carry at all, not even escaped.
_NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")
_ATTRIBUTE_ESCAPES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;",
                      "\t": "&#9;", "\n": "&#10;", "\r": "&#13;"}
_TEXT_ESCAPES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", "\r": "&#13;"}
_ATTRIBUTE_SPECIALS = re.compile('[&<>"\t\n\r]')
_TEXT_SPECIALS = re.compile("[&<>\r]")
# Response documents are small; a bigger file is not one.
_MAX_DOCUMENT_BYTES = 16 * 1024 * 1024


def _check_name(name: str, what: str) -> str:
    if not isinstance(name, str) or not _NAME.fullmatch(name):
        raise ValueError(f"{name!r} is not a usable {what} name (letters, digits, '_', '-' and "
                         f"'.', not starting with a digit, '-' or '.')")
    return name


def _as_text(value: AttributeValue, what: str) -> str:
    if isinstance(value, bool):
        text = "true" if value else "false"
    elif isinstance(value, (str, int, float)):
        text = str(value)
    else:
        raise TypeError(f"{what}: a value is a str, int, float or bool, not "
                        f"{type(value).__name__}")
    bad = _NOT_XML.search(text)
    if bad:
        raise ValueError(f"{what}: the character U+{ord(bad.group()):04X} cannot be written in "
                         f"an XML document")
    return text


def escape_attribute(text: str) -> str:
    """Escapes a text for an attribute value in double quotes. Tabs and line breaks are written
    as character references, so they come back as they were."""
    return _ATTRIBUTE_SPECIALS.sub(lambda m: _ATTRIBUTE_ESCAPES[m.group()], text)


def escape_text(text: str) -> str:
    """Escapes a text for element content."""
    return _TEXT_SPECIALS.sub(lambda m: _TEXT_ESCAPES[m.group()], text)


class Element:
    """An XML element: a name, attributes in the order they were set, text, child elements."""

    def __init__(self, name: str, attributes: Optional[Attributes] = None, text: str = "",
                 children: Iterable["Element"] = ()) -> None:
        self.name = _check_name(name, "element")
        self.attributes: Dict[str, str] = {}
        self.text = _as_text(text, f"the text of <{name}>")
        self.children: List[Element] = []
        if attributes is not None:
            pairs = attributes.items() if isinstance(attributes, Mapping) else attributes
            for key, value in pairs:
                self.set(key, value)
        for child in children:
            self.add_child(child)

    def set(self, name: str, value: AttributeValue) -> "Element":
        """Sets an attribute (a new one goes last; an existing one keeps its place). Booleans are
        written "true" and "false". Returns the element, so calls can be chained."""
        _check_name(name, "attribute")
        self.attributes[name] = _as_text(value, f"attribute {name}")
        return self

    def get(self, name: str, default: Optional[str] = None) -> Optional[str]:
        return self.attributes.get(name, default)

    def add_child(self, child: Union["Element", str], attributes: Optional[Attributes] = None,
                  text: str = "") -> "Element":
        """Appends a child element, given whole or by its name, attributes and text. Returns the
        child."""
        if isinstance(child, Element):
            if attributes is not None or text:
                raise ValueError("give a child either as an Element or by name, not both")
            element = child
        else:
            element = Element(child, attributes, text)
        self.children.append(element)
        return element

    def to_xml(self) -> str:
        """The element as XML text (no declaration)."""
        parts: List[str] = []
        self._write(parts)
        return "".join(parts)

    def _write(self, parts: List[str]) -> None:
        parts.append("<" + self.name)
        for name, value in self.attributes.items():
            parts.append(f' {name}="{escape_attribute(value)}"')
        if not self.text and not self.children:
            parts.append("/>")
            return
        parts.append(">" + escape_text(self.text))
        for child in self.children:
            child._write(parts)
        parts.append(f"</{self.name}>")

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.to_xml()!r})"


class Command(Element):
    """A command document's root: ``<command cname="..." .../>``.

    ``Command("echo", colour="blue", synchronous=False)``; names that are not Python identifiers
    go through ``set``: ``Command("echo").set("x-colour", "blue")``.
    """

    def __init__(self, cname: str, **attributes: AttributeValue) -> None:
        if not isinstance(cname, str) or not cname:
            raise ValueError("a command needs a non-empty cname")
        super().__init__("command")
        self.set("cname", cname)
        for name, value in attributes.items():
            self.set(name, value)

    @property
    def cname(self) -> str:
        return self.attributes["cname"]

    @property
    def is_asynchronous(self) -> bool:
        """Whether it asks to run in two parts (``synchronous="false"``)."""
        return self.attributes.get("synchronous", "").lower() == "false"

    def with_default(self, name: str, value: AttributeValue) -> "Command":
        """A copy with the attribute set right after cname, unless this command has it."""
        if name in self.attributes:
            return self
        copy = Command(self.cname)
        copy.set(name, value)
        for key, existing in self.attributes.items():
            copy.attributes.setdefault(key, existing)
        copy.text = self.text
        copy.children = list(self.children)
        return copy


def command_document_text(command: Element) -> str:
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + command.to_xml() + "\n"


def write_command_document(path: Union[str, "os.PathLike[str]"], command: Element) -> None:
    """Writes ``command`` as a UTF-8 XML document at ``path`` (mode 0600; a symbolic link at
    ``path`` is refused, not followed).

    Raises:
        TarvoError: the file cannot be written.
    """
    data = command_document_text(command).encode("utf-8")
    flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        descriptor = os.open(path, flags, 0o600)
        with os.fdopen(descriptor, "wb") as stream:
            stream.write(data)
    except OSError as error:
        raise TarvoError(f"cannot write the command document {os.fspath(path)}: "
                         f"{error.strerror}") from error


@dataclass
class Result:
    """A response document: its root element's name and attributes, where it lies, and for a
    failure document the reason (``info/reason``) and the code (``errorcode``)."""

    root: str
    attributes: Dict[str, str]
    path: str
    dir: str
    reason: str = ""
    text: str = field(default="", repr=False)  # the document as read
    reply: str = field(default="", repr=False)  # the thin response that named it
    element: Optional[ElementTree.Element] = field(default=None, repr=False, compare=False)
    # A failure that came without a document (the agent's empty reply).
    failed_without_document: bool = field(default=False, repr=False)
    # Removes the request directory that the connection made, once the final document is read.
    _dispose: Optional[Callable[[], None]] = field(default=None, repr=False, compare=False)

    def get(self, name: str, default: Optional[str] = None) -> Optional[str]:
        """An attribute of the root element."""
        return self.attributes.get(name, default)

    @property
    def is_failure(self) -> bool:
        """Whether the document says ``result="failure"`` (or the agent answered with an empty
        reply)."""
        return self.failed_without_document or self.attributes.get("result") == "failure"

    @property
    def error_code(self) -> str:
        """The ``errorcode`` attribute, empty when there is none."""
        return self.attributes.get("errorcode", "")

    @property
    def final_name(self) -> str:
        """The file name of the final document of an asynchronous command (its ``final``
        attribute, else "Response.xml")."""
        return self.attributes.get("final") or RESPONSE_FILE


def result_of_xml(data: bytes, path: str = "", dir: str = "") -> Result:
    """Parses a response document given as bytes.

    Raises:
        ProtocolError: it is not well-formed XML, or has a document type declaration.
    """
    try:
        element = parse_xml(data)
    except XmlError as error:
        raise ProtocolError(f"{path or 'the document'} {error}") from error
    reason = element.findtext("info/reason") or ""
    return Result(root=element.tag, attributes=dict(element.attrib), path=path, dir=dir,
                  reason=reason, text=data.decode("utf-8", "replace"), element=element)


def read_result(path: str) -> Result:
    """Reads the response document at ``path``: a regular file (a FIFO, a device or a symbolic
    link there is refused at once) of at most 16 MiB.

    Raises:
        ProtocolError: it cannot be read, is not a regular file, is too big, or is not a
            well-formed XML document without a document type declaration.
    """
    try:
        data = read_small_file(path, _MAX_DOCUMENT_BYTES)
    except OSError as error:
        raise ProtocolError(f"cannot read the response document {path}: {error.strerror}") \
            from error
    return result_of_xml(data, path, os.path.dirname(path))
