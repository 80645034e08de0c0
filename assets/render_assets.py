#!/usr/bin/env python3
"""Renders the SVG sources in this folder to the PNG and ICO files the
program loads. Needs rsvg-convert (Debian: librsvg2-bin). Run from anywhere:

    python3 assets/render_assets.py

The ICO files hold one PNG-compressed image per size (the Windows Vista+
icon layout), so no image library is needed here.
"""

import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent

# source SVG -> (PNG written next to it, pixel size)
PNGS = {
    "nolu_zude_voro_tool.svg": ("nolu_zude_voro_tool.png", 256),
    "fl_studio_logo.svg": ("fl_studio_logo.png", 160),
    "ableton_live_logo.svg": ("ableton_live_logo.png", 160),
    "nav/dashboard.svg": ("nav/dashboard.png", 64),
    "nav/autosave.svg": ("nav/autosave.png", 64),
    "nav/backup.svg": ("nav/backup.png", 64),
    "nav/restore.svg": ("nav/restore.png", 64),
    "nav/settings.svg": ("nav/settings.png", 64),
    "nav/update.svg": ("nav/update.png", 64),
    "nav/log.svg": ("nav/log.png", 64),
    "nav/disk.svg": ("nav/disk.png", 128),
    "nav/database.svg": ("nav/database.png", 64),
    "nav/folder.svg": ("nav/folder.png", 64),
    "ui/chevron_down.svg": ("ui/chevron_down.png", 32),
    "ui/chevron_up.svg": ("ui/chevron_up.png", 32),
    "ui/check_white.svg": ("ui/check_white.png", 32),
    "ui/check_dark.svg": ("ui/check_dark.png", 32),
}

# source SVG -> (ICO written next to it, sizes inside)
ICOS = {
    "nolu_zude_voro_tool.svg": ("nolu_zude_voro_tool.ico", [16, 24, 32, 48, 64, 128, 256]),
    "nolu_tray_icon.svg": ("nolu_tray_icon.ico", [16, 20, 24, 32, 48, 64]),
}


def render(svg: Path, out: Path, size: int) -> None:
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        ["rsvg-convert", "-w", str(size), "-h", str(size), "-o", str(out), str(svg)],
        check=True,
    )


def write_ico(out: Path, images: list) -> None:
    """images: list of (size, png bytes), smallest first."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 means 256 in an ICO directory
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        data += png
    tmp = out.with_suffix(".ico.tmp")
    tmp.write_bytes(header + entries + data)
    tmp.replace(out)


def main() -> int:
    if shutil.which("rsvg-convert") is None:
        print("rsvg-convert not found (install librsvg2-bin)", file=sys.stderr)
        return 1
    for src, (dst, size) in PNGS.items():
        render(HERE / src, HERE / dst, size)
        print(f"{dst} ({size} px)")
    with tempfile.TemporaryDirectory() as tmp:
        for src, (dst, sizes) in ICOS.items():
            images = []
            for size in sizes:
                png = Path(tmp) / f"{Path(dst).stem}_{size}.png"
                render(HERE / src, png, size)
                images.append((size, png.read_bytes()))
            write_ico(HERE / dst, images)
            print(f"{dst} ({', '.join(str(s) for s in sizes)} px)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
