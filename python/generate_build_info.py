# SPDX-License-Identifier: MIT
"""Writes pwcode/_build.py: the version and the library's status codes and
limits, read from the C header and the project's version, so that neither
is copied by hand. Run by setup.py (pip) and by the CMake build:

    generate_build_info.py HEADER VERSION OUTPUT
"""

import re
import sys

_ENUM = re.compile(r"^\s*PWCODE_(OK|E_[A-Z_]+)\s*=\s*(-?[0-9]+)\s*,?", re.MULTILINE)
_DEFINE = re.compile(r"^#define PWCODE_([A-Z_]+)[ \t]+(.+)$", re.MULTILINE)
# What a limit's expression may hold once its casts and names are replaced.
_ARITHMETIC = re.compile(r"^[0-9 ()+*<-]+$")


def constants(header: str) -> "dict[str, int]":
    values = {name: int(value) for name, value in _ENUM.findall(header)}
    if "OK" not in values or "E_KEY" not in values:
        raise ValueError("no status codes found in the header")
    for name, expression in _DEFINE.findall(header):
        text = expression.replace("(size_t)", "")
        text = re.sub(r"PWCODE_([A-Z_]+)", lambda m: str(values[m.group(1)]), text)
        if not _ARITHMETIC.match(text):
            continue
        values[name] = int(eval(text, {"__builtins__": {}}))  # digits and operators only, checked above
    return values


def module_text(header: str, version: str) -> str:
    if not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version):
        raise ValueError(f"not a version: {version!r}")
    lines = ["# Made from the library's C header and the project's version when the module",
             "# is built; not written by hand.", f'VERSION = "{version}"']
    lines += [f"{name} = {value}" for name, value in constants(header).items()]
    return "\n".join(lines) + "\n"


def main(argv: "list[str]") -> int:
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        text = module_text(f.read(), argv[2])
    with open(argv[3], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
