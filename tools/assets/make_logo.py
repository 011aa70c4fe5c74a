#!/usr/bin/python3
"""Draws the launcher's logo and writes it as SVG, as a 512 x 512 PNG and as a seven-size ICO.

    /usr/bin/python3 tools/assets/make_logo.py [--out src/assets]

The mark is a "V" whose open middle holds an "M" valley (mint) and a small diamond. All three
outputs come from the one list of shapes below, so they always agree.
"""
import argparse
import pathlib
import struct

from raster import Canvas

VIEW = 340          # the drawing's own square, in which the shapes are moved by OFFSET
OFFSET = (10, 5)
LIME = "#A8FF78"
MINT = "#78FFD6"
SHAPES = [
    (LIME, [(0, 20), (70, 20), (160, 246), (250, 20), (320, 20), (190, 330), (130, 330)]),
    (MINT, [(102, 20), (218, 20), (160, 158)]),
    (LIME, [(160, 168), (174, 186), (160, 204), (146, 186)]),
]
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def svg_text():
    paths = "".join(
        '<path fill="%s" d="M%s Z"/>' % (colour, " L".join("%d %d" % p for p in points))
        for colour, points in SHAPES)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" '
            'viewBox="0 0 %d %d"><title>Velmoran VM</title>'
            '<g transform="translate(%d %d)">%s</g></svg>\n' % (VIEW, VIEW, *OFFSET, paths))


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


def render(size):
    canvas = Canvas(size, size)
    scale = size / VIEW
    for colour, points in SHAPES:
        placed = [((x + OFFSET[0]) * scale, (y + OFFSET[1]) * scale) for x, y in points]
        canvas.fill_polygon(placed, rgb(colour))
    return canvas.png_bytes()


def ico_bytes(images):
    """An icon file whose entries are stored as PNG, 32 bits per pixel."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, data = b"", b""
    for size, png in images:
        side = 0 if size >= 256 else size  # 0 stands for 256 in an icon directory
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        data += png
        offset += len(png)
    return header + directory + data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default="src/assets")
    out = pathlib.Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "logo.svg").write_text(svg_text(), encoding="utf-8")
    (out / "logo.png").write_bytes(render(512))
    (out / "logo.ico").write_bytes(ico_bytes([(s, render(s)) for s in ICON_SIZES]))


if __name__ == "__main__":
    main()
