"""Reads the XML that the agent sends (response documents, thin responses) into ElementTree
elements.

The agent never writes a document type declaration, so any is refused: expat is stopped as it
reports one, before it reads a declaration of the internal subset, and no entity is ever
expanded. Names are given as ElementTree gives them ("{uri}local" inside a namespace).

XML 1.0 allows more characters in names since its fifth edition than expat does (U+FFFD,
U+10000 and above among them), and the agent, which reads names so, may echo one from a command
document: a response document that expat refuses for one names that character as the cause.

Thread-safety: stateless functions; each parse uses a parser of its own.
"""

from __future__ import annotations

import re
import xml.etree.ElementTree as ElementTree
from typing import List, Optional
from xml.parsers import expat

_INVALID_TOKEN = expat.errors.codes[expat.errors.XML_ERROR_INVALID_TOKEN]
# Characters beyond ASCII that XML 1.0 allows in names since its fifth edition (expat judges names
# by the older rules, which leave out many of them): as a name's first character, and after it.
_NEWER_NAME_START = ("\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u02ff\u0370-\u037d\u037f-\u1fff"
                     "\u200c\u200d\u2070-\u218f\u2c00-\u2fef\u3001-\ud7ff\uf900-\ufdcf"
                     "\ufdf0-\ufffd\U00010000-\U000effff")
_NEWER_NAME_FIRST = re.compile(f"[{_NEWER_NAME_START}]")
_NEWER_NAME_LATER = re.compile(f"[{_NEWER_NAME_START}\u00b7\u0300-\u036f\u203f\u2040]")
_ASCII_NAME = re.compile(rb"[A-Za-z0-9_:.-]")


class XmlError(ValueError):
    """The data is not a document the kit reads; the message says why, as a predicate
    ("is not well-formed XML: ...", "has a document type declaration ...")."""


class _Refused(Exception):
    """Raised inside a handler: expat stops at once."""


def _universal(name: str) -> str:
    # expat gives "uri}local" for a name in a namespace; ElementTree writes "{uri}local".
    return "{" + name if "}" in name else name


def _character_at(data: bytes, index: int) -> Optional[str]:
    """The UTF-8 character that starts at byte ``index``, if one does."""
    for length in range(1, 5):
        try:
            return data[index:index + length].decode("utf-8")
        except UnicodeDecodeError:
            continue
    return None


def _newer_name_cause(data: bytes, index: int) -> str:
    """What to add to expat's reason when the token it refused at byte ``index`` is a character
    beyond ASCII inside markup that a name may hold by the newer rules; empty otherwise."""
    if not 0 < index < len(data) or data[index] < 0x80:
        return ""
    character = _character_at(data, index)
    opened = max(data.rfind(b"<", 0, index), data.rfind(b">", 0, index))
    if character is None or opened < 0 or data[opened:opened + 1] != b"<":
        return ""  # not in markup
    before = data[index - 1:index]
    first = before[0] < 0x80 and not _ASCII_NAME.fullmatch(before)
    if not (_NEWER_NAME_FIRST if first else _NEWER_NAME_LATER).fullmatch(character):
        return ""
    return (f": a name there holds U+{ord(character):04X}, which XML 1.0 allows in names since "
            f"its fifth edition but the kit's XML reader (expat) does not")


def _explained(error: expat.ExpatError, data: bytes, index: int) -> str:
    cause = _newer_name_cause(data, index) if error.code == _INVALID_TOKEN else ""
    return f"is not well-formed XML: {error}{cause}"


def parse_xml(data: bytes) -> ElementTree.Element:
    """The root element of the document ``data``.

    Raises:
        XmlError: it is not well-formed, or has a document type declaration.
    """
    builder = ElementTree.TreeBuilder()
    parser = expat.ParserCreate(namespace_separator="}")
    parser.buffer_text = True
    parser.ordered_attributes = True
    parser.SetParamEntityParsing(expat.XML_PARAM_ENTITY_PARSING_NEVER)

    def start(name: str, attributes: List[str]) -> None:
        builder.start(_universal(name), {_universal(attributes[i]): attributes[i + 1]
                                         for i in range(0, len(attributes), 2)})

    def refuse(*_: object) -> None:
        raise _Refused()

    parser.StartElementHandler = start
    parser.EndElementHandler = lambda name: builder.end(_universal(name))
    parser.CharacterDataHandler = builder.data
    parser.StartDoctypeDeclHandler = refuse
    parser.EntityDeclHandler = refuse  # only inside a declaration: never reached
    try:
        parser.Parse(data, True)
    except _Refused:
        raise XmlError(f"has a document type declaration (line {parser.CurrentLineNumber}), "
                       f"which the kit refuses: the agent writes none") from None
    except expat.ExpatError as error:
        raise XmlError(_explained(error, data, parser.ErrorByteIndex)) from None
    return builder.close()
