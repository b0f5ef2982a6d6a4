"""Component streams as the objects file and the single-object files hold them, built here
byte by byte so the seeds need no build of the program."""
import struct


def short(s):
    b = s.encode("latin-1")
    return bytes([len(b)]) + b


def extended(x):
    """An 80-bit extended value: sign and 15-bit exponent, then a 64-bit mantissa with its integer bit."""
    if x == 0:
        return bytes(10)
    sign = 0x8000 if x < 0 else 0
    x = abs(x)
    exp = 0
    while x >= 2:
        x /= 2
        exp += 1
    while x < 1:
        x *= 2
        exp -= 1
    mant = int(x * (1 << 63))
    return struct.pack("<QH", mant, sign | (exp + 16383))


def value(v):
    if isinstance(v, bool):
        return bytes([9 if v else 8])
    if isinstance(v, int):
        if -128 <= v <= 127:
            return b"\x02" + struct.pack("<b", v)
        if -32768 <= v <= 32767:
            return b"\x03" + struct.pack("<h", v)
        return b"\x04" + struct.pack("<i", v if v < 2**31 else v - 2**32)
    if isinstance(v, float):
        return b"\x05" + extended(v)
    if isinstance(v, tuple) and v[0] == "ident":
        return b"\x07" + short(v[1])
    if isinstance(v, set):
        return b"\x0B" + b"".join(short(m) for m in sorted(v)) + b"\x00"
    if isinstance(v, str):
        b = v.encode("latin-1", errors="strict") if all(ord(c) < 256 for c in v) else None
        if b is None:
            u = v.encode("utf-8")
            return b"\x14" + struct.pack("<I", len(u)) + u
        if len(b) <= 255:
            return b"\x06" + short(v)
        return b"\x0C" + struct.pack("<I", len(b)) + b
    raise ValueError(v)


def component(cls, props):
    out = b"TPF0" + short(cls) + short("")
    for name, v in props:
        out += short(name) + value(v)
    return out + b"\x00\x00"


PLACE = [("HeightRatio", 0.2), ("WidthRatio", 0.3), ("Top", 0.1), ("Left", 0.6)]

TEXT = component("TTextObjSettings", PLACE + [
    ("TypeString", "Text"), ("HumanName", "Text1"), ("Text", "Hello"), ("FontColor", 0xFFFFFFFF),
    ("FontSize", 17), ("FontStyle", {"fsBold"}), ("FontName", "DejaVu Sans"), ("Trans", 200)])

PICTURE = component("TBitmapObjSettings", PLACE + [
    ("TypeString", "Image"), ("HumanName", "Image2"), ("FileName", "/nonexistent/picture.bmp"),
    ("TransLevel", 175), ("ShouldResize", True), ("PixelOperation", ("ident", "poAdd"))])

CALENDAR = component("TCalendarSettings", PLACE + [("TypeString", "Calendar"), ("HumanName", "Calendar3")])

NON_LATIN = component("TTextObjSettings", PLACE + [("Text", "Grüße ∑ 日本")])


def object_file(cls, stream):
    """A one-resource file: $FF, type 10, the class name upper-cased and a 0, flags $1030, size, stream."""
    return (b"\xFF\x0A\x00" + cls.upper().encode("latin-1") + b"\x00" + struct.pack("<HI", 0x1030, len(stream))
            + stream)
