"""pixwash.apply and pixwash.empty over numpy arrays."""
from __future__ import annotations

import subprocess
import threading

from typing import Optional

import numpy as np
import pytest
from PIL import Image

import pixwash
from helpers import ARGUMENTS, FROM_BGRA, within_one_second
from pixwash import _arrays

# Odd sizes, from one pixel to rows longer than the vector kernels' blocks.
SIZES = [(1, 1), (1, 9), (9, 1), (2, 3), (5, 7), (13, 37), (31, 67)]


def layouts(picture: np.ndarray) -> dict[str, tuple[np.ndarray, Optional[str]]]:
    """The same BGRA picture in the library's layout (whose order apply
    knows), C-contiguous, as a strided view of a larger array (every other
    column, rows upside down), and as the library's layout with its channels
    reversed (rows and pixels where the library wants them, the channels
    not), each with the order to name; and in the other orders, an ordinary
    array's own (RGBA, RGB) and BGR."""
    height, width = picture.shape[:2]
    library = pixwash.empty(height, width)
    library[...] = picture
    larger = np.zeros((height, width * 2, 4), np.uint8)
    view = larger[::-1, ::2]
    view[...] = picture
    reversed_channels = pixwash.empty(height, width)[..., ::-1]
    reversed_channels[...] = picture
    return {"library": (library, None), "contiguous": (picture.copy(), "BGRA"), "strided": (view, "BGRA"),
            "channels reversed": (reversed_channels, None),
            "RGBA": (picture[..., FROM_BGRA["RGBA"]], None), "RGB": (picture[..., FROM_BGRA["RGB"]], None),
            "BGR": (picture[..., :3].copy(), "BGR"), "BGR of a Bitmap": (library.copy()[..., :3], None)}


def test_filters_are_the_library_list(pixhost: str) -> None:
    listed = subprocess.run([pixhost, "--list"], capture_output=True, text=True, check=True).stdout
    assert pixwash.FILTERS == tuple(line.split()[0] for line in listed.splitlines())
    assert pixwash.ARGUMENTS == {"Brighten": "amount", "Darken": "amount", "Frost": "copyCount"}


@pytest.mark.parametrize("name", pixwash.FILTERS)
def test_every_layout_and_order_gives_the_library_bytes(name, clib, random_picture) -> None:
    argument = ARGUMENTS.get(name)
    for height, width in SIZES:
        picture = random_picture(height, width)
        opaque = picture.copy()
        opaque[..., 3] = 255  # a picture of 3 channels is opaque during the pass

        def both():
            expected = clib.run(name, picture, argument), clib.run(name, opaque, argument)
            return expected, {layout: (pixwash.apply(pixels, name, argument, order=order), pixels)
                              for layout, (pixels, order) in layouts(picture).items()}

        (expected, expected_opaque), results = within_one_second(both) if name == "Frost" else both()
        for layout, (result, pixels) in results.items():
            assert result is pixels
            channels = result.shape[2]
            order = "BGRA" if layout.startswith("BGR") or channels == 4 and layout != "RGBA" else "RGBA"
            order = order if channels == 4 else order[:3]
            want = (expected if channels == 4 else expected_opaque)[..., FROM_BGRA[order]]
            assert np.array_equal(result, want), f"{name} {height} x {width}, {layout}"


@pytest.mark.parametrize("name", pixwash.FILTERS)
def test_a_pillow_array_round_trip_equals_filter_image(name) -> None:
    """The obvious call on Pillow's arrays, RGBA and RGB, without an order:
    the colours come out as filter_image makes them (not blue sepia)."""
    argument = ARGUMENTS.get(name)
    rng = np.random.default_rng(3)
    rgba = Image.fromarray(rng.integers(0, 256, (11, 17, 4), dtype=np.uint8), "RGBA")
    for image in (rgba, rgba.convert("RGB")):

        def both():
            pixels = np.array(image)
            pixwash.apply(pixels, name, argument)
            return Image.fromarray(pixels), pixwash.filter_image(image, name, argument)

        through_apply, expected = within_one_second(both) if name == "Frost" else both()
        assert through_apply.mode == expected.mode == image.mode
        assert through_apply.tobytes() == expected.tobytes(), f"{name} on {image.mode}"


def test_pillow_sepia_is_brown() -> None:
    grey = np.array(Image.new("RGB", (4, 3), (128, 128, 128)))
    red, green, blue = pixwash.apply(grey, "Sepia")[0, 0]
    assert red > green > blue


@pytest.mark.parametrize("name, amount", [("Brighten", -20), ("Darken", -20), ("Brighten", 2**31 - 1),
                                          ("Darken", -(2**31))])
