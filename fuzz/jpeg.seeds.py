"""Seed corpus of the JPEG target: baseline, progressive, grey, CMYK with and without the
Adobe marker, restart markers, and EXIF orientations in both byte orders and stored as each of
the four integer types."""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmpfiles  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def exif(orientation, big, kind=3):
    """The orientation tag as SHORT (3), LONG (4), SSHORT (8) or SLONG (9)."""
    e = ">" if big else "<"
    body = (b"MM" if big else b"II") + struct.pack(e + "HI", 42, 8)
    value = struct.pack(e + "I", orientation) if kind in (4, 9) else struct.pack(e + "HH", orientation, 0)
    body += struct.pack(e + "H", 1) + struct.pack(e + "HHI", 0x0112, kind, 1) + value
    body += struct.pack(e + "I", 0)
    seg = b"Exif\0\0" + body
    return b"\xFF\xE1" + struct.pack(">H", len(seg) + 2) + seg

def without_adobe(data):
    """Drops the APP14 segment, so CMYK samples are plain ink."""
    at = data.find(b"\xFF\xEE")
    if at < 0:
        return data
    n = struct.unpack(">H", data[at + 2:at + 4])[0]
    return data[:at] + data[at + 2 + n:]

with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "src.bmp")
    w, h = 24, 16
    rgb = [[(x * 10) << 16 | (y * 15) << 8 | ((x * y) % 256) for x in range(w)] for y in range(h)]
    with open(src, "wb") as f:
        f.write(bmpfiles.bmp_file(w, h, 24, rgb))
    made = {}
    variants = {
        "baseline": [],
        "progressive": ["-interlace", "JPEG"],
        "grey": ["-colorspace", "Gray"],
        "cmyk": ["-colorspace", "CMYK"],
        "subsampled": ["-sampling-factor", "2x2"],
        "restarts": ["-define", "jpeg:restart-interval=1"],
    }
    for name, args in variants.items():
        dst = os.path.join(tmp, name + ".jpg")
        subprocess.run(["convert", src] + args + ["-quality", "75", dst], check=True)
        with open(dst, "rb") as f:
            made[name] = f.read()
    made["cmyk_plain"] = without_adobe(made["cmyk"])
    base = made["baseline"]
    for o in range(2, 9):
        made[f"exif{o}_{'mm' if o % 2 else 'ii'}"] = base[:2] + exif(o, o % 2 == 1) + base[2:]
    for kind in (4, 8, 9):
        made[f"exif6_type{kind}"] = base[:2] + exif(6, kind == 9, kind) + base[2:]
    made["cut"] = base[: len(base) * 2 // 3]
    for name, data in made.items():
        with open(os.path.join(out, name + ".jpg"), "wb") as f:
            f.write(data)
