#!/usr/bin/python3
"""Renders the server banner: floating islands around a glowing portal at dusk.

    /usr/bin/python3 tools/assets/make_banner.py [--out src/assets]

1672 x 941, 8-bit RGB. Everything is computed here (sky, glow, stars, islands, waterfalls,
portal), with a fixed seed, so the same script always gives the same picture.
"""
import argparse
import math
import pathlib
import random

from raster import Canvas

WIDTH, HEIGHT = 1672, 941
PORTAL = (1130.0, 392.0)        # centre of the portal's opening
PORTAL_RADII = (96.0, 150.0)    # half width, half height of the opening
SEED = 26


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


SKY_TOP = hex_colour("#07111f")
SKY_MID = hex_colour("#123446")
SKY_LOW = hex_colour("#3b5a5c")
HAZE = hex_colour("#d9b98a")
PORTAL_LIGHT = hex_colour("#78ffd6")
PORTAL_VIOLET = hex_colour("#8f6bff")


def paint_sky(canvas, rng):
    red, green, blue, alpha = canvas.channels
    stars = {(rng.randrange(WIDTH), rng.randrange(int(HEIGHT * 0.55))): rng.random()
             for _ in range(420)}
    px, py = PORTAL
    for y in range(HEIGHT):
        t = y / (HEIGHT - 1)
        base = mix(SKY_TOP, SKY_MID, t / 0.55) if t < 0.55 else mix(SKY_MID, SKY_LOW, (t - 0.55) / 0.45)
        haze_row = max(0.0, (t - 0.62) / 0.38) ** 2 * 0.35
        for x in range(WIDTH):
            # soft cloud bands: a few sines, so there is texture without a noise library
            band = (math.sin(x * 0.004 + y * 0.011) + math.sin(x * 0.0093 - y * 0.006 + 1.7)
                    + 0.5 * math.sin(x * 0.021 + y * 0.017)) / 2.5
            cloud = max(0.0, band) * 0.10 * (0.4 + t)
            dx, dy = (x - px) / 520.0, (y - py) / 360.0
            glow = math.exp(-(dx * dx + dy * dy) * 2.2)
            r, g, b = base
            r += cloud * 0.6 + haze_row * HAZE[0] + glow * (0.20 * PORTAL_LIGHT[0] + 0.22 * PORTAL_VIOLET[0])
            g += cloud * 0.8 + haze_row * HAZE[1] + glow * (0.20 * PORTAL_LIGHT[1] + 0.22 * PORTAL_VIOLET[1])
            b += cloud * 0.9 + haze_row * HAZE[2] + glow * (0.20 * PORTAL_LIGHT[2] + 0.22 * PORTAL_VIOLET[2])
            i = y * WIDTH + x
            red[i], green[i], blue[i], alpha[i] = r, g, b, 1.0
    for (x, y), bright in stars.items():
        fade = 1.0 - y / (HEIGHT * 0.55)
        canvas.blend(x, y, (1.0, 1.0, 0.95), (0.35 + 0.65 * bright) * fade)


def island_outline(cx, top, half_width, depth, rng, jag=9):
    """A floating island: a gently domed grass top and a jagged rock cone beneath it."""
    points = []
    steps = 28
    for k in range(steps + 1):
        u = -1.0 + 2.0 * k / steps
        points.append((cx + u * half_width, top - (1.0 - u * u) * half_width * 0.05))
    for k in range(1, jag):
        u = 1.0 - 2.0 * k / jag
        reach = (1.0 - abs(u)) ** 0.8
        wobble = rng.uniform(-0.18, 0.18) * depth
        points.append((cx + u * half_width * (0.92 - 0.25 * reach), top + depth * reach + wobble * reach))
    return points


