"""Writes small BMP files and device-independent bitmaps of every layout, for seed corpora."""
import struct

def _pack_rows(pixels, w, h, bpp, top_down):
    """pixels: list of rows of ints (palette indices, or 0xAARRGGBB / 16-bit words)."""
    rows = []
    for y in range(h):
        row = pixels[y]
        if bpp < 8:
            per = 8 // bpp
            data = bytearray((w + per - 1) // per)
            for x, v in enumerate(row):
                data[x // per] |= (v & ((1 << bpp) - 1)) << (8 - bpp * (x % per + 1))
        elif bpp == 8:
            data = bytearray(row)
        elif bpp == 16:
            data = b"".join(struct.pack("<H", v) for v in row)
        elif bpp == 24:
            data = b"".join(struct.pack("<I", v)[:3] for v in row)
        else:
            data = b"".join(struct.pack("<I", v) for v in row)
        data = bytes(data) + b"\0" * (-len(data) % 4)
        rows.append(data)
    if not top_down:
        rows.reverse()
    return b"".join(rows)

def rle(pixels, w, h, four):
    """Encodes rows (bottom-up) with encoded and absolute runs, and a delta, as RLE8 or RLE4."""
    out = bytearray()
    for y in reversed(range(h)):
        row = pixels[y]
        x = 0
        while x < w:
            run = 1
            while x + run < w and run < 255 and row[x + run] == row[x]:
                run += 1
            if run >= 3 or w - x < 3:
                v = row[x] if not four else (row[x] << 4) | row[x]
                out += bytes([run, v])
                x += run
            else:
                n = min(w - x, 8)
                n = max(n, 3)
                vals = row[x:x + n]
                if four:
                    packed = bytearray()
                    for i in range(0, n, 2):
                        hi = vals[i]
                        lo = vals[i + 1] if i + 1 < n else 0
                        packed.append((hi << 4) | lo)
                    body = bytes(packed)
                else:
                    body = bytes(vals)
                out += bytes([0, n]) + body + (b"\0" if len(body) % 2 else b"")
                x += n
        out += b"\0\0"  # end of line
    out += b"\0\1"  # end of bitmap
    return bytes(out)

def info_header(size, w, h, bpp, compression, image_size, colours, masks=None):
    head = struct.pack("<IiiHHIIiiII", size, w, h, 1, bpp, compression, image_size, 2835, 2835, colours, 0)
    extra = b""
    if size >= 52:
        m = masks or (0, 0, 0, 0)
        extra += struct.pack("<III", m[0], m[1], m[2])
    if size >= 56:
        extra += struct.pack("<I", (masks or (0, 0, 0, 0))[3])
    if size >= 108:
        extra += struct.pack("<I", 0x73524742) + b"\0" * 36 + b"\0" * 12  # sRGB, endpoints, gamma
    if size >= 124:
        extra += struct.pack("<IIII", 4, 0, 0, 0)
    return head + extra

def dib(w, h, bpp, pixels, compression=0, header=40, masks=None, palette=None, top_down=False):
    """A BITMAPINFO followed by its bits. masks go into the header (>= 52) or after a 40-byte one."""
    if compression in (1, 2):
        bits = rle(pixels, w, h, compression == 2)
    else:
        bits = _pack_rows(pixels, w, h, bpp, top_down)
    pal = b"".join(struct.pack("<I", c) for c in (palette or []))
    hh = -h if top_down else h
    head = info_header(header, w, hh, bpp, compression, len(bits), len(palette or []), masks)
    after = b""
    if compression == 3 and header == 40:
        after = struct.pack("<III", *masks[:3])
    return head + after + pal, bits

def bmp_file(w, h, bpp, pixels, **kw):
    head, bits = dib(w, h, bpp, pixels, **kw)
    off = 14 + len(head)
    return b"BM" + struct.pack("<IHHI", off + len(bits), 0, 0, off) + head + bits

def pattern(w, h, colours):
    return [[(x * 3 + y * 5 + (x * y) % 7) % colours for x in range(w)] for y in range(h)]

def grey_palette(n):
    return [(255 * i // max(1, n - 1)) * 0x010101 for i in range(n)]

def every_layout():
    """(name, bytes) of one BMP per depth, compression, header size and row order."""
    w, h = 13, 7
    out = []
    for bpp in (1, 4, 8):
        n = 1 << bpp
        px = pattern(w, h, n)
        for header in (40, 124):
            out.append((f"pal{bpp}_h{header}", bmp_file(w, h, bpp, px, header=header, palette=grey_palette(n))))
        out.append((f"pal{bpp}_topdown", bmp_file(w, h, bpp, px, palette=grey_palette(n), top_down=True)))
    out.append(("rle8", bmp_file(w, h, 8, pattern(w, h, 256), compression=1, palette=grey_palette(256))))
    out.append(("rle4", bmp_file(w, h, 4, pattern(w, h, 16), compression=2, palette=grey_palette(16))))
    rgb = [[(x * 20) << 16 | (y * 30) << 8 | ((x + y) * 9) for x in range(w)] for y in range(h)]
    out.append(("rgb24", bmp_file(w, h, 24, rgb)))
    out.append(("rgb24_topdown", bmp_file(w, h, 24, rgb, top_down=True)))
    words = [[((x * 2) << 10) | ((y * 4) << 5) | (x + y) for x in range(w)] for y in range(h)]
    out.append(("rgb16_555", bmp_file(w, h, 16, words)))
    out.append(("rgb16_565", bmp_file(w, h, 16, words, compression=3, masks=(0xF800, 0x07E0, 0x001F))))
    out.append(("rgb16_h56_alpha", bmp_file(w, h, 16, words, compression=3, header=56,
                                            masks=(0x0F00, 0x00F0, 0x000F, 0xF000))))
    argb = [[0x80000000 | v for v in row] for row in rgb]
    out.append(("argb32", bmp_file(w, h, 32, argb)))
    rgba = [[((v & 0xFFFFFF) << 8) | 0x80 for v in row] for row in rgb]
    for header in (52, 56, 108, 124):
        out.append((f"bitfields32_h{header}", bmp_file(w, h, 32, rgba, compression=3, header=header,
                                                       masks=(0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF))))
    out.append(("bitfields32_h40", bmp_file(w, h, 32, argb, compression=3, masks=(0xFF0000, 0xFF00, 0xFF))))
    return out
