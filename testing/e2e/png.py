"""Reads the PNG files the test camera driver and our tools write."""
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from e2e import REPO  # noqa: E402

PLACEHOLDER = REPO / "tools/placeholder/placeholder.png"


def read_png(path):
    """Returns (width, height, pixel) where pixel(x, y) gives (r, g, b)."""
    image = GdkPixbuf.Pixbuf.new_from_file(str(path))
    data = image.get_pixels()
    stride, channels = image.get_rowstride(), image.get_n_channels()

    def pixel(x, y):
        i = y * stride + x * channels
        return tuple(data[i:i + 3])

    return image.get_width(), image.get_height(), pixel


def close_to(colour, expected, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def camera_shows_bars(path):
    """The test pattern (red, green, blue, white bars) of a 640×480 persona, letterboxed into
    1280×720: scaled to 960×720 between black bars 160 pixels wide."""
    try:
        width, height, pixel = read_png(path)
    except Exception:  # not written yet, or being replaced
        return False
    if (width, height) != (1280, 720):
        return False
    bars = [(280, (255, 0, 0)), (520, (0, 255, 0)), (760, (0, 0, 255)), (1000, (255, 255, 255))]
    return (all(close_to(pixel(x, y), colour) for x, colour in bars for y in (100, 360, 620))
            and all(close_to(pixel(x, 360), (0, 0, 0), 16) for x in (40, 1240)))


def camera_shows_placeholder(path):
    try:
        width, height, pixel = read_png(path)
    except Exception:
        return False
    _, _, expected = read_png(PLACEHOLDER)
    return (width, height) == (1280, 720) and all(
        close_to(pixel(x, y), expected(x, y), 8) for x in range(0, 1280, 40) for y in range(0, 720, 40))
