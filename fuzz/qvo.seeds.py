"""Seed corpus of the single-object-file target: one file per kind of object, and a cut one."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import objstream as s  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "text": s.object_file("TTextObjSettings", s.TEXT),
    "picture": s.object_file("TBitmapObjSettings", s.PICTURE),
    "calendar": s.object_file("TCalendarSettings", s.CALENDAR),
}
seeds["cut"] = seeds["text"][:40]
for name, data in seeds.items():
    with open(os.path.join(out, name + ".qvo"), "wb") as f:
        f.write(data)
