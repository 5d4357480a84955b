# SPDX-License-Identifier: MIT
"""The module as packagers and users of type checkers meet it: installed
with pip into a virtual environment with no index, finding its library by
the usual rules, its metadata, its types under mypy --strict, its names."""

import importlib.metadata
import inspect
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import pwcode

SOURCE = pathlib.Path(__file__).resolve().parents[2]
# Debian's wheels of pip, setuptools and wheel (python3-*-whl): the only
# index the build may use.
WHEELS = "/usr/share/python-wheels"


def offline_env(scratch, **extra):
    # No index, no cache in anybody's home, and a proxy that refuses every
    # connection should anything still try the network.
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(scratch / "home"),
        "PIP_DISABLE_PIP_VERSION_CHECK": "1",
        "PIP_NO_CACHE_DIR": "1",
        "PIP_NO_INPUT": "1",
        "PYTHONDONTWRITEBYTECODE": "1",
        "http_proxy": "http://127.0.0.1:9",
        "https_proxy": "http://127.0.0.1:9",
    }
    env.update(extra)
    return env


def run(args, env, cwd=None):
    return subprocess.run([str(a) for a in args], env=env, cwd=cwd, capture_output=True, text=True, check=False)


def built_library():
    """The library file the module under test loaded."""
    return pwcode._library_name()


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment with the module installed by pip from a copy of
    the source (the build writes beside the sources it is given)."""
    scratch = tmp_path_factory.mktemp("pip")
    (scratch / "home").mkdir()
    source = scratch / "src"
    shutil.copytree(SOURCE / "python", source / "python", ignore=shutil.ignore_patterns("build", "*.egg-info"))
    (source / "lib").mkdir()
    shutil.copy(SOURCE / "lib" / "pwcode.h", source / "lib")
    shutil.copy(SOURCE / "CMakeLists.txt", source)
    env = offline_env(scratch)
    result = run(["/usr/bin/python3", "-m", "venv", scratch / "venv"], env)
    assert result.returncode == 0, result.stderr
    python = scratch / "venv" / "bin" / "python"
    # As the README says: the build's own environment from Debian's wheels.
    result = run([python, "-m", "pip", "install", "--no-index", "--find-links", WHEELS, source / "python"], env)
    assert result.returncode == 0, result.stdout + result.stderr
    # And with the venv's own setuptools and wheel, without isolation.
    result = run([python, "-m", "pip", "install", "--no-index", "--find-links", WHEELS, "wheel"], env)
    assert result.returncode == 0, result.stdout + result.stderr
    result = run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--force-reinstall",
                  source / "python"], env)
    assert result.returncode == 0, result.stdout + result.stderr
    return scratch, python


PROBE = ("import importlib.metadata, pwcode\n"
         "print(importlib.metadata.version('pwcode'), pwcode.__version__, pwcode.version(),"
         " pwcode.Key('Exampl3').encode(b'hunter2'))\n")


def test_pip_installed_module_finds_its_library_by_the_usual_rules(venv):
    scratch, python = venv
    library = built_library()
    expected = f"{pwcode.version()} {pwcode.version()} {pwcode.version()} 1449930699244055401260079310350725332847"
    # Through the loader, by the soname, as Debian's libpwcode1 provides it.
    loader_dir = scratch / "loader"
    loader_dir.mkdir(exist_ok=True)
    if not (loader_dir / "libpwcode.so.1").exists():
        shutil.copy(library, loader_dir / "libpwcode.so.1")
    cases = [
        ({"LD_LIBRARY_PATH": str(loader_dir)}, expected),
        ({"PWCODE_LIBRARY": library}, expected),
        # PWCODE_LIBRARY comes first: a file that is not there is refused,
        # not replaced by the one the loader would find.
        ({"PWCODE_LIBRARY": str(scratch / "none.so"), "LD_LIBRARY_PATH": str(loader_dir)}, None),
        ({}, None),
    ]
    for extra, want in cases:
        result = run([python, "-c", PROBE], offline_env(scratch, **extra), cwd=scratch)
        if want is None:
            assert result.returncode != 0, extra
            last = result.stderr.strip().splitlines()[-1]
            assert last.startswith("ImportError: pwcode: cannot load the library"), result.stderr
            assert "PWCODE_LIBRARY" in last
            assert extra.get("PWCODE_LIBRARY", "libpwcode.so.1") in last
        else:
            assert result.returncode == 0, (extra, result.stderr)
            assert result.stdout.split() == want.split()


def test_pip_metadata(venv):
    scratch, python = venv
    program = ("import importlib.metadata as m\n"
               "d = m.distribution('pwcode')\n"
               "print(d.metadata['Name'], d.metadata['License'])\n"
               "print(sorted(str(f) for f in d.files if str(f).startswith('pwcode/')))\n")
    result = run([python, "-c", program], offline_env(scratch), cwd=scratch)
    assert result.returncode == 0, result.stderr
    head, files = result.stdout.splitlines()
    assert head == "pwcode MIT"
    for name in ("pwcode/__init__.py", "pwcode/_build.py", "pwcode/_location.py", "pwcode/py.typed"):
        assert f"'{name}'" in files


MYPY = shutil.which("mypy")


@pytest.mark.skipif(MYPY is None, reason="mypy is missing (bash .ci/install-deps)")
def test_mypy_strict_on_the_module(scratch):
    # The module as the tests import it: the build tree or an installed one.
    package_parent = pathlib.Path(pwcode.__file__).resolve().parent.parent
    result = run([MYPY, "--strict", "--cache-dir", scratch / "cache", "-p", "pwcode"],
                 offline_env(scratch, MYPYPATH=str(package_parent)), cwd=scratch)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.skipif(MYPY is None, reason="mypy is missing (bash .ci/install-deps)")
def test_mypy_strict_on_a_consumer_of_the_pip_installed_module(venv):
    # Types come from the installed package's py.typed: a correct consumer
    # passes, a wrong type for a result is refused, and nothing else.
    scratch, python = venv
    consumer = scratch / "consumer"
    consumer.mkdir(exist_ok=True)
    (consumer / "good.py").write_text(textwrap.dedent("""\
        import os
        import pwcode

        def roundtrip(text: str, path: "os.PathLike[str]") -> bytes:
            with pwcode.Key("Exampl3") as key:
                digits: str = key.encode(text)
                count: int = len(pwcode.Key.load(path))
                assert count > 0 and pwcode.__version__ == pwcode.version()
                try:
                    return key.decode(digits)
                except pwcode.FormatError as e:
                    position: int | None = e.position
                    raise ValueError(position) from e
        """))
    (consumer / "bad.py").write_text('import pwcode\n\nk = pwcode.Key("Exampl3")\nd: int = k.encode(b"x")\n')
    result = run([MYPY, "--strict", "--cache-dir", scratch / "cache", "--python-executable", python,
                  "good.py", "bad.py"], offline_env(scratch), cwd=consumer)
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert result.returncode == 1, result.stdout + result.stderr
    assert errors == ['bad.py:4: error: Incompatible types in assignment (expression has type "str", '
                      'variable has type "int")  [assignment]'], result.stdout


def test_every_public_name_is_in_all():
    public = {name for name, value in vars(pwcode).items()
              if not name.startswith("_") and not inspect.ismodule(value)}
    assert public == set(pwcode.__all__)
    assert "OutOfMemoryError" in pwcode.__all__
    assert pwcode.__version__ == pwcode.version()


def test_status_codes_are_the_librarys(scratch):
    # Each code the module names is one the library words, each differently;
    # a code outside them is not one of its sentences.
    codes = {name: getattr(pwcode, name) for name in pwcode.__all__ if name == "OK" or name.startswith("E_")}
    sentences = {pwcode.Error(code).args[0] for code in codes.values()}
    assert len(sentences) == len(codes)
    assert pwcode.Error(-1000).args[0] not in sentences


def test_build_info_is_read_from_the_header():
    sys.path.insert(0, str(SOURCE / "python"))
    try:
        import generate_build_info as generate
    finally:
        sys.path.pop(0)
    header = (SOURCE / "lib" / "pwcode.h").read_text()
    values = generate.constants(header)
    assert values["E_NOT_PRIVATE"] == pwcode.E_NOT_PRIVATE and values["KEY_LENGTH"] == pwcode.KEY_LENGTH
    assert values["MAX_DIGITS_LENGTH"] == 5 * values["MAX_PASSWORD_LENGTH"] + 4096 == pwcode.MAX_DIGITS_LENGTH
    # Another header gives other values: nothing is copied from elsewhere.
    changed = header.replace("PWCODE_E_KEY = -1,", "PWCODE_E_KEY = -21,").replace("1 << 20", "1 << 21")
    values = generate.constants(changed)
    assert values["E_KEY"] == -21 and values["MAX_PASSWORD_LENGTH"] == 1 << 21
    assert values["MAX_DIGITS_LENGTH"] == 5 * (1 << 21) + 4096
    with pytest.raises(ValueError):
        generate.module_text(header, "1.3")
