# SPDX-License-Identifier: MIT
"""Passwords to digit texts and back, over libpwcode.

    key = pwcode.Key("Exampl3")             # or pwcode.Key.load(), Key.load(path)
    digits = key.encode(b"correct horse")   # str of digits
    password = key.decode(digits)           # bytes

A str password is taken as its UTF-8 bytes; a character that Python's
surrogateescape stands in for (U+DC80..U+DCFF, as os.environ, sys.argv
and os.fsdecode give an undecodable byte) is taken as that byte again,
as os.fsencode would, so that a value reaches the same digit text as the
pwcode command given the same argument. Any other lone surrogate has no
UTF-8 form and is refused. Refusals raise subclasses of
pwcode.Error: KeyTextError, KeyFileError, PasswordError, FormatError (with
.position, a 1-based byte offset or group number, or the digit count),
WrongKeyError.
No refusal's message holds the value refused. This is obfuscation against casual reading, not protection.
"""

import ctypes
import errno
import os
import sys
import typing

from . import _location
from ._build import (
    E_BUFFER,
    E_CHARACTER,
    E_FILE,
    E_GROUP,
    E_KEY,
    E_LENGTH,
    E_MEMORY,
    E_NOT_PRIVATE,
    E_SEALED,
    E_TOO_LONG,
    E_WRONG_KEY,
    E_ZERO_BYTE,
    KEY_LENGTH,
    MAX_DIGITS_LENGTH,
    MAX_PASSWORD_LENGTH,
    OK,
    VERSION as _VERSION,
)

__all__ = [
    "Key",
    "Error",
    "KeyTextError",
    "KeyFileError",
    "PasswordError",
    "FormatError",
    "WrongKeyError",
    "OutOfMemoryError",
    "version",
    "OK",
    "E_KEY",
    "E_BUFFER",
    "E_ZERO_BYTE",
    "E_TOO_LONG",
    "E_CHARACTER",
    "E_LENGTH",
    "E_GROUP",
    "E_WRONG_KEY",
    "E_MEMORY",
    "E_FILE",
    "E_NOT_PRIVATE",
    "E_SEALED",
    "MAX_PASSWORD_LENGTH",
    "MAX_DIGITS_LENGTH",
    "KEY_LENGTH",
]

# The module's version, the project's: the same as version() for the
# library this module was built with.
__version__ = _VERSION

# What a password or a digit text may be given as.
_Text = typing.Union[str, bytes, bytearray, memoryview]
_Path = typing.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Error(Exception):
    """A refusal of libpwcode; .status is its status code."""

    def __init__(self, status: int, message: typing.Optional[str] = None) -> None:
        super().__init__(message or _strerror(status))
        self.status = status


class KeyTextError(Error, ValueError):
    """The key text is not 7 characters from 0x01 to 0x7F."""


class KeyFileError(Error):
    """The key file cannot be read (.errno says why), others may read or
    write it, or it is sealed and cannot be unsealed here (.errno is None)."""

    def __init__(self, status: int, errno: typing.Optional[int] = None) -> None:
        super().__init__(status, f"{_strerror(status)[:-1]}: {os.strerror(errno)}" if errno else None)
        self.errno = errno


class PasswordError(Error, ValueError):
    """The password holds a zero byte or is longer than 1 MiB."""


class FormatError(Error, ValueError):
    """The digit text is malformed; .position says where (None if nowhere)."""

    def __init__(self, status: int, position: typing.Optional[int] = None,
                 message: typing.Optional[str] = None) -> None:
        super().__init__(status, message)
        self.position = position


class WrongKeyError(Error, ValueError):
    """The digit text does not decode under this key: another key, or damaged."""


class OutOfMemoryError(Error, MemoryError):
    """No memory for the key."""


def _library_name() -> str:
    # PWCODE_LIBRARY names the library to load. Else the place the build or
    # `cmake --install` wrote beside this module: relative to this file's
    # real place, so that an installed tree loads the library installed with
    # it wherever the prefix was moved (reached through a symbolic link, the
    # directories around the link are anybody's, and a library planted there
    # would run). Else the loader finds the library by its soname, as for
    # any program linked with it: the module installed with pip, or into /usr.
    named = os.environ.get("PWCODE_LIBRARY")
    if named:
        return named
    if _location.LIBRARY is not None:
        here = os.path.dirname(os.path.realpath(__file__))
        return os.path.normpath(os.path.join(here, _location.LIBRARY))
    if sys.platform == "win32":
        return "libpwcode.dll"
    if sys.platform == "darwin":
        return "libpwcode.1.dylib"
    return "libpwcode.so.1"


