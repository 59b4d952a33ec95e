"""Reads the XML that the agent sends (response documents, thin responses) into ElementTree
elements.

The agent never writes a document type declaration, so any is refused: expat is stopped as it
reports one, before it reads a declaration of the internal subset, and no entity is ever
expanded. Names are given as ElementTree gives them ("{uri}local" inside a namespace).

Newer XML allows more characters in names than expat does (U+FFFD, U+10000 and above among
them), and the agent echoes names from a command document as they came: a response document that
expat refuses for one is said to be refused for that reason.

Thread-safety: stateless functions; each parse uses a parser of its own.
"""

from __future__ import annotations

import re
import xml.etree.ElementTree as ElementTree
from typing import List, Optional
from xml.parsers import expat

_INVALID_TOKEN = expat.errors.codes[expat.errors.XML_ERROR_INVALID_TOKEN]
# The name characters of newer XML beyond ASCII; expat takes only some of them.
_NEWER_NAME_CHARACTER = re.compile(
    "[\u00b7\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u037d\u037f-\u1fff\u200c\u200d\u203f\u2040"
    "\u2070-\u218f\u2c00-\u2fef\u3001-\ud7ff\uf900-\ufdcf\ufdf0-\ufffd\U00010000-\U000effff]")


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


def _explained(error: expat.ExpatError, data: bytes, index: int) -> str:
    text = f"is not well-formed XML: {error}"
    if error.code != _INVALID_TOKEN or index < 0:
        return text
    character = _character_at(data, index)
    if character and _NEWER_NAME_CHARACTER.fullmatch(character):
        text += (f" (U+{ord(character):04X} in a name: newer XML allows it there, this reader "
                 f"does not; the agent echoes names from the command document as they came)")
    return text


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
