"""Seed corpus of the MIME database target: an aliases file and a subclasses file, split by a
NUL, as the shared MIME database writes them, with loops, chains and lines it never writes."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "debian": ("image/x-MS-bmp image/bmp\nimage/x-bmp image/bmp\nimage/x-icon image/vnd.microsoft.icon\n"
               "image/pjpeg image/jpeg\n",
               "video/x-mjpeg image/jpeg\nimage/svg+xml application/xml\napplication/xml text/plain\n"),
    "loop": ("a/a b/b\nb/b a/a\n", "a/a b/b\nb/b a/a\nb/b c/c\nc/c a/a\n"),
    "alias-of-parent": ("x/old x/new\n", "y/child x/old\nx/new z/root\n"),
    "odd-lines": ("# comment\n\nnospace\n two\ntrailing \r\nimage/x-ms-bmp image/bmp", "a b c\n b\n"),
    "one-file": ("image/x-bmp image/bmp\n", None),
}
for name, (aliases, subclasses) in seeds.items():
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(aliases.encode())
        if subclasses is not None:
            f.write(b"\0" + subclasses.encode())