def _load() -> ctypes.CDLL:
    name = _library_name()
    try:
        lib = ctypes.CDLL(name, use_errno=True)
    except OSError as e:
        raise ImportError(f"pwcode: cannot load the library {name} ({e}): install it (libpwcode1, or pwcode's "
                          "cmake --install), or set PWCODE_LIBRARY to the library's file", name=__name__) from None
    size_p = ctypes.POINTER(ctypes.c_size_t)
    lib.pwcode_key_new.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_void_p)]
    lib.pwcode_key_new.restype = ctypes.c_int
    lib.pwcode_key_load.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.pwcode_key_load.restype = ctypes.c_int
    lib.pwcode_key_count.argtypes = [ctypes.c_void_p]
    lib.pwcode_key_count.restype = ctypes.c_size_t
    lib.pwcode_key_free.argtypes = [ctypes.c_void_p]
    lib.pwcode_key_free.restype = None
    lib.pwcode_encoded_length.argtypes = [ctypes.c_size_t]
    lib.pwcode_encoded_length.restype = ctypes.c_size_t
    lib.pwcode_decoded_length_max.argtypes = [ctypes.c_size_t]
    lib.pwcode_decoded_length_max.restype = ctypes.c_size_t
    lib.pwcode_encode.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                  ctypes.c_size_t, size_p]
    lib.pwcode_encode.restype = ctypes.c_int
    lib.pwcode_decode.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                  ctypes.c_size_t, size_p, size_p]
    lib.pwcode_decode.restype = ctypes.c_int
    lib.pwcode_strerror.argtypes = [ctypes.c_int]
    lib.pwcode_strerror.restype = ctypes.c_char_p
    lib.pwcode_version.argtypes = []
    lib.pwcode_version.restype = ctypes.c_char_p
    return lib


_lib = _load()


def _strerror(status: int) -> str:
    return typing.cast(bytes, _lib.pwcode_strerror(status)).decode("ascii")


def version() -> str:
    """The library's version, such as "1.3.0"."""
    return typing.cast(bytes, _lib.pwcode_version()).decode("ascii")


def _raise(status: int, position: typing.Optional[int] = None) -> typing.NoReturn:
    if status == E_KEY:
        raise KeyTextError(status)
    if status in (E_FILE, E_NOT_PRIVATE, E_SEALED):
        raise KeyFileError(status, ctypes.get_errno() if status == E_FILE else None)
    if status == E_ZERO_BYTE:
        raise PasswordError(status)
    if status in (E_CHARACTER, E_LENGTH, E_GROUP):
        raise FormatError(status, position)
    if status == E_WRONG_KEY:
        raise WrongKeyError(status)
    if status == E_MEMORY:
        raise OutOfMemoryError(status)
    raise Error(status)


def _bytes_of(value: _Text, what: str, limit: int, refusal: typing.Callable[[int, str], Error]) -> bytes:
    """The bytes of value, refused with refusal(status, message) when longer
    than limit bytes or when a str has no UTF-8 form. The length is checked
    before anything is copied; the refusal is raised outside the handler,
    since a UnicodeEncodeError carries the whole value."""
    if isinstance(value, str):
        # A character takes at least one byte.
        if len(value) > limit:
            raise refusal(E_TOO_LONG, f"{what} is longer than {limit} bytes")
        try:
            data = value.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError as e:
            data, bad = None, e.start + 1
        if data is None:
            raise refusal(E_CHARACTER, f"{what} has a character with no UTF-8 form at position {bad}")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        size = value.nbytes if isinstance(value, memoryview) else len(value)
        if size > limit:
            raise refusal(E_TOO_LONG, f"{what} is longer than {limit} bytes")
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if len(data) > limit:
        raise refusal(E_TOO_LONG, f"{what} is longer than {limit} bytes")
    return data


