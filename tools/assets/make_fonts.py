#!/usr/bin/python3
"""Makes the page's three Inter faces and their licence text from Debian's fonts-inter.

    /usr/bin/python3 tools/assets/make_fonts.py [--out src/assets]

Debian ships Inter as static OpenType files with CFF outlines; the page wants TrueType files,
so the cubic outlines are turned into quadratic ones and stored in a glyf table. The licence
text is taken from the package's copyright file, so it always matches the fonts we ship.
"""
import argparse
import gzip
import pathlib
import re

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

INTER_DIR = pathlib.Path("/usr/share/fonts/opentype/inter")
COPYRIGHT = pathlib.Path("/usr/share/doc/fonts-inter/copyright")
FACES = {"inter-400.ttf": "Inter-Regular.otf",
         "inter-600.ttf": "Inter-SemiBold.otf",
         "inter-800.ttf": "Inter-ExtraBold.otf"}
# Largest distance, in font units (2048 per em here), between a cubic and its quadratic stand-in.
MAX_CURVE_ERROR = 1.0


def quadratic_glyphs(font):
    glyph_set = font.getGlyphSet()
    glyphs = {}
    for name in font.getGlyphOrder():
        pen = TTGlyphPen(glyph_set)
        # TrueType winds outer contours clockwise, CFF counter-clockwise
        glyph_set[name].draw(Cu2QuPen(pen, MAX_CURVE_ERROR, reverse_direction=True))
        glyphs[name] = pen.glyph()
    return glyphs


def to_truetype(source, target):
    font = TTFont(source, recalcTimestamp=False)  # the same bytes at every run
    glyf = newTable("glyf")
    glyf.glyphOrder = font.getGlyphOrder()
    glyf.glyphs = quadratic_glyphs(font)
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    for tag in ("CFF ", "VORG"):
        if tag in font:
            del font[tag]
    font.sfntVersion = "\x00\x01\x00\x00"
    font["head"].glyphDataFormat = 0

    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
                  "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
                  "maxComponentElements", "maxComponentDepth"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1

    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = glyf.glyphOrder
    font.save(target)


def licence_text():
    """The OFL stanza of the Debian copyright file, unfolded, under the font's notice line."""
    text = COPYRIGHT.read_text(encoding="utf-8")
    copyright_line = re.search(r"^Copyright: (.+)$", text, re.M).group(1).strip()
    stanza = re.search(r"^License: OFL-1\.1\n((?: .*\n?)+)", text, re.M).group(1)
    lines = [line[1:] for line in stanza.splitlines()]
    body = "\n".join("" if line == "." else line for line in lines).strip("\n")
    return ("Copyright " + copyright_line + " (https://github.com/rsms/inter)\n\n"
            "This Font Software is licensed under the SIL Open Font License, Version 1.1.\n"
            "This license is copied below, and is also available with a FAQ at:\n"
            "https://openfontlicense.org\n\n"
            "-----------------------------------------------------------\n"
            "SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007\n"
            "-----------------------------------------------------------\n\n"
            + body + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default="src/assets")
    out = pathlib.Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)
    for target, source in FACES.items():
        to_truetype(INTER_DIR / source, out / target)
    (out / "Inter-OFL.txt").write_text(licence_text(), encoding="utf-8")


if __name__ == "__main__":
    main()
