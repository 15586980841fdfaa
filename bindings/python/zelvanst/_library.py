# SPDX-License-Identifier: Apache-2.0
"""Finds and loads the shared libraries and declares the functions used.

The folder holding the libraries is, in this order: the environment variable
ZELVANST_LIBRARY_PATH (a folder, or the path of the ST library itself); the
folder recorded when the package was installed with the libraries; otherwise
the system's loader searches its usual places.
"""
import ctypes
import os
import sys
import typing

from . import _layout

ENVIRONMENT_VARIABLE = "ZELVANST_LIBRARY_PATH"


def _file_names() -> typing.Tuple[str, str]:
    if sys.platform == "win32":
        return "ZelvanIO_v20.dll", "ZelvanST_v20.dll"
    if sys.platform == "darwin":
        return "libZelvanIO_v20.dylib", "libZelvanST_v20.dylib"
    return "libZelvanIO_v20.so", "libZelvanST_v20.so"


IO_FILE, ST_FILE = _file_names()


def _installed_folder() -> typing.Optional[str]:
    try:
        from . import _install_location  # type: ignore[attr-defined]
    except ImportError:  # a source tree: nothing was recorded
        return None
    recorded: str = _install_location.LIBRARY_DIR
    return os.path.normpath(os.path.join(os.path.dirname(__file__), recorded))


def _folder() -> typing.Optional[str]:
    """The folder to load from, or None for the system loader's search."""
    configured = os.environ.get(ENVIRONMENT_VARIABLE)
    if configured:
        configured = os.path.abspath(configured)  # the process may change folder
        folder = os.path.dirname(configured) if os.path.isfile(configured) else configured
        if not os.path.isfile(os.path.join(folder, ST_FILE)):
            raise ImportError(f"zelvanst: {ENVIRONMENT_VARIABLE}={configured} "
                              f"holds no {ST_FILE}")
        return folder
    installed = _installed_folder()
    if installed is not None and os.path.isfile(os.path.join(installed, ST_FILE)):
        return installed
    return None


def _load() -> typing.Tuple[ctypes.CDLL, ctypes.CDLL]:
    folder = _folder()
    if sys.platform == "win32":
        if folder is not None:
            os.add_dll_directory(folder)
    # The ST library first: it brings the IO library it was linked with, and
    # loading that file again by name gives the same copy, whose heap counter
    # and trace handler the ST library uses.
    paths = [os.path.join(folder, name) if folder else name for name in (ST_FILE, IO_FILE)]
    try:
        st, io = (ctypes.CDLL(path) for path in paths)
    except OSError as error:
        where = folder or "the system loader's search path"
        raise ImportError(f"zelvanst: cannot load the ZelvanST libraries from {where} "
                          f"(set {ENVIRONMENT_VARIABLE} to their folder): {error}") from error
    return io, st


def _declare(library: ctypes.CDLL, name: str, restype: typing.Any, *argtypes: typing.Any) -> None:
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = argtypes


io, st = _load()

_BIN_P = ctypes.POINTER(_layout.Bin)
_URLS_P = ctypes.POINTER(_layout.TokenDistURLSet)
_TOKENS_P = ctypes.POINTER(_layout.SignTokenSet)
_i32 = ctypes.c_int32

_declare(io, "ZVA_BIN_Reset", None, _BIN_P)
_declare(io, "ZVA_Trace_SetHandler", None, _layout.TraceHandler, ctypes.c_void_p)
_declare(io, "ZVA_IO_LiveBlocks", ctypes.c_size_t)

_declare(st, "ZVA_ST_TokenDistURLSet_Add", _i32, ctypes.POINTER(_URLS_P),
         ctypes.POINTER(_layout.TokenDistURL))
_declare(st, "ZVA_ST_TokenDistURLSet_Free", None, _URLS_P)
_declare(st, "ZVA_ST_SignTokenSet_Add", _i32, ctypes.POINTER(_TOKENS_P),
         ctypes.POINTER(_layout.SignToken))
_declare(st, "ZVA_ST_SignTokenSet_Free", None, _TOKENS_P)
_declare(st, "ZVA_ST_EncodeTokenDistURL_ToBeSigned", _i32, _BIN_P, _URLS_P)
_declare(st, "ZVA_ST_EncodeTokenDistURL_SignValue", _i32, _BIN_P, _i32, _BIN_P, _BIN_P, _BIN_P)
_declare(st, "ZVA_ST_DecodeTokenDistURL_SignValue", _i32, ctypes.POINTER(_URLS_P),
         ctypes.POINTER(_i32), _BIN_P, _BIN_P)
_declare(st, "ZVA_ST_EncodeSignToken_ToBeSigned", _i32, _BIN_P, _TOKENS_P)
_declare(st, "ZVA_ST_EncodeSignToken_SignValue", _i32, _BIN_P, _i32, _BIN_P, _BIN_P, _BIN_P)
_declare(st, "ZVA_ST_VerifySignToken_SignValue", _i32, _TOKENS_P, _BIN_P, _BIN_P)
_declare(st, "ZVA_ST_GetErrorReason", ctypes.c_char_p, _i32)
_declare(st, "ZVA_ST_GetVersion", ctypes.c_char_p)
