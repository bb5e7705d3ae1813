#!/usr/bin/env python3
"""Draws a Dear ImGui frame's exported draw lists on the CPU, the way its
Vulkan back end's pipeline does: triangles in order, each clipped to its
command's scissor, colour = vertex colour (interpolated) x the font atlas
sampled bilinearly with wrapping texel addressing, blended onto the target
with source alpha (colour: src*a + dst*(1-a); alpha: src + dst*(1-a)), the
result written as 8-bit values without any colour-space change.

Usage: imgui_frame_oracle.py FRAME.json EXPECTED.rgba EXCEPTED.mask

FRAME.json: {"width", "height", "clear": [r,g,b,a] (0..1),
 "framebufferScale": [sx, sy], "displayPos": [x, y],
 "atlas": {"path", "width", "height"} (RGBA8 rows),
 "lists": [{"vertices": [x, y, u, v, rgba32, ...], "indices": [...],
            "commands": [{"clip": [x0,y0,x1,y1], "count", "offset",
                          "vertexOffset"}]}]}
Writes the expected picture (RGBA8 rows) and a mask (one byte per pixel,
1 where a triangle edge passes so close to the pixel's centre that whether
the rasteriser covers it is a matter of its rounding)."""
import json
import sys

import numpy as np

EDGE = 1.0 / 64.0  # pixels: closer than this to an edge, coverage may go either way


def sample_bilinear(atlas, u, v):
    h, w, _ = atlas.shape
    x = u * w - 0.5
    y = v * h - 0.5
    x0 = np.floor(x)
    y0 = np.floor(y)
    fx = (x - x0)[:, None]
    fy = (y - y0)[:, None]
    x0 = x0.astype(np.int64)
    y0 = y0.astype(np.int64)
    x1 = (x0 + 1) % w
    y1 = (y0 + 1) % h
    x0 %= w
    y0 %= h
    top = atlas[y0, x0] * (1 - fx) + atlas[y0, x1] * fx
    bottom = atlas[y1, x0] * (1 - fx) + atlas[y1, x1] * fx
    return top * (1 - fy) + bottom * fy


def main():
    frame_path, expected_path, mask_path = sys.argv[1:4]
    with open(frame_path) as f:
        frame = json.load(f)
    width, height = frame["width"], frame["height"]
    sx, sy = frame["framebufferScale"]
    px, py = frame["displayPos"]
    atlas_info = frame["atlas"]
    atlas = np.fromfile(atlas_info["path"], dtype=np.uint8).reshape(
        atlas_info["height"], atlas_info["width"], 4).astype(np.float64) / 255.0
    target = np.empty((height, width, 4), dtype=np.float64)
    target[:, :] = np.floor(np.array(frame["clear"]) * 255.0 + 0.5) / 255.0
    excepted = np.zeros((height, width), dtype=bool)
    fb_width = int(width)
    fb_height = int(height)

    for draw_list in frame["lists"]:
        vertices = np.array(draw_list["vertices"], dtype=np.float64).reshape(-1, 5)
        positions = vertices[:, 0:2]
        uvs = vertices[:, 2:4]
        packed = vertices[:, 4].astype(np.uint64)
        colours = np.stack([(packed >> s) & 0xFF for s in (0, 8, 16, 24)], axis=1).astype(np.float64) / 255.0
        indices = np.array(draw_list["indices"], dtype=np.int64)
        for command in draw_list["commands"]:
            # The back end's scissor: the clip rectangle in framebuffer
            # space, clamped to it, truncated to integers.
            cx0 = max((command["clip"][0] - px) * sx, 0.0)
            cy0 = max((command["clip"][1] - py) * sy, 0.0)
            cx1 = min((command["clip"][2] - px) * sx, float(fb_width))
            cy1 = min((command["clip"][3] - py) * sy, float(fb_height))
            if cx1 <= cx0 or cy1 <= cy0:
                continue
            left, top = int(cx0), int(cy0)
            right = left + int(cx1 - cx0)
            bottom = top + int(cy1 - cy0)
            first = command["offset"]
            base = command["vertexOffset"]
            for t in range(first, first + command["count"], 3):
                tri = indices[t:t + 3] + base
                p = (positions[tri] - [px, py]) * [sx, sy]
                draw_triangle(target, excepted, p, uvs[tri], colours[tri], atlas, left, top, right, bottom)

    out = np.clip(np.floor(target * 255.0 + 0.5), 0, 255).astype(np.uint8)
    out.tofile(expected_path)
    excepted.astype(np.uint8).tofile(mask_path)


def draw_triangle(target, excepted, p, uv, colour, atlas, left, top, right, bottom):
    x0 = max(int(np.floor(p[:, 0].min())) - 1, left)
    x1 = min(int(np.ceil(p[:, 0].max())) + 1, right)
    y0 = max(int(np.floor(p[:, 1].min())) - 1, top)
    y1 = min(int(np.ceil(p[:, 1].max())) + 1, bottom)
    if x1 <= x0 or y1 <= y0:
        return
    area = (p[1, 0] - p[0, 0]) * (p[2, 1] - p[0, 1]) - (p[1, 1] - p[0, 1]) * (p[2, 0] - p[0, 0])
    if area == 0.0:
        return
    ys, xs = np.mgrid[y0:y1, x0:x1]
    cx = xs.ravel() + 0.5
    cy = ys.ravel() + 0.5
    # Edge functions scaled to distances in pixels, positive inside.
    weights = []
    distances = []
    for i in range(3):
        a = p[(i + 1) % 3]
        b = p[(i + 2) % 3]
        e = (b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0])
        if area < 0:
            e = -e
        weights.append(e / abs(area))
        length = np.hypot(b[0] - a[0], b[1] - a[1])
        distances.append(e / length if length > 0 else np.full_like(e, np.inf))
    distances = np.stack(distances)
    nearest = distances.min(axis=0)
    inside = nearest > EDGE
    near_edge = np.abs(nearest) <= EDGE
    ex = xs.ravel()[near_edge]
    ey = ys.ravel()[near_edge]
    excepted[ey, ex] = True
    if not inside.any():
        return
    w = np.stack(weights)[:, inside]
    u = (w * uv[:, 0:1]).sum(axis=0)
    v = (w * uv[:, 1:2]).sum(axis=0)
    vertex_colour = (w[:, :, None] * colour[:, None, :]).sum(axis=0)
    src = vertex_colour * sample_bilinear(atlas, u, v)
    tx = xs.ravel()[inside]
    ty = ys.ravel()[inside]
    dst = target[ty, tx]
    a = src[:, 3:4]
    blended = np.empty_like(dst)
    blended[:, 0:3] = src[:, 0:3] * a + dst[:, 0:3] * (1 - a)
    blended[:, 3] = src[:, 3] + dst[:, 3] * (1 - src[:, 3])
    # The target holds 8-bit values between draws.
    target[ty, tx] = np.floor(np.clip(blended, 0.0, 1.0) * 255.0 + 0.5) / 255.0


if __name__ == "__main__":
    main()
