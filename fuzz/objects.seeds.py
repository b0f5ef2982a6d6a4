"""Seed corpus of the objects-file target: each kind of object alone, all three in one file,
non-Latin text, and a file cut inside its last record."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import objstream as s  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "text": s.TEXT,
    "picture": s.PICTURE,
    "calendar": s.CALENDAR,
    "three": s.CALENDAR + s.PICTURE + s.TEXT,
    "nonlatin": s.NON_LATIN,
    "cut": (s.CALENDAR + s.TEXT)[:-7],
    "empty": b"",
}
for name, data in seeds.items():
    with open(os.path.join(out, name + ".binary"), "wb") as f:
        f.write(data)
