"""The kit's logger, ``logging.getLogger("tarvo_connect")``.

It writes debug lines only (connect, owner check, send, reply, time-out, reconnect), so nothing
shows unless an application asks for that level. A line names the command (``cname``), paths,
ports and process ids, never an attribute value or the text of a document, so no secret of a
command reaches a log.

Thread-safety: the logging module's.
"""

from __future__ import annotations

import logging

LOGGER_NAME = "tarvo_connect"

logger = logging.getLogger(LOGGER_NAME)
logger.addHandler(logging.NullHandler())
