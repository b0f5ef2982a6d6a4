"""Seed corpus of the instance socket's target: each message, several in one write, a path with
blanks, a newline and non-ASCII letters, and lines that are no message."""
import os
import sys
from urllib.parse import quote

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def shown(tiled, path):
    return b"shown %d %s\n" % (tiled, quote(path.encode("utf-8"), safe="-._~").encode("ascii"))


seeds = {
    "start": b"activate\n",
    "forward": b"forward\n",
    "shown": shown(0, "/home/ann/Pictures/lake.jpg"),
    "shown_tiled": shown(1, "/home/ann/Bilder/Gr\u00fcn und \"blau\"\n2.bmp"),
    "several": b"forward\n" + shown(1, "/tmp/a b.gif") + b"activate\n",
    "relative": shown(0, "lake.jpg"),
    "broken_percent": b"shown 1 %2Fhome%2\n",
    "not_utf8": b"shown 0 %2F%FF%FE\n",
    "nul": b"shown 0 %2Fa%00b\n",
    "no_newline": shown(0, "/tmp/x.jpg")[:-1],
    "overlong": b"shown 0 " + b"%2F" * 6000 + b"\nforward\n",
}
for name, data in seeds.items():
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)
