# SPDX-License-Identifier: MIT
"""The Python module over the library, with Debian's pytest."""

import errno
import os
import shutil
import subprocess
import sys
import threading
import traceback
import tracemalloc

import pytest

import pwcode

HUNTER2 = "1449930699244055401260079310350725332847"


@pytest.fixture
def key():
    with pwcode.Key("Exampl3") as k:
        yield k


def test_version():
    assert pwcode.version() == "1.3.0"


@pytest.mark.parametrize(
    "password, digits",
    [
        (b"", ""),
        (b"hunter2", HUNTER2),
        ("hunter2", HUNTER2),
        (b"\xe4\x01\xff", "51510611181021009445"),
        (bytearray(b"abcd"), "37248275720179938045"),
    ],
)
def test_encodes_as_the_command(key, password, digits):
    assert key.encode(password) == digits
    expected = password.encode("utf-8") if isinstance(password, str) else bytes(password)
    assert key.decode(digits) == expected
    assert key.decode(digits.encode("ascii")) == expected


def test_str_passwords_are_utf8(key):
    assert len(key.encode("éééé")) == 40
    assert key.decode(key.encode("éééé")) == "éééé".encode("utf-8")


@pytest.mark.parametrize(
    "digits, error, position",
    [
        ("  12a", pwcode.FormatError, 5),
        ("123", pwcode.FormatError, 3),
        ("1449930699244059999960079310350725332847", pwcode.FormatError, 4),
        ("2043807959027712281228585653555003552918", pwcode.WrongKeyError, None),
        (" " * (5 * 2**20 + 4097), pwcode.FormatError, None),
    ],
)
def test_refusals(key, digits, error, position):
    with pytest.raises(error) as caught:
        key.decode(digits)
    assert isinstance(caught.value, pwcode.Error)
    if position is not None:
        assert caught.value.position == position


def test_password_refusals(key):
    with pytest.raises(pwcode.PasswordError):
        key.encode(b"a\0b")
    with pytest.raises(pwcode.PasswordError):
        key.encode(b"x" * (2**20 + 1))
    assert len(key.encode(b"x" * 2**20)) == 5 * 2**20
    with pytest.raises(TypeError):
        key.encode(42)


@pytest.mark.parametrize("text", ["short", "far too long", "Secr\u00e4t7", b"Exa\0pl3"])
def test_key_texts(text):
    with pytest.raises(pwcode.KeyTextError):
        pwcode.Key(text)


def test_closed_key_is_refused():
    k = pwcode.Key("Exampl3")
    k.close()
    with pytest.raises(pwcode.Error):
        k.encode(b"x")


def test_threads_share_one_key(key):
    failures = []

    def work(n):
        for i in range(200):
            p = bytes((n * 31 + i * 7 + j) % 255 + 1 for j in range(1 + (n + i) % 30))
            if key.decode(key.encode(p)) != p:
                failures.append(p)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures


@pytest.mark.parametrize(
    "text, same_as",
    [
        ("s3cret-caf\udce9", b"s3cret-caf\xe9"),
        ("\udcff\udc80", b"\xff\x80"),
        ("caf\u00e9\udce9", b"caf\xc3\xa9\xe9"),
    ],
)
def test_surrogate_escapes_are_their_bytes(key, text, same_as):
    assert key.encode(text) == key.encode(same_as)
    assert key.decode(key.encode(text)) == same_as


@pytest.mark.parametrize(
    "call, value, error",
    [
        ("encode", "s3cret-caf\ud800", pwcode.PasswordError),
        ("encode", "s3cret-\udfff-caf", pwcode.PasswordError),
        ("decode", "1449930699244055401260079310350725332847\ud83d", pwcode.FormatError),
        ("key", "s3cr\ud800t", pwcode.KeyTextError),
    ],
)
def test_text_without_utf8_is_refused_without_the_value(key, call, value, error):
    with pytest.raises(error) as caught:
        pwcode.Key(value) if call == "key" else getattr(key, call)(value)
    refusal = caught.value
    assert isinstance(refusal, pwcode.Error)
    # Neither the message, nor anything chained to the refusal, nor the
    # report a program would print, holds the value.
    assert refusal.__context__ is None and refusal.__cause__ is None
    shown = "".join(traceback.format_exception(refusal)) + str(refusal) + repr(refusal.args)
    assert "s3cr" not in shown and "1449930699" not in shown


