"""Fixtures of the package's tests."""
from __future__ import annotations

from typing import Callable

import numpy as np
import pytest

from helpers import CLibrary
from pixwash import _library, _locate


@pytest.fixture(scope="session")
def clib() -> CLibrary:
    return CLibrary(_library.library_path())


@pytest.fixture(scope="session")
def pixhost() -> str:
    path = _locate.pixhost()
    assert path is not None, "no pixhost beside the package"
    return path


@pytest.fixture
def random_picture() -> Callable[[int, int], np.ndarray]:
    rng = np.random.default_rng(17)
    return lambda height, width: rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