def test_wrap_true_gives_the_library_wrap_around(name, amount, clib, random_picture) -> None:
    picture = random_picture(5, 7)
    pixels = pixwash.empty(5, 7)
    pixels[...] = picture
    assert np.array_equal(pixwash.apply(pixels, name, amount, wrap=True), clib.run(name, picture, amount))
    image = Image.fromarray(picture[..., FROM_BGRA["RGBA"]], "RGBA")
    assert np.array_equal(np.array(pixwash.filter_image(image, name, amount, wrap=True)),
                          clib.run(name, picture, amount)[..., FROM_BGRA["RGBA"]])


@pytest.mark.parametrize("name, amount, words", [
    ("Darken", -40, "Darken -40 adds 40 and wraps bright pixels around to dark; use Brighten 40, "
                    "or wrap=True to ask for wrap-around"),
    ("Brighten", -40, "Brighten -40 takes 40 away and wraps dark pixels around to bright; use Darken 40, "
                      "or wrap=True"),
    ("brighten", -1, "use Darken 1,"),
    ("Darken", -(2**31), "use Brighten 255,"),
    ("Brighten", -(2**31), "use Darken 255,"),
    ("Brighten", 2**31 - 255, "Brighten 2147483393 overflows and wraps bright pixels around to dark; "
                              "use Brighten 255"),
])
def test_wrap_around_is_refused_with_the_amount_meant(name, amount, words, random_picture) -> None:
    pixels = random_picture(3, 4)
    before = pixels.copy()
    for call in (lambda: pixwash.apply(pixels, name, amount),
                 lambda: pixwash.filter_image(Image.fromarray(pixels), name, amount)):
        with pytest.raises(ValueError) as raised:
            call()
        assert words in str(raised.value)
    assert np.array_equal(pixels, before)
    for fine in (0, 2**31 - 256) if name.lower() == "brighten" else (0, 2**31 - 1):
        pixwash.apply(pixels, name, fine)


def test_the_library_layout_is_filtered_where_it_lies(monkeypatch) -> None:
    pixels = pixwash.empty(3, 5)
    assert pixels.strides == (-20, 4, 1)
    pixels[...] = (10, 20, 30, 40)
    monkeypatch.setattr(_arrays, "empty", lambda *size: pytest.fail("copied"))
    assert pixwash.apply(pixels, "Invert") is pixels
    assert (pixels == (245, 235, 225, 40)).all()
    assert pixwash.apply(pixels, "Sepia", order="BGRA") is pixels


def test_a_bitmap_and_its_views_are_bgr_unless_told(clib) -> None:
    bitmap = pixwash.empty(2, 3)
    bitmap[...] = (0, 0, 255, 255)  # red
    red = clib.run("Sepia", np.asarray(bitmap))
    blue = clib.run("Sepia", np.asarray(bitmap)[..., FROM_BGRA["RGBA"]])[..., FROM_BGRA["RGBA"]]
    for pixels, order, expected in [(bitmap.copy(), None, red), (bitmap.copy()[:, 1:], None, red),
                                    (bitmap.copy()[..., :3], None, red), (bitmap.copy(), "rgba", blue),
                                    (np.array(bitmap), None, blue), (np.array(bitmap), "BGRA", red)]:
        channels = pixels.shape[2]
        result = pixwash.apply(pixels, "Sepia", order=order)
        assert np.array_equal(result, expected[: result.shape[0], : result.shape[1], :channels]), (type(pixels), order)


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
    (np.zeros((3, 3, 2), np.uint8), "Invert", None, TypeError, "shape"),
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


@pytest.mark.parametrize("channels, order, error, words", [
    (4, "RGB", ValueError, "order RGB is of 3 channels, but pixels has 4"),
    (3, "BGRA", ValueError, "order BGRA is of 4 channels, but pixels has 3"),
    (4, "ARGB", ValueError, "order must be one of RGBA, RGB, BGRA, BGR"),
    (4, 4, TypeError, "order must be a str"),
])
def test_a_wrong_order_writes_nothing(channels, order, error, words, random_picture) -> None:
    pixels = random_picture(4, 5)[..., :channels].copy()
    before = pixels.copy()
    with pytest.raises(error, match=words):
        pixwash.apply(pixels, "Sepia", order=order)
    assert np.array_equal(pixels, before)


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