# Just over each limit, in each form the module takes: refused before a
# copy or an output buffer is made.
OVER_PASSWORD = pwcode.MAX_PASSWORD_LENGTH + 1
OVER_DIGITS = pwcode.MAX_DIGITS_LENGTH + 1


@pytest.mark.parametrize(
    "call, value, error",
    [
        ("encode", b"x" * OVER_PASSWORD, pwcode.PasswordError),
        ("encode", "x" * OVER_PASSWORD, pwcode.PasswordError),
        ("encode", "\u00e9" * (OVER_PASSWORD // 2 + 1), pwcode.PasswordError),
        ("encode", bytearray(b"x" * OVER_PASSWORD), pwcode.PasswordError),
        ("encode", memoryview(b"x" * OVER_PASSWORD), pwcode.PasswordError),
        ("decode", b"1" * OVER_DIGITS, pwcode.FormatError),
        ("decode", "1" * OVER_DIGITS, pwcode.FormatError),
        ("decode", bytearray(b"1" * OVER_DIGITS), pwcode.FormatError),
    ],
    ids=["bytes", "str", "str of two-byte characters", "bytearray", "memoryview",
         "digits as bytes", "digits as str", "digits as bytearray"],
)
def test_oversized_input_is_refused_before_allocating(key, call, value, error):
    tracemalloc.start()
    try:
        with pytest.raises(error) as caught:
            getattr(key, call)(value)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert caught.value.status == pwcode.E_TOO_LONG
    # Far less than the value itself; "\u00e9" costs its UTF-8 form, at
    # most twice the limit, before the length of that form is known.
    bound = 2 * OVER_PASSWORD + 65536 if isinstance(value, str) and not value.isascii() else 65536
    assert peak < bound


def test_module_loads_its_library_from_its_real_place(scratch):
    # The module installed in a tree of its own; a link to its directory
    # three levels deep elsewhere, below a planted libpwcode.so.1.
    import pwcode._location as location

    here = os.path.dirname(os.path.realpath(pwcode.__file__))
    library = os.path.join(here, location.LIBRARY)
    real = scratch / "real" / "lib" / "python3" / "dist-packages" / "pwcode"
    real.mkdir(parents=True)
    for name in ("__init__.py", "_build.py"):
        shutil.copy(os.path.join(here, name), real)
    (real / "_location.py").write_text('LIBRARY = "../../../libpwcode.so.1"\n')
    shutil.copy(library, scratch / "real" / "lib" / "libpwcode.so.1")
    links = scratch / "elsewhere" / "a" / "b"
    links.mkdir(parents=True)
    (links / "pwcode").symlink_to(real)
    (scratch / "elsewhere" / "libpwcode.so.1").write_bytes(b"planted, not a library\n")
    result = subprocess.run(
        [sys.executable, "-c", "import pwcode; print(pwcode.version())"],
        env={"PYTHONPATH": str(links), "PYTHONDONTWRITEBYTECODE": "1", "PATH": os.environ.get("PATH", "")},
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == pwcode.version()


def write_key_file(path, content, mode):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, content)
    os.close(fd)
    os.chmod(path, mode)


# The command's rules for a key file, which the library applies.
@pytest.mark.parametrize(
    "content, mode, error",
    [
        (b"Exampl3\n", 0o600, None),
        (b"Exampl3\r\n", 0o640, None),
        (b"Exampl3", 0o660, None),
        (b"Exampl3\n", 0o644, pwcode.KeyFileError),
        (b"Exampl3\n", 0o606, pwcode.KeyFileError),
        (b"Exampl3\n", 0o601, pwcode.KeyFileError),
        (b"Exampl3\n\n", 0o600, pwcode.KeyTextError),
        (b"Exampl3\r", 0o600, pwcode.KeyTextError),
        (b"Exampl3" + b"\n" * 4096, 0o600, pwcode.KeyTextError),
        (b"", 0o600, pwcode.KeyTextError),
    ],
)
def test_key_files(scratch, content, mode, error):
    path = scratch / "key"
    write_key_file(path, content, mode)
    for name in (path, str(path), os.fsencode(path)):
        if error is None:
            with pwcode.Key.from_file(name) as k:
                assert k.encode("hunter2") == HUNTER2
        else:
            with pytest.raises(error) as caught:
                pwcode.Key.from_file(name)
            assert "Exampl3" not in str(caught.value)


@pytest.mark.parametrize(
    "name, errno_value",
    [("missing", errno.ENOENT), (".", errno.EISDIR), ("key\0.txt", errno.ENOENT)],
)
def test_key_files_that_cannot_be_read(scratch, name, errno_value):
    write_key_file(scratch / "key", b"Exampl3\n", 0o600)
    with pytest.raises(pwcode.KeyFileError) as caught:
        pwcode.Key.from_file(os.path.join(scratch, name))
    assert caught.value.errno == errno_value




# A ring: the first line encodes, every line decodes, in order.
def test_key_file_ring(scratch):
    write_key_file(scratch / "ring", b"Exampl3\r\nOlderK1\n", 0o600)
    older = pwcode.Key("OlderK1").encode("hunter2")
    for ring in (pwcode.Key.load(scratch / "ring"), pwcode.Key.from_file(scratch / "ring")):
        with ring:
            assert len(ring) == 2
            assert ring.encode("hunter2") == HUNTER2
            assert ring.decode(HUNTER2) == b"hunter2"
            assert ring.decode(older) == b"hunter2"
            with pytest.raises(pwcode.WrongKeyError):
                ring.decode(pwcode.Key("Another").encode("hunter2"))


@pytest.mark.parametrize(
    "content",
    [b"Exampl3\n\nOlderK1\n", b"Exampl3\nOlderK1\n\n", b"Exampl3\nOlder\n", b"Exampl3\n" * 17],
)
def test_bad_rings_are_refused(scratch, content):
    write_key_file(scratch / "ring", content, 0o600)
    with pytest.raises(pwcode.KeyTextError) as caught:
        pwcode.Key.load(scratch / "ring")
    assert "Exampl3" not in str(caught.value)


# Key.load() finds the setting as the command does: PWCODE_KEY, then
# PWCODE_KEY_FILE, then the installation's key file.
def test_load_without_a_path_follows_the_environment(scratch, monkeypatch):
    write_key_file(scratch / "ring", b"Exampl3\nOlderK1\n", 0o600)
    monkeypatch.setenv("PWCODE_KEY_FILE", str(scratch / "ring"))
    monkeypatch.setenv("PWCODE_KEY", "OlderK1")
    with pwcode.Key.load() as k:
        assert len(k) == 1
        assert k.encode("hunter2") == pwcode.Key("OlderK1").encode("hunter2")
    monkeypatch.delenv("PWCODE_KEY")
    with pwcode.Key.load() as k:
        assert len(k) == 2
        assert k.encode("hunter2") == HUNTER2
    monkeypatch.setenv("PWCODE_KEY", "short")
    with pytest.raises(pwcode.KeyTextError):
        pwcode.Key.load()
    monkeypatch.delenv("PWCODE_KEY")
    monkeypatch.setenv("PWCODE_KEY_FILE", "")
    with pytest.raises(pwcode.KeyFileError) as caught:
        pwcode.Key.load()
    assert caught.value.errno == errno.ENOENT
    with pytest.raises(TypeError):
        pwcode.Key.from_file(None)


# Without a setting in the environment, the key file of the installation
# the library belongs to: PREFIX/etc/pwcode/key beside PREFIX/lib.
def test_load_without_a_path_finds_the_key_beside_the_library(scratch):
    import pwcode._location as location

    here = os.path.dirname(os.path.realpath(pwcode.__file__))
    prefix = scratch / "prefix"
    module = prefix / "lib" / "python3" / "dist-packages" / "pwcode"
    module.mkdir(parents=True)
    for name in ("__init__.py", "_build.py"):
        shutil.copy(os.path.join(here, name), module)
    (module / "_location.py").write_text('LIBRARY = "../../../libpwcode.so.1"\n')
    shutil.copy(os.path.join(here, location.LIBRARY), prefix / "lib" / "libpwcode.so.1")
    (prefix / "etc" / "pwcode").mkdir(parents=True)
    program = "import pwcode\nwith pwcode.Key.load() as k: print(len(k), k.encode('hunter2'))\n"
    env = {"PYTHONPATH": str(module.parent), "PYTHONDONTWRITEBYTECODE": "1", "PATH": os.environ.get("PATH", "")}

    def run():
        return subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, check=False)

    result = run()
    assert result.returncode != 0 and "KeyFileError" in result.stderr, result.stderr
    write_key_file(prefix / "etc" / "pwcode" / "key", b"Exampl3\nOlderK1\n", 0o600)
    result = run()
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["2", HUNTER2]
