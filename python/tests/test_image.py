"""pixwash.filter_image against pixhost's output for the same file, which is
grey where the result is."""
from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import pixwash
from helpers import ARGUMENTS, run_pixhost, within_one_second

# (file, mode): pictures of odd sizes with every mode filter_image takes.
FIXTURES = [("rgb.png", "RGB"), ("rgba.png", "RGBA"), ("grey.png", "L"), ("grey-alpha.png", "LA"),
            ("colour.jpg", "RGB"), ("grey.jpg", "L")]


@pytest.fixture(scope="module")
def pictures(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("pictures")
    rng = np.random.default_rng(5)
    for name, mode in FIXTURES:
        channels = {"RGB": 3, "RGBA": 4, "L": 1, "LA": 2}[mode]
        data = rng.integers(0, 256, (23, 37, channels), dtype=np.uint8)
        if name.endswith(".jpg"):  # smooth, as photographs are, with some noise
            data = (np.linspace(0, 200, 37)[None, :, None] + data // 8).astype(np.uint8)
        Image.fromarray(data[..., 0] if channels == 1 else data, mode).save(folder / name)
    return folder


@pytest.mark.parametrize("name", pixwash.FILTERS)
def test_filter_image_equals_pixhost(name, pictures, pixhost, tmp_path) -> None:
    argument = ARGUMENTS.get(name)
    for file, mode in FIXTURES:
        source = pictures / file
        out = tmp_path / (file + ".png")

        def both():
            run_pixhost(pixhost, "--wrap", name, *([argument] if argument is not None else []), source, out)
            with Image.open(source) as image:
                assert image.mode == mode
                return pixwash.filter_image(image, name, argument)

        result = within_one_second(both) if name == "Frost" else both()
        grey_in = mode in ("L", "LA")
        alpha = mode in ("RGBA", "LA")
        if grey_in and name not in ("Hcontrast", "Sepia"):
            assert result.mode == mode
        else:
            assert result.mode == ("RGBA" if alpha else "RGB"), file
        pixels = np.asarray(result)
        colours = pixels[..., :3] if result.mode in ("RGB", "RGBA") else pixels[..., :1] if alpha else pixels
        grey_out = bool((colours == colours[..., :1]).all()) if colours.ndim == 3 else True
        with Image.open(out) as written:
            # pixhost writes a picture grey exactly where it is grey.
            assert written.mode == {(False, False): "RGB", (False, True): "RGBA", (True, False): "L",
                                    (True, True): "LA"}[grey_out, alpha], f"{name} on {file}"
            expected = np.asarray(written.convert(result.mode))
        if grey_in and name in ("Hcontrast", "Sepia"):
            assert not grey_out, f"{name} leaves {file} grey"
        assert np.array_equal(pixels, expected), f"{name} on {file}"


@pytest.mark.parametrize("image, name, argument, error, words", [
    (np.zeros((2, 2, 4), np.uint8), "Invert", None, TypeError, "Pillow image"),
    (Image.new("P", (3, 2)), "Invert", None, TypeError, "mode P"),
    (Image.new("I;16", (3, 2)), "Invert", None, TypeError, "mode I;16"),
    (Image.new("RGB", (3, 2), (1, 2, 3)), "Inverse", None, ValueError, "did you mean Invert"),
    (Image.new("RGB", (3, 2), (1, 2, 3)), "Frost", None, ValueError, "Frost needs copyCount"),
    (Image.new("RGB", (3, 2), (1, 2, 3)), "Soften", 1, ValueError, "takes no argument"),
])
def test_errors(image, name, argument, error, words) -> None:
    with pytest.raises(error, match=words):
        pixwash.filter_image(image, name, argument)


def test_the_image_given_stays_as_it_was() -> None:
    image = Image.new("RGBA", (5, 4), (10, 20, 30, 40))
    before = image.tobytes()
    result = pixwash.filter_image(image, "invert")
    assert image.tobytes() == before
    assert result.getpixel((0, 0)) == (245, 235, 225, 40)
