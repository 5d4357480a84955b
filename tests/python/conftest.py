# SPDX-License-Identifier: MIT
"""What the tests of the Python module and of the filters share."""

import pathlib
import tempfile

import pytest


@pytest.fixture
def scratch():
    # A directory of this test's own, not pytest's shared one, so that
    # runs side by side never clean up each other's files.
    with tempfile.TemporaryDirectory(prefix="pwcode-test-") as name:
        yield pathlib.Path(name)
