# SPDX-License-Identifier: MIT
# The library this module loads: None when the loader finds it by its
# soname (libpwcode.so.1), as for the module installed with pip or into
# /usr. The CMake build and install write this file again with a path, in
# the build tree or relative to the installed module's directory.
import typing

LIBRARY: typing.Optional[str] = None