def block_layouts(picture: np.ndarray) -> dict[str, tuple[np.ndarray, str]]:
    """The BGRA picture in each order, in the arrays whose bytes are one
    block (filtered where they lie, or through the buffer in one pass each
    way): C-contiguous, and rows upside down in memory."""
    out = {}
    for order in ("BGRA", "RGBA", "BGR", "RGB"):
        contiguous = np.ascontiguousarray(picture[..., FROM_BGRA[order]])
        upside_down = contiguous[::-1].copy()[::-1]
        out[f"{order} contiguous"] = (contiguous, order)
        out[f"{order} upside down"] = (upside_down, order)
    return out


@pytest.mark.parametrize("name", pixwash.FILTERS)
def test_arrays_in_one_block_give_the_library_bytes(name, clib, random_picture) -> None:
    """Every filter on every order, 4 and 3 channels, in sizes that cross
    the bands swapped at a time and numpy's own blocks: a row, a column,
    and more pixels than a band."""
    argument = ARGUMENTS.get(name)
    for height, width in [(1, 70001), (70001, 1), (269, 263), (3, 2)]:
        picture = random_picture(height, width)
        opaque = picture.copy()
        opaque[..., 3] = 255

        def both():
            expected = clib.run(name, picture, argument), clib.run(name, opaque, argument)
            return expected, {what: (pixwash.apply(pixels, name, argument, order=order), order)
                              for what, (pixels, order) in block_layouts(picture).items()}

        (expected, expected_opaque), results = within_one_second(both) if name == "Frost" else both()
        for what, (result, order) in results.items():
            want = (expected if len(order) == 4 else expected_opaque)[..., FROM_BGRA[order]]
            assert np.array_equal(result, want), f"{name} {height} x {width}, {what}"


def test_the_point_filters_run_where_the_array_lies(monkeypatch) -> None:
    """No buffer for a filter of single pixels on a 4-channel array in one
    block, whatever its order; the others take the thread's buffer."""
    taken = []
    monkeypatch.setattr(_arrays._buffers, "take", lambda *size: taken.append(size) or pytest.fail("buffer"))
    for name in ("Brighten", "Darken", "Invert", "Grayscale", "Monochrome", "Sepia"):
        for order in ("RGBA", "BGRA"):
            pixels = np.zeros((4, 5, 4), np.uint8)
            pixwash.apply(pixels, name, ARGUMENTS.get(name), order=order)
            pixwash.apply(pixels[::-1], name, ARGUMENTS.get(name), order=order)
    with pytest.raises(pytest.fail.Exception):
        pixwash.apply(np.zeros((4, 5, 4), np.uint8), "Soften")
    assert taken == [(4, 5)]


def test_the_buffer_is_each_threads_and_kept_across_sizes(clib, random_picture) -> None:
    """Calls of different sizes one after another and in threads at once:
    each thread keeps one buffer, grown for a larger picture and kept for a
    smaller one, and no call sees another's pixels."""
    sizes = [(40, 30), (7, 5), (60, 61), (1, 1), (33, 90)]
    pictures = [random_picture(h, w) for h, w in sizes]
    wanted = [clib.run("Soften", p) for p in pictures]

    def run_all(shift: int, failures: list, buffers: list) -> None:
        for k in range(3 * len(sizes)):
            i = (k + shift) % len(sizes)
            pixels = np.ascontiguousarray(pictures[i][..., FROM_BGRA["RGBA"]])
            pixwash.apply(pixels, "Soften")
            if not np.array_equal(pixels, wanted[i][..., FROM_BGRA["RGBA"]]):
                failures.append((shift, sizes[i]))
            buffers.append(_arrays._buffers.bytes)

    failures: list = []
    ours: list = []
    run_all(0, failures, ours)
    assert len({id(b) for b in ours[len(sizes):]}) == 1, "a new buffer for a picture no larger"
    assert ours[-1].size >= 60 * 61 * 4
    per_thread = [[] for _ in range(6)]
    threads = [threading.Thread(target=run_all, args=(t, failures, per_thread[t])) for t in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    last = {id(b[-1]) for b in per_thread} | {id(ours[-1])}
    assert len(last) == 7, "threads share a buffer"


def test_filter_image_results_are_their_own(random_picture) -> None:
    """A colour result keeps its pixels through later calls (each result has
    memory of its own), and can be changed like any image."""
    images = [Image.fromarray(random_picture(9, 11)[..., :3]), Image.fromarray(random_picture(9, 11))]
    first = [pixwash.filter_image(im, "Invert") for im in images]
    before = [r.tobytes() for r in first]
    for im in images:
        pixwash.filter_image(im, "Sepia")
        pixwash.filter_image(im.convert("L"), "Soften")
    assert [r.tobytes() for r in first] == before
    first[0].putpixel((0, 0), (1, 2, 3))
    assert first[0].getpixel((0, 0)) == (1, 2, 3)
    assert first[1].tobytes() == before[1]
