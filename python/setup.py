# SPDX-License-Identifier: MIT
"""The parts of the build that pyproject.toml cannot say: the version, taken
from the project's CMakeLists.txt, and pwcode/_build.py, made from the C
header beside it (generate_build_info.py, which the CMake build runs too)."""

import os
import re
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate_build_info  # noqa: E402


def _source(*parts: str) -> str:
    with open(os.path.join(HERE, os.pardir, *parts), encoding="utf-8") as f:
        return f.read()


def _version() -> str:
    match = re.search(r"^project\(pwcode VERSION ([0-9.]+)", _source("CMakeLists.txt"), re.MULTILINE)
    if not match:
        raise SystemExit("setup.py: no project version in ../CMakeLists.txt")
    return match.group(1)


class BuildWithInfo(build_py):  # type: ignore[misc]
    def run(self) -> None:
        super().run()
        target = os.path.join(self.build_lib, "pwcode", "_build.py")
        with open(target, "w", encoding="utf-8") as f:
            f.write(generate_build_info.module_text(_source("lib", "pwcode.h"), _version()))


setup(version=_version(), cmdclass={"build_py": BuildWithInfo})
