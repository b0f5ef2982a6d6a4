"""Seed corpus of the icon target: icons of 1, 4, 8, 24 and 32 bits with their masks, several
images in one file, and an image stored as PNG."""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmpfiles  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def icon_image(size, bpp):
    n = 1 << bpp if bpp <= 8 else 0
    if n:
        px = bmpfiles.pattern(size, size, n)
        pal = bmpfiles.grey_palette(n)
    else:
        px = [[(0xFF000000 if (x + y) % 3 else 0x40000000) | (x * 9) << 16 | (y * 9) << 8 for x in range(size)]
              for y in range(size)]
        pal = None
    head, bits = bmpfiles.dib(size, size, bpp, px, palette=pal)
    # An icon's header counts the XOR bits and the AND mask: twice the height.
    head = head[:8] + struct.pack("<i", size * 2) + head[12:]
    mask_row = ((size + 31) // 32) * 4
    mask = b"".join(bytes([0x0F if y % 2 else 0xF0]) * mask_row for y in range(size))
    return head + bits + mask

def png(size):
    raw = b"".join(b"\0" + bytes((x * 16 + y) % 256 for x in range(size * 4)) for y in range(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

def ico(images):
    """images: (size, bpp, body)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b"", b""
    for size, bpp, body in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bpp, len(body), offset + len(bodies))
        bodies += body
    return head + entries + bodies

files = {f"bits{bpp}": ico([(16, bpp, icon_image(16, bpp))]) for bpp in (1, 4, 8, 24, 32)}
files["several"] = ico([(16, 8, icon_image(16, 8)), (32, 32, icon_image(32, 32)), (24, 4, icon_image(24, 4))])
files["png"] = ico([(32, 32, png(32))])
for name, data in files.items():
    with open(os.path.join(out, name + ".ico"), "wb") as f:
        f.write(data)