def _wipe(buffer: "ctypes.Array[ctypes.c_char]") -> None:
    ctypes.memset(buffer, 0, ctypes.sizeof(buffer))


class Key:
    """A key text of 7 characters from 0x01 to 0x7F, or a ring of them from a
    key file, ready for use; one Key may serve many threads. Its tables are
    wiped when it is closed or goes."""

    _key: typing.Optional[ctypes.c_void_p]

    def __init__(self, key_text: _Text) -> None:
        self._key = None
        text = _bytes_of(key_text, "the key text", KEY_LENGTH, lambda _, message: KeyTextError(E_KEY, message))
        handle = ctypes.c_void_p()
        status = _lib.pwcode_key_new(text, len(text), ctypes.byref(handle))
        if status != OK:
            _raise(status)
        self._key = handle

    @classmethod
    def load(cls, path: typing.Optional[_Path] = None) -> "Key":
        """The key setting, by the pwcode command's rules. With path None,
        the installation's: PWCODE_KEY, else the file PWCODE_KEY_FILE names,
        else the key file beside the library (PREFIX/etc/pwcode/key, or
        /etc/pwcode/key for /usr). Else the key file at path (str, bytes or
        os.PathLike). A key file holds one key text or a ring of them, one
        per line: the first encodes, each is tried in order to decode. A key
        file others may read or write, or one that cannot be read, raises
        KeyFileError; one that holds no key texts, KeyTextError."""
        name = None
        if path is not None:
            name = os.fsencode(path)
            if b"\0" in name:
                raise KeyFileError(E_FILE, errno.ENOENT)
        key = cls.__new__(cls)
        key._key = None
        handle = ctypes.c_void_p()
        status = _lib.pwcode_key_load(name, ctypes.byref(handle))
        if status != OK:
            _raise(status)
        key._key = handle
        return key

    @classmethod
    def from_file(cls, path: _Path) -> "Key":
        """Key.load(path): the key file at path; path may not be None."""
        if path is None:
            raise TypeError("from_file needs a path; Key.load() finds the installation's key")
        return cls.load(path)

    def __len__(self) -> int:
        """The number of keys: 1 but for a ring."""
        return int(_lib.pwcode_key_count(self._handle()))

    def close(self) -> None:
        """Wipes and frees the key now; it cannot be used afterwards."""
        if self._key is not None:
            _lib.pwcode_key_free(self._key)
            self._key = None

    def __enter__(self) -> "Key":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if _lib is not None:
            self.close()

    def _handle(self) -> ctypes.c_void_p:
        if self._key is None:
            raise KeyTextError(E_KEY, "the key is closed")
        return self._key

    def encode(self, password: _Text) -> str:
        """The digit text (str) of password (bytes, or str taken as UTF-8)."""
        data = _bytes_of(password, "the password", MAX_PASSWORD_LENGTH, PasswordError)
        out = ctypes.create_string_buffer(max(_lib.pwcode_encoded_length(len(data)), 1))
        written = ctypes.c_size_t(0)
        try:
            status = _lib.pwcode_encode(self._handle(), data, len(data), out, len(out), ctypes.byref(written))
            if status == E_TOO_LONG:
                raise PasswordError(status)
            if status != OK:
                _raise(status)
            return out.raw[: written.value].decode("ascii")
        finally:
            _wipe(out)

    def decode(self, digits: _Text) -> bytes:
        """The password (bytes) that the digit text digits (str or bytes) was
        made from; white space around the digits is ignored."""
        data = _bytes_of(digits, "the digit text", MAX_DIGITS_LENGTH,
                         lambda status, message: FormatError(status, None, message))
        out = ctypes.create_string_buffer(max(_lib.pwcode_decoded_length_max(len(data)), 1))
        written = ctypes.c_size_t(0)
        position = ctypes.c_size_t(0)
        try:
            status = _lib.pwcode_decode(self._handle(), data, len(data), out, len(out), ctypes.byref(written),
                                        ctypes.byref(position))
            if status == E_TOO_LONG:
                raise FormatError(status, None)
            if status != OK:
                _raise(status, position.value)
            return out.raw[: written.value]
        finally:
            _wipe(out)