def draw_island(canvas, rng, cx, top, half_width, depth, far):
    """far runs from 0 (near, full colour) to 1 (distant, fading into the sky)."""
    rock = mix(hex_colour("#3a3230"), hex_colour("#51636b"), far)
    rock_dark = mix(hex_colour("#1f1a1c"), hex_colour("#3f5058"), far)
    grass = mix(hex_colour("#6fcf52"), hex_colour("#7fa892"), far)
    grass_light = mix(hex_colour("#b4f580"), hex_colour("#a9c7b4"), far)
    outline = island_outline(cx, top, half_width, depth, rng)
    canvas.fill_polygon(outline, rock)
    # shaded right flank of the rock
    flank = [(cx, top + 4), (cx + half_width * 0.9, top + 4), (cx + half_width * 0.1, top + depth * 0.95)]
    canvas.fill_polygon(flank, rock_dark, 0.55)
    # strata lines across the rock
    for level in (0.22, 0.45, 0.68):
        y = top + depth * level
        width = half_width * (1.0 - level) * 0.85
        canvas.fill_polygon([(cx - width, y), (cx + width, y + 3), (cx + width, y + 6), (cx - width, y + 3)],
                            rock_dark, 0.5)
    # the grass cap with a lit rim
    cap = [(cx - half_width * 1.02, top + 2)]
    for k in range(21):
        u = -1.0 + 2.0 * k / 20
        cap.append((cx + u * half_width * 1.02, top - (1.0 - u * u) * half_width * 0.05 - 3))
    cap += [(cx + half_width * 1.02, top + 2)]
    for k in range(12, -1, -1):
        u = -1.0 + 2.0 * k / 12
        cap.append((cx + u * half_width, top + 10 + rng.uniform(0, 8) * (1 - abs(u))))
    canvas.fill_polygon(cap, grass)
    canvas.fill_polygon([(cx - half_width, top - 1), (cx + half_width, top - 1),
                         (cx + half_width, top + 2), (cx - half_width, top + 2)], grass_light, 0.6)
    return grass


def draw_tree(canvas, x, ground, height, colour):
    trunk = hex_colour("#3b2a20")
    canvas.fill_polygon([(x - height * 0.05, ground), (x + height * 0.05, ground),
                         (x + height * 0.04, ground - height * 0.35), (x - height * 0.04, ground - height * 0.35)], trunk)
    for level, spread in ((0.25, 0.36), (0.5, 0.28), (0.72, 0.19)):
        base = ground - height * level
        canvas.fill_polygon([(x - height * spread, base), (x + height * spread, base),
                             (x, base - height * 0.42)], colour)


def draw_waterfall(canvas, x, top, length, width):
    water = hex_colour("#bfefff")
    for step in range(int(length)):
        fade = 1.0 - step / length
        y = int(top + step)
        if 0 <= y < HEIGHT:
            sway = math.sin(step * 0.05) * 1.5
            for dx in range(int(width)):
                xx = int(x + dx + sway)
                if 0 <= xx < WIDTH:
                    edge = 1.0 - abs(dx - width / 2) / (width / 2)
                    canvas.blend(xx, y, water, 0.55 * fade * edge)


