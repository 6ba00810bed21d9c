"""Draws samples/photo.jpg, the photograph-like picture of the docs' gallery:
a lake under mountains at evening, with clouds, a shore of trees, ripples
and film grain, so that the gallery has fine detail, smooth sky and edges to
show. numpy and Pillow (Debian: python3-numpy, python3-pil).

    python3 samples/make_photo.py OUT.jpg
"""

import sys

import numpy as np
from PIL import Image, ImageFilter

W, H = 1500, 1000
rng = np.random.default_rng(25)


def ridge(octaves, base, rough):
    """A ridge line across the picture: fractal noise, one height a column."""
    x = np.linspace(0, 1, W)
    y = np.zeros(W)
    for k in range(octaves):
        f = 2 ** k
        phase = rng.uniform(0, 2 * np.pi, 3)
        y += (rough ** k) * (np.sin(2 * np.pi * f * x * 1.3 + phase[0]) * 0.6 +
                             np.sin(2 * np.pi * f * x * 2.9 + phase[1]) * 0.4)
    return base + y


def noise(scale, blur):
    n = rng.normal(0, 1, (H // scale + 2, W // scale + 2)).astype(np.float32)
    img = Image.fromarray(((n - n.min()) / (n.max() - n.min()) * 255).astype(np.uint8))
    img = img.resize((W, H), Image.BICUBIC).filter(ImageFilter.GaussianBlur(blur))
    return np.asarray(img, np.float32) / 255.0


yy = np.linspace(0, 1, H)[:, None] * np.ones((1, W))
xx = np.ones((H, 1)) * np.linspace(0, 1, W)[None, :]
horizon = 0.58
# The sky: deep blue above, warm near the horizon, a low sun, clouds.
t = np.clip(yy / horizon, 0, 1)
sky = np.stack([40 + 205 * t ** 1.6, 70 + 130 * t ** 1.3, 140 + 40 * t], -1)
sun = np.exp(-(((xx - 0.7) * 1.5) ** 2 + ((yy - 0.46) * 2.2) ** 2) * 60)
sky += sun[..., None] * np.array([60, 40, 0])
clouds = np.clip((noise(60, 8) * 0.7 + noise(12, 2) * 0.3 - 0.5) * 3, 0, 1) * (1 - t) ** 0.7
sky = sky * (1 - clouds[..., None] * 0.5) + clouds[..., None] * np.array([250, 225, 215]) * 0.5
picture = sky

# Mountain ranges, paler with distance.
for base, rough, colour, haze in [(0.40, 0.55, (95, 100, 135), 0.55), (0.47, 0.6, (60, 70, 90), 0.3),
                                  (0.53, 0.65, (35, 50, 45), 0.1)]:
    line = ridge(8, base, rough) * 0.04 + base - 0.03
    mask = yy > line[None, :]
    rock = noise(6, 1.0)[..., None] * 40 - 20
    shade = np.array(colour) + rock
    shade = shade * (1 - haze) + np.array([200, 170, 160]) * haze
    picture = np.where(mask[..., None], shade, picture)

# The shore: a band of trees, detailed.
trees = ridge(9, 0.0, 0.75) * 0.012 + horizon - 0.025 + (noise(2, 0.6)[0] - 0.5) * 0.02
mask = (yy > trees[None, :]) & (yy <= horizon)
foliage = np.stack([20 + noise(2, 0.5) * 50, 45 + noise(3, 0.5) * 60, 25 + noise(2, 0.5) * 30], -1)
picture = np.where(mask[..., None], foliage, picture)

# The lake: the scene above mirrored, darker, broken by ripples.
below = yy > horizon
rows = np.arange(H)
mirror = np.clip((2 * horizon * H - rows).astype(int), 0, H - 1)
ripple = (np.sin(rows[:, None] * 0.9 + noise(30, 3) * 20) * 6).astype(int)
cols = np.clip(np.arange(W)[None, :] + ripple, 0, W - 1)
reflection = picture[mirror[:, None], cols] * 0.72 + np.array([5, 12, 20])
glint = (noise(1, 0.3) > 0.62) * sun[mirror[:, None], cols] * 120
reflection += glint[..., None]
picture = np.where(below[..., None], reflection, picture)

# A foreground of reeds at the lower left, then grain.
for _ in range(260):
    x0 = int(rng.uniform(0, W * 0.35))
    h = rng.uniform(0.08, 0.2) * H
    lean = rng.uniform(-0.15, 0.15)
    for s in np.linspace(0, 1, int(h)):
        y = int(H - 1 - s * h)
        x = int(x0 + lean * s * h)
        if 0 <= x < W - 2:
            picture[y, x:x + 2] = picture[y, x:x + 2] * 0.3 + np.array([60, 55, 25]) * 0.7
picture += rng.normal(0, 4, picture.shape)
out = Image.fromarray(np.clip(picture, 0, 255).astype(np.uint8))
out.save(sys.argv[1], quality=82, optimize=True)
