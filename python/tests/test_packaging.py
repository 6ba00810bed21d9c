"""The wheel in a fresh virtual environment, and the package of an install
into a prefix: each imported and used away from the build tree."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

# Run by the package where it was installed: its files, the library it
# loads and pixhost, each of which it filters a picture with.
USE = """
import subprocess, numpy as np, pixwash
from PIL import Image
from pixwash import _library, _locate
pixels = np.full((2, 3, 4), 10, np.uint8)
assert (pixwash.apply(pixels, "Brighten", 5)[..., :3] == 15).all()
Image.new("RGB", (3, 2), (10, 20, 30)).save("in.png")
subprocess.run([_locate.pixhost(), "Brighten", "5", "in.png", "out.png"], check=True)
assert Image.open("out.png").getpixel((0, 0)) == (15, 25, 35)
print(pixwash.__file__, _library.library_path(), _locate.pixhost(), sep="\\n")
"""


def used(python: str, cwd: Path, **environment: str) -> list[str]:
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([python, "-c", USE], cwd=cwd, capture_output=True, text=True, env={**env, **environment})
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def test_the_wheel_in_a_fresh_virtual_environment(tmp_path) -> None:
    wheels = sorted(Path(os.environ.get("PIXWASH_TEST_WHEELS", "dist/python")).glob("pixwash-*.whl"))
    assert wheels, "no wheel: make python builds it"
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = str(venv / "bin/python")
    install = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--quiet", wheels[-1]],
                             capture_output=True, text=True)
    assert install.returncode == 0, install.stderr
    package, library, pixhost = used(python, tmp_path)
    for path in (package, library, pixhost):
        assert path.startswith(str(venv)), path
    assert (Path(package).parent / "py.typed").exists()


@pytest.mark.skipif("PIXWASH_TEST_BUILD" not in os.environ, reason="needs the build tree")
def test_the_package_of_an_install(tmp_path) -> None:
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["PIXWASH_TEST_BUILD"], "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    folders = list(prefix.glob("lib/python3*/*-packages"))
    assert len(folders) == 1
    package, library, pixhost = used(sys.executable, tmp_path, PYTHONPATH=str(folders[0]))
    assert Path(package).parent == folders[0] / "pixwash"
    assert Path(library) == prefix / "lib/libpixwash.so.1"
    assert Path(pixhost) == prefix / "bin/pixhost"