def draw_portal(canvas):
    """A standing stone ring whose opening glows mint at the rim and violet inside."""
    px, py = PORTAL
    rx, ry = PORTAL_RADII
    stone = hex_colour("#2a2f3a")
    stone_light = hex_colour("#47505f")
    blocks = 16
    for k in range(blocks):
        a0 = 2 * math.pi * k / blocks + 0.03
        a1 = 2 * math.pi * (k + 1) / blocks - 0.03
        ring = []
        for a in (a0, (a0 + a1) / 2, a1):
            ring.append((px + math.cos(a) * (rx + 44), py + math.sin(a) * (ry + 44)))
        for a in (a1, (a0 + a1) / 2, a0):
            ring.append((px + math.cos(a) * (rx + 6), py + math.sin(a) * (ry + 6)))
        canvas.fill_polygon(ring, stone_light if k % 3 == 0 else stone)
    red, green, blue, _ = canvas.channels
    for y in range(int(py - ry - 30), int(py + ry + 30)):
        for x in range(int(px - rx - 30), int(px + rx + 30)):
            nx, ny = (x - px) / rx, (y - py) / ry
            d = math.sqrt(nx * nx + ny * ny)
            i = y * WIDTH + x
            if d < 1.0:
                angle = math.atan2(ny, nx)
                swirl = 0.5 + 0.5 * math.sin(angle * 3.0 + d * 9.0)
                inner = mix(PORTAL_VIOLET, hex_colour("#1b0f3d"), 1.0 - d)
                colour = mix(inner, PORTAL_LIGHT, (d ** 6) * 0.9 + swirl * 0.18 * d)
                red[i], green[i], blue[i] = colour
            elif d < 1.25:
                glow = (1.25 - d) / 0.25
                red[i] += PORTAL_LIGHT[0] * glow * 0.35
                green[i] += PORTAL_LIGHT[1] * glow * 0.35
                blue[i] += PORTAL_LIGHT[2] * glow * 0.35


def scatter_motes(canvas, rng):
    """Sparks drifting out of the portal."""
    px, py = PORTAL
    for _ in range(160):
        angle = rng.uniform(0, 2 * math.pi)
        dist = rng.uniform(170, 480)
        x = int(px + math.cos(angle) * dist * 1.2)
        y = int(py + math.sin(angle) * dist * 0.7)
        size = rng.choice((1, 1, 2, 2, 3))
        for dy in range(-size, size + 1):
            for dx in range(-size, size + 1):
                if 0 <= x + dx < WIDTH and 0 <= y + dy < HEIGHT:
                    fall = 1.0 - (abs(dx) + abs(dy)) / (2 * size + 1)
                    canvas.blend(x + dx, y + dy, PORTAL_LIGHT, 0.6 * fall * (1 - dist / 560))


def render():
    rng = random.Random(SEED)
    canvas = Canvas(WIDTH, HEIGHT, (0.0, 0.0, 0.0, 1.0))
    paint_sky(canvas, rng)
    # far islands first, each nearer one over them
    far_islands = [(230, 300, 80, 110), (560, 210, 55, 80), (1500, 250, 70, 95), (820, 520, 60, 85)]
    for cx, top, hw, depth in far_islands:
        colour = draw_island(canvas, rng, cx, top, hw, depth, 0.75)
        draw_tree(canvas, cx - hw * 0.3, top - 2, hw * 0.45, colour)
    draw_waterfall(canvas, 235, 330, 210, 7)
    # the portal's island
    main_top = PORTAL[1] + PORTAL_RADII[1] + 40
    draw_island(canvas, rng, PORTAL[0], main_top, 300, 300, 0.0)
    draw_portal(canvas)
    draw_waterfall(canvas, PORTAL[0] - 250, main_top + 16, 330, 12)
    draw_waterfall(canvas, PORTAL[0] + 205, main_top + 20, 260, 9)
    pine = hex_colour("#3f9a45")
    for x, h in ((PORTAL[0] - 250, 110), (PORTAL[0] - 205, 80), (PORTAL[0] + 215, 96), (PORTAL[0] + 262, 70)):
        draw_tree(canvas, x, main_top - 2, h, pine)
    # near islands, larger and darker, framing the left side
    colour = draw_island(canvas, rng, 420, 640, 190, 230, 0.15)
    for x, h in ((330, 90), (390, 120), (520, 84)):
        draw_tree(canvas, x, 638, h, hex_colour("#4aa64a"))
    draw_waterfall(canvas, 560, 660, 280, 10)
    draw_island(canvas, rng, 1580, 760, 150, 200, 0.1)
    scatter_motes(canvas, rng)
    return canvas.png_bytes(with_alpha=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default="src/assets")
    out = pathlib.Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)
    (out / "minigame-banner.png").write_bytes(render())


if __name__ == "__main__":
    main()
