"""Seed corpus of the GIF target: still and animated files written here from scratch, with
global and local maps, no map at all, interlacing, transparency, every disposal, loop blocks, comments,
plain text, unknown application blocks, 1-byte sub-blocks and a cut file."""
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def lzw(indices, min_size):
    """Variable-width LZW codes, least significant bit first, as the format packs them."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    acc = nbits = 0
    data = bytearray()

    def emit(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_size + 1

    table, nxt, size = reset()
    emit(clear, size)
    w = b""
    for px in indices:
        wc = w + bytes([px])
        if wc in table:
            w = wc
            continue
        emit(table[w], size)
        if nxt < 4096:
            table[wc] = nxt
            nxt += 1
            # The reader adds its entry one code later: it widens when its next free code
            # reaches the width's limit.
            if nxt - 1 == (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table, nxt, size = reset()
        w = bytes([px])
    if w:
        emit(table[w], size)
    emit(end, size)
    if nbits:
        data.append(acc & 0xFF)
    return bytes(data)


def blocks(data, size=255):
    return b"".join(bytes([len(data[i:i + size])]) + data[i:i + size] for i in range(0, len(data), size)) + b"\0"


def colour_map(n):
    return b"".join(bytes([(i * 67) % 256, (i * 29 + 40) % 256, (255 - i * 13) % 256]) for i in range(n))


def map_bits(n):
    b = 1
    while (1 << b) < n:
        b += 1
    return b


def header(w, h, colours=0, background=0, version=b"89a"):
    packed = 0
    if colours:
        packed = 0x80 | ((map_bits(colours) - 1) << 4) | (map_bits(colours) - 1)
    return b"GIF" + version + struct.pack("<HHBBB", w, h, packed, background, 0) + (
        colour_map(1 << map_bits(colours)) if colours else b"")


def control(disposal=0, delay=10, transparent=None):
    packed = (disposal << 2) | (1 if transparent is not None else 0)
    return b"\x21\xF9\x04" + struct.pack("<BHB", packed, delay, transparent or 0) + b"\0"


def interlace_order(h):
    return [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, h, step)]


def frame(x, y, w, h, pixels, colours, local=0, interlaced=False, sub_block=255):
    bits = map_bits(max(colours, local, 2))
    packed = 0x40 if interlaced else 0
    if local:
        packed |= 0x80 | (map_bits(local) - 1)
    rows = interlace_order(h) if interlaced else range(h)
    data = [pixels[r * w + c] for r in rows for c in range(w)]
    min_size = max(bits, 2)
    return (b"," + struct.pack("<HHHHB", x, y, w, h, packed) + (colour_map(1 << map_bits(local)) if local else b"")
            + bytes([min_size]) + blocks(lzw(data, min_size), sub_block))


def pattern(w, h, n, shift=0):
    return [((x + shift) // 3 + y // 2) % n for y in range(h) for x in range(w)]


def loop(count):
    return b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", count) + b"\0"


TRAILER = b";"
files = {
    "still": header(24, 16, 16) + frame(0, 0, 24, 16, pattern(24, 16, 16), 16) + TRAILER,
    "still87a": header(9, 7, 2, version=b"87a") + frame(0, 0, 9, 7, pattern(9, 7, 2), 2) + TRAILER,
    "interlaced": header(20, 19, 256) + frame(0, 0, 20, 19, pattern(20, 19, 256), 256, interlaced=True) + TRAILER,
    "local-map": header(16, 16) + frame(2, 3, 12, 10, pattern(12, 10, 8), 0, local=8) + TRAILER,
    "transparent": header(16, 16, 4) + control(transparent=1) + frame(0, 0, 16, 16, pattern(16, 16, 4), 4) + TRAILER,
    "one-byte-blocks": header(12, 12, 8) + frame(0, 0, 12, 12, pattern(12, 12, 8), 8, sub_block=1) + TRAILER,
    "extensions": header(16, 8, 4) + b"\x21\xFE" + blocks(b"made for the fuzzer " * 20)
    + b"\x21\x01\x0C" + struct.pack("<HHHHBBBB", 0, 0, 16, 8, 8, 8, 1, 0) + blocks(b"plain text")
    + b"\x21\xFF\x0BQUORVANT1.0" + blocks(b"\x01\x02\x03 unknown data")
    + b"\x21\xFF\x0BANIMEXTS1.0\x03\x01\x02\x00\x00"
    + frame(0, 0, 16, 8, pattern(16, 8, 4), 4) + TRAILER,
}
animation = header(32, 24, 8, background=2) + loop(0)
for i, disposal in enumerate((1, 2, 3, 0, 2)):
    w, h = 12 + i * 2, 10 + i
    animation += control(disposal, delay=i * 3, transparent=i % 3 if i % 2 else None)
    animation += frame(i * 3, i * 2, w, h, pattern(w, h, 8, i), 8, interlaced=i == 3)
files["animation"] = animation + TRAILER
files["animation-local-maps"] = (header(20, 20) + loop(3) + control(1, 5) + frame(0, 0, 20, 20, pattern(20, 20, 4), 0, local=4)
                                 + control(2, 5, 0) + frame(5, 5, 10, 10, pattern(10, 10, 16, 1), 0, local=16)
                                 + TRAILER)
# No colour table anywhere: the reader supplies the colours, in a still and an animated file.
files["no-table"] = header(16, 12) + frame(0, 0, 16, 12, pattern(16, 12, 4), 4) + TRAILER
files["no-table-animation"] = (header(16, 12) + loop(0) + control(2, 3, 3) + frame(0, 0, 16, 12, pattern(16, 12, 4), 4)
                               + control(1, 3) + frame(4, 2, 8, 8, pattern(8, 8, 16, 2), 16) + TRAILER)
files["cut"] = files["animation"][: len(files["animation"]) * 2 // 3]

for name, data in files.items():
    with open(os.path.join(out, name + ".gif"), "wb") as f:
        f.write(data)
