# SPDX-License-Identifier: MIT
"""The collection's filters, through the Python module and through the
pwcode command (PWCODE_PROGRAM, else the one on PATH), on the same values."""

import importlib
import os
import shutil
import sys
import types

import pytest

import pwcode

pytest.importorskip("ansible")
from ansible.errors import AnsibleFilterError  # noqa: E402
from ansible.module_utils.common.text.converters import to_text  # noqa: E402

PLUGIN = os.path.join(os.path.dirname(__file__), "..", "..", "ansible", "plugins", "filter", "pwcode.py")
PROGRAM = os.environ.get("PWCODE_PROGRAM") or shutil.which("pwcode")
KEY_TEXT = "Exampl3"

# Line ends of every kind and place, white space, bytes that are not UTF-8,
# the empty password and the longest one.
VALUES = [
    (b"pw\n", "trailing LF"),
    (b"pw\r\n", "trailing CR LF"),
    (b"pw\r", "trailing CR"),
    (b"pw\n\n", "two trailing LFs"),
    (b"\n", "only LF"),
    (b"\r", "only CR"),
    (b"a\nb\r\nc", "inner line ends"),
    (b" pw\t", "white space around"),
    (b"caf\xe9", "Latin-1"),
    (b"\xff\xfe\x80", "no UTF-8 at all"),
    ("caf\u00e9".encode("utf-8"), "UTF-8"),
    (b"", "empty"),
    (b"x" * (2**20 - 1) + b"\n", "1 MiB ending in LF"),
]
REFUSED = [
    (b"a\0b", "zero byte"),
    (b"x" * (2**20 + 1), "over 1 MiB"),
]


COLLECTION = os.path.join(os.path.dirname(__file__), "..", "..", "ansible")


def load_filters(with_module, monkeypatch):
    """The plugin as Ansible loads it, with or without pwcode importable."""
    if not with_module:
        monkeypatch.setitem(sys.modules, "pwcode", None)
    # The collection's own module_utils, under the name Ansible gives them.
    for name, path in (("ansible_collections", []), ("ansible_collections.pwcode", []),
                       ("ansible_collections.pwcode.rotation", [COLLECTION])):
        package = types.ModuleType(name)
        package.__path__ = path
        monkeypatch.setitem(sys.modules, name, package)
    for name in [n for n in sys.modules if n.startswith("ansible_collections.pwcode.rotation.")]:
        monkeypatch.delitem(sys.modules, name)
    plugin = types.ModuleType("pwcode_filter_%s" % with_module)
    plugin.__file__ = PLUGIN
    with open(PLUGIN, encoding="utf-8") as source:
        exec(compile(source.read(), PLUGIN, "exec"), plugin.__dict__)
    assert (plugin.pwcode_library is not None) == with_module
    return plugin


@pytest.fixture
def key_file(scratch, monkeypatch):
    if PROGRAM is None:
        pytest.skip("no pwcode program to compare with (set PWCODE_PROGRAM)")
    monkeypatch.setenv("PATH", os.path.dirname(os.path.abspath(PROGRAM)) + os.pathsep + os.environ.get("PATH", ""))
    path = scratch / "key"
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, KEY_TEXT.encode("ascii") + b"\n")
    os.close(fd)
    return str(path)


@pytest.mark.parametrize("value", [v for v, _ in VALUES], ids=[i for _, i in VALUES])
@pytest.mark.parametrize("as_text", [False, True], ids=["bytes", "text"])
def test_both_routes_agree(value, as_text, key_file, monkeypatch):
    expected = pwcode.Key(KEY_TEXT).encode(value)
    given = to_text(value, errors="surrogate_or_strict") if as_text else value
    for with_module in (True, False):
        filters = load_filters(with_module, monkeypatch)
        digits = filters.pwcode_encode(given, key_file=key_file)
        assert digits == expected, "with_module=%s" % with_module
        assert filters.pwcode_decode(digits, key_file=key_file) == to_text(value, errors="surrogate_or_strict")


@pytest.mark.parametrize("value", [v for v, _ in REFUSED], ids=[i for _, i in REFUSED])
@pytest.mark.parametrize("with_module", [True, False], ids=["module", "command"])
def test_both_routes_refuse(value, with_module, key_file, monkeypatch):
    filters = load_filters(with_module, monkeypatch)
    with pytest.raises(AnsibleFilterError) as caught:
        filters.pwcode_encode(value, key_file=key_file)
    assert "xxxx" not in str(caught.value) and "a\0b" not in str(caught.value)


# One key-file rule, whichever way the filter goes: a file that others may
# read or write is refused, one that the owner's group may read is not.
@pytest.mark.parametrize("mode, refused", [(0o600, False), (0o640, False), (0o644, True), (0o602, True)])
@pytest.mark.parametrize("with_module", [True, False], ids=["module", "command"])
def test_both_routes_take_the_same_key_files(mode, refused, with_module, key_file, monkeypatch):
    os.chmod(key_file, mode)
    filters = load_filters(with_module, monkeypatch)
    if refused:
        with pytest.raises(AnsibleFilterError) as caught:
            filters.pwcode_encode("hunter2", key_file=key_file)
        assert KEY_TEXT not in str(caught.value)
    else:
        assert filters.pwcode_encode("hunter2", key_file=key_file) == pwcode.Key(KEY_TEXT).encode("hunter2")


# Something else importable as pwcode: what removing an install by its
# install_manifest.txt leaves (an empty directory), another project's
# module, a module of another major version. The filters take the command.
NOT_THE_LIBRARY = [
    ({"pwcode/": None}, "empty directory"),
    ({"pwcode.py": "VERSION = '2.0'\n"}, "another module"),
    ({"pwcode.py": "class Error(Exception): pass\ndef version(): return '1.3.0'\n"}, "no Key"),
    ({"pwcode/__init__.py": "from ctypes import CDLL\nCDLL('/nonexistent/libpwcode.so.1')\n"}, "library gone"),
    ({"pwcode.py": "class Error(Exception): pass\n"
                   "class Key:\n    from_file = encode = decode = staticmethod(lambda *a: None)\n"
                   "def version(): return '2.0.0'\n"}, "version 2"),
]


@pytest.mark.parametrize("files", [f for f, _ in NOT_THE_LIBRARY], ids=[i for _, i in NOT_THE_LIBRARY])
def test_something_else_named_pwcode_is_not_the_library(files, key_file, scratch, monkeypatch):
    site = scratch / "site"
    for name, text in files.items():
        path = site / name
        if text is None:
            path.mkdir(parents=True)
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
    # Only that on the path: an empty directory is imported (as a namespace
    # package) only where no module of the name is found.
    others = [p for p in sys.path if not os.path.exists(os.path.join(p or ".", "pwcode", "__init__.py"))]
    monkeypatch.setattr(sys, "path", [str(site)] + others)
    monkeypatch.delitem(sys.modules, "pwcode")
    importlib.invalidate_caches()
    plugin = types.ModuleType("pwcode_filter_other")
    plugin.__file__ = PLUGIN
    with open(PLUGIN, encoding="utf-8") as source:
        exec(compile(source.read(), PLUGIN, "exec"), plugin.__dict__)
    assert plugin.pwcode_library is None
    digits = plugin.pwcode_encode("hunter2", key_file=key_file)
    assert digits == pwcode.Key(KEY_TEXT).encode("hunter2")
    assert plugin.pwcode_decode(digits, key_file=key_file) == "hunter2"
