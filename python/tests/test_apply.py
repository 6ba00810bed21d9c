"""pixwash.apply and pixwash.empty over numpy arrays."""
from __future__ import annotations

import subprocess
import threading

import numpy as np
import pytest

import pixwash
from helpers import ARGUMENTS, within_one_second
from pixwash import _arrays

# Odd sizes, from one pixel to rows longer than the vector kernels' blocks.
SIZES = [(1, 1), (1, 9), (9, 1), (2, 3), (5, 7), (13, 37), (31, 67)]


def layouts(picture: np.ndarray) -> dict[str, np.ndarray]:
    """The same picture in the library's layout, C-contiguous, as a strided
    view of a larger array (every other column, rows upside down), and as the
    library's layout with its channels reversed (rows and pixels where the
    library wants them, the channels not)."""
    height, width = picture.shape[:2]
    library = pixwash.empty(height, width)
    library[...] = picture
    larger = np.zeros((height, width * 2, 4), np.uint8)
    view = larger[::-1, ::2]
    view[...] = picture
    reversed_channels = pixwash.empty(height, width)[..., ::-1]
    reversed_channels[...] = picture
    return {"library": library, "contiguous": picture.copy(), "strided": view, "channels reversed": reversed_channels}


def test_filters_are_the_library_list(pixhost: str) -> None:
    listed = subprocess.run([pixhost, "--list"], capture_output=True, text=True, check=True).stdout
    assert pixwash.FILTERS == tuple(line.split()[0] for line in listed.splitlines())
    assert pixwash.ARGUMENTS == {"Brighten": "amount", "Darken": "amount", "Frost": "copyCount"}


@pytest.mark.parametrize("name", pixwash.FILTERS)
def test_every_layout_gives_the_library_bytes(name, clib, random_picture) -> None:
    argument = ARGUMENTS.get(name)
    for height, width in SIZES:
        picture = random_picture(height, width)

        def both():
            expected = clib.run(name, picture, argument)
            return expected, {layout: pixwash.apply(pixels, name, argument)
                              for layout, pixels in layouts(picture).items()}

        expected, results = within_one_second(both) if name == "Frost" else both()
        for layout, result in results.items():
            assert np.array_equal(result, expected), f"{name} {height} x {width}, {layout}"


def test_the_library_layout_is_filtered_where_it_lies(monkeypatch) -> None:
    pixels = pixwash.empty(3, 5)
    assert pixels.strides == (-20, 4, 1)
    pixels[...] = (10, 20, 30, 40)
    monkeypatch.setattr(_arrays, "empty", lambda *size: pytest.fail("copied"))
    assert pixwash.apply(pixels, "Invert") is pixels
    assert (pixels == (245, 235, 225, 40)).all()


def test_names_in_any_case_and_empty_pictures() -> None:
    pixels = np.full((2, 2, 4), 9, np.uint8)
    assert (pixwash.apply(pixels, "iNVERT")[..., :3] == 246).all()
    for shape in [(0, 5, 4), (5, 0, 4)]:
        assert pixwash.apply(np.zeros(shape, np.uint8), "Frost", 1).shape == shape
    assert pixwash.empty(0, 3).shape == (0, 3, 4)


def read_only(pixels: np.ndarray) -> np.ndarray:
    pixels[...] = 7
    pixels.flags.writeable = False
    return pixels


# (pixels, name, argument, error, words in its message)
ERRORS = [
    (np.zeros((3, 3, 4), np.uint16), "Invert", None, TypeError, "uint8"),
    (np.zeros((3, 3, 3), np.uint8), "Invert", None, TypeError, "shape"),
    (np.zeros((3, 12), np.uint8), "Invert", None, TypeError, "shape"),
    ([[[1, 2, 3, 4]]], "Invert", None, TypeError, "numpy array"),
    (read_only(np.empty((3, 3, 4), np.uint8)), "Invert", None, ValueError, "pixels is read-only"),
    (read_only(pixwash.empty(3, 3)), "Invert", None, ValueError, "pixels is read-only"),
    (None, "Sepai", None, ValueError, "did you mean Sepia?"),
    (None, "Blur", None, ValueError, "the filters are: Brighten, Darken"),
    (None, 7, None, TypeError, "str"),
    (None, "Brighten", None, ValueError, "Brighten needs amount"),
    (None, "Sepia", 3, ValueError, "Sepia takes no argument"),
    (None, "Frost", 2**31, ValueError, "32-bit"),
    (None, "darken", -(2**31) - 1, ValueError, "32-bit"),
    (None, "Brighten", 2.5, TypeError, "integer"),
    (None, "Brighten", True, TypeError, "integer"),
]


@pytest.mark.parametrize("pixels, name, argument, error, words", ERRORS)
def test_errors_write_nothing(pixels, name, argument, error, words, random_picture) -> None:
    if pixels is None:
        pixels = random_picture(4, 5)
    before = np.array(pixels, copy=True)
    with pytest.raises(error, match=words.replace("?", r"\?")):
        pixwash.apply(pixels, name, argument)
    assert np.array_equal(np.asarray(pixels), before)


def test_empty_refuses_bad_sizes() -> None:
    with pytest.raises(ValueError):
        pixwash.empty(-1, 3)
    with pytest.raises(TypeError):
        pixwash.empty(2.0, 3)


def test_a_call_runs_while_another_is_inside_its_pass() -> None:
    """The second call starts and ends while the first is inside the
    library: seen from the first picture, whose top row is rewritten and
    its last pixel not yet. A call that held the GIL would let no other
    thread run until it returned."""
    for _attempt in range(3):
        big = pixwash.empty(4000, 4000)
        big[...] = 200
        small = np.zeros((3, 3, 4), np.uint8)
        first = threading.Thread(target=pixwash.apply, args=(big, "Sharpen"))
        first.start()
        overlapped = False
        while first.is_alive() and not overlapped:
            if big[0, 0, 0] != 200 and big[-1, -1, 0] == 200:
                pixwash.apply(small, "Invert")
                overlapped = big[-1, -1, 0] == 200
        first.join()
        assert big[-1, -1, 0] != 200
        if overlapped:
            assert (small[..., :3] == 255).all()
            return
    pytest.fail("no call ran while another was inside its pass")


def test_frost_calls_in_threads_each_give_the_result_of_their_second(clib, random_picture) -> None:
    """Frost reseeds and draws from the runtime's one generator: calls in
    several threads at once must still each give the lone call's bytes."""
    picture = random_picture(700, 701)

    def run():
        copies = [picture.copy() for _ in range(4)]
        threads = [threading.Thread(target=pixwash.apply, args=(c, "Frost", 1)) for c in copies]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return clib.run("Frost", picture, 1), copies

    expected, copies = within_one_second(run)
    for c in copies:
        assert np.array_equal(c, expected)
