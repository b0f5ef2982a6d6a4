"""Seed corpus of the BMP target: one file per depth, compression, header size and row order."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmpfiles  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in bmpfiles.every_layout():
    with open(os.path.join(out, name + ".bmp"), "wb") as f:
        f.write(data)
