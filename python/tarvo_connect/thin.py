"""The messages on the connection: framing, thin requests and thin responses.

Every message is 4 bytes of length (unsigned, big-endian) and that many bytes of UTF-8 text, at
most 1 MiB. A thin request names a command document by its directory and file name; a thin
response names the response document the same way. A launch request asks the main listener for
a secondary listener; its reply carries ``LaunchSeparateProcess="true"`` and a ``result``.

Thread-safety: stateless functions and immutable values.
"""

from __future__ import annotations

import struct
from typing import NamedTuple, Tuple

from .documents import escape_attribute
from .errors import ProtocolError
from .xml_reader import XmlError, parse_xml

MAX_MESSAGE_BYTES = 1024 * 1024
_LENGTH = struct.Struct(">I")
LENGTH_BYTES = _LENGTH.size


def frame(text: str) -> bytes:
    """The framed message for ``text``."""
    data = text.encode("utf-8")
    if len(data) > MAX_MESSAGE_BYTES:
        raise ProtocolError(f"a message of {len(data)} bytes is longer than the "
                            f"{MAX_MESSAGE_BYTES} bytes the agent reads")
    return _LENGTH.pack(len(data)) + data


def message_length(header: bytes) -> int:
    """The length in a message's 4-byte header.

    Raises:
        ProtocolError: it is longer than any message the agent sends.
    """
    (length,) = _LENGTH.unpack(header)
    if length > MAX_MESSAGE_BYTES:
        raise ProtocolError(f"the agent announced a message of {length} bytes, more than "
                            f"{MAX_MESSAGE_BYTES}")
    return length


def thin_request(dirname: str, filename: str) -> str:
    """``<?xml version="1.0"?><request filename="F" dirname="D"/>``"""
    return (f'<?xml version="1.0"?><request filename="{escape_attribute(filename)}" '
            f'dirname="{escape_attribute(dirname)}"/>')


def launch_request(port_file_dir: str, dirname: str, filename: str) -> str:
    """The request for a secondary listener that writes its port file into ``port_file_dir``;
    ``dirname``/``filename`` is the command document the main listener reads to choose its
    command registry while it has not chosen one."""
    return (f'<?xml version="1.0"?><request LaunchSeparateProcess="true" '
            f'portfilepath="{escape_attribute(port_file_dir)}" '
            f'dirname="{escape_attribute(dirname)}" filename="{escape_attribute(filename)}"/>')


class ThinResponse(NamedTuple):
    """A reply as read from the connection."""

    text: str  # the message as it came
    well_formed: bool  # it parsed as XML with a root element
    dirname: str = ""  # the directory of the document it names
    filename: str = ""  # that document's file name
    launch: bool = False  # a reply to a launch request
    result: str = ""  # launch reply: "success" or "failure"
    portfilepath: str = ""  # launch reply: the main listener's port-file directory
    content: str = ""  # the root element's text (launch reply: " Successful ")
    root: str = ""  # the root element's name
    attributes: Tuple[Tuple[str, str], ...] = ()  # all of its attributes, in document order


def parse_thin_response(data: bytes) -> ThinResponse:
    """Parses a reply; an empty or malformed one, or one with a document type declaration,
    gives ``well_formed=False``."""
    text = data.decode("utf-8", "replace")
    if not data:
        return ThinResponse(text, False)
    try:
        root = parse_xml(data)
    except XmlError:
        return ThinResponse(text, False)
    attributes = root.attrib
    return ThinResponse(
        text=text,
        well_formed=True,
        dirname=attributes.get("dirname", ""),
        filename=attributes.get("filename", ""),
        launch=attributes.get("LaunchSeparateProcess", "").lower() == "true",
        result=attributes.get("result", ""),
        portfilepath=attributes.get("portfilepath", ""),
        content=root.text or "",
        root=root.tag,
        attributes=tuple(attributes.items()),
    )
