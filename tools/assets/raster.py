"""A small rasteriser for the asset scripts: anti-aliased polygons on an RGBA canvas and a
PNG writer (zlib only), so the assets need nothing beyond Python itself."""
import math
from array import array
import struct
import zlib

SUBROWS = 5  # vertical samples per pixel row; horizontal coverage is computed exactly


class Canvas:
    """Straight (not premultiplied) RGBA in floats 0..1, one flat array per channel."""

    def __init__(self, width, height, background=(0.0, 0.0, 0.0, 0.0)):
        self.width = width
        self.height = height
        count = width * height
        self.channels = [array("d", [value]) * count for value in background]

    def blend(self, x, y, color, alpha):
        if alpha <= 0.0:
            return
        alpha = min(alpha, 1.0)
        i = y * self.width + x
        red, green, blue, cover = self.channels
        below = cover[i] * (1.0 - alpha)
        out_alpha = alpha + below
        if out_alpha <= 0.0:
            return
        red[i] = (color[0] * alpha + red[i] * below) / out_alpha
        green[i] = (color[1] * alpha + green[i] * below) / out_alpha
        blue[i] = (color[2] * alpha + blue[i] * below) / out_alpha
        cover[i] = out_alpha

    def fill_polygon(self, points, color, opacity=1.0):
        """Fills a closed polygon (list of (x, y) in pixels) with even-odd coverage."""
        ys = [p[1] for p in points]
        top = max(0, int(math.floor(min(ys))))
        bottom = min(self.height - 1, int(math.ceil(max(ys))))
        edges = list(zip(points, points[1:] + points[:1]))
        for y in range(top, bottom + 1):
            coverage = polygon_row_coverage(edges, y, self.width)
            for x, amount in coverage.items():
                self.blend(x, y, color, amount * opacity)

    def png_bytes(self, with_alpha=True):
        used = self.channels if with_alpha else self.channels[:3]
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            start = y * self.width
            line = bytearray(len(used) * self.width)
            for c, channel in enumerate(used):
                line[c::len(used)] = bytes(to_byte(v) for v in channel[start:start + self.width])
            rows.extend(line)
        return encode_png(self.width, self.height, bytes(rows), with_alpha)


def to_byte(value):
    return max(0, min(255, int(round(value * 255.0))))


def polygon_row_coverage(edges, y, width):
    """Coverage (0..1) of each touched pixel of row y, from SUBROWS horizontal sample lines."""
    coverage = {}
    for k in range(SUBROWS):
        sample_y = y + (k + 0.5) / SUBROWS
        crossings = []
        for (x0, y0), (x1, y1) in edges:
            if (y0 <= sample_y < y1) or (y1 <= sample_y < y0):
                crossings.append(x0 + (sample_y - y0) * (x1 - x0) / (y1 - y0))
        crossings.sort()
        for left, right in zip(crossings[0::2], crossings[1::2]):
            add_span(coverage, max(0.0, left), min(float(width), right), 1.0 / SUBROWS)
    return coverage


def add_span(coverage, left, right, weight):
    if right <= left:
        return
    first = int(left)
    last = min(int(math.ceil(right)) - 1, int(right))
    for x in range(first, last + 1):
        inside = min(right, x + 1.0) - max(left, float(x))
        if inside > 0.0:
            coverage[x] = coverage.get(x, 0.0) + inside * weight


def encode_png(width, height, filtered_rows, with_alpha):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if with_alpha else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(filtered_rows, 9)) + chunk(b"IEND", b""))
