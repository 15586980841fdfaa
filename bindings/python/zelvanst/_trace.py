# SPDX-License-Identifier: Apache-2.0
"""The libraries' trace records, collected per call and per thread.

The IO library has one process-wide handler. This module installs its handler
once, when it is imported, and never swaps it: every library call runs on the
calling thread, so the handler appends each record to the list of the thread
that made the call. A record written while no call of this package is running
on that thread (another binding, a C caller) is printed to standard error
under ZVA_TRACE, as the IO library does without a handler.
"""
import atexit
import contextlib
import dataclasses
import os
import sys
import threading
import typing

from . import _layout
from ._library import io


@dataclasses.dataclass(frozen=True)
class TraceRecord:
    """One failing routine: its name, the code it returned, the reason text,
    its source file and line."""

    routine: str
    code: int
    reason: str
    file: str
    line: int


_calls = threading.local()  # .records: the current call's list, or None


def _text(value: typing.Optional[bytes]) -> str:
    return value.decode("utf-8", "replace") if value is not None else ""


def _on_record(context: typing.Optional[int], routine: typing.Optional[bytes], code: int,
               reason: typing.Optional[bytes], file: typing.Optional[bytes], line: int) -> None:
    record = TraceRecord(_text(routine), code, _text(reason), _text(file), line)
    records: typing.Optional[typing.List[TraceRecord]] = getattr(_calls, "records", None)
    if records is not None:
        records.append(record)
    elif os.environ.get("ZVA_TRACE"):
        sys.stderr.write(f"{record.routine}: {code} {record.reason} ({record.file}:{line})\n")


# Kept for the life of the process: the library holds its address.
_handler = _layout.TraceHandler(_on_record)
io.ZVA_Trace_SetHandler(_handler, None)


@atexit.register
def _uninstall() -> None:
    # Nothing may call back into an interpreter that is shutting down.
    io.ZVA_Trace_SetHandler(_layout.TraceHandler(0), None)  # the null handler


@contextlib.contextmanager
def capture() -> typing.Iterator[typing.List[TraceRecord]]:
    """Collects the records that this thread's library calls write while the
    block runs, and only those, into the list it yields."""
    records: typing.List[TraceRecord] = []
    outer = getattr(_calls, "records", None)
    _calls.records = records
    try:
        yield records
    finally:
        _calls.records = outer
