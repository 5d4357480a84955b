"""The Python module over the library, with Debian's pytest."""

import os
import shutil
import subprocess
import sys
import threading

import pytest

import pwcode

HUNTER2 = "1449930699244055401260079310350725332847"


@pytest.fixture
def key():
    with pwcode.Key("Exampl3") as k:
        yield k


def test_version():
    assert pwcode.version() == "1.1.0"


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


def test_module_loads_its_library_from_its_real_place(tmp_path):
    # The module installed in a tree of its own; a link to its directory
    # three levels deep elsewhere, below a planted libpwcode.so.1.
    import pwcode._location as location

    here = os.path.dirname(os.path.realpath(pwcode.__file__))
    library = os.path.join(here, location.LIBRARY)
    real = tmp_path / "real" / "lib" / "python3" / "dist-packages" / "pwcode"
    real.mkdir(parents=True)
    shutil.copy(os.path.join(here, "__init__.py"), real)
    (real / "_location.py").write_text('LIBRARY = "../../../libpwcode.so.1"\n')
    shutil.copy(library, tmp_path / "real" / "lib" / "libpwcode.so.1")
    links = tmp_path / "elsewhere" / "a" / "b"
    links.mkdir(parents=True)
    (links / "pwcode").symlink_to(real)
    (tmp_path / "elsewhere" / "libpwcode.so.1").write_bytes(b"planted, not a library\n")
    result = subprocess.run(
        [sys.executable, "-c", "import pwcode; print(pwcode.version())"],
        env={"PYTHONPATH": str(links), "PYTHONDONTWRITEBYTECODE": "1", "PATH": os.environ.get("PATH", "")},
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == pwcode.version()
