"""Seed corpus of the tree-stream target, written the way the tree writes its streams."""
import os
import struct
import sys

HEADER = struct.pack("<6H", 0x2045, 0x56, 0x54, 1, 0x10, 0x2046)


def chunk(kind, body):
    return struct.pack("<Ii", kind, len(body)) + body


def node(caption="", children=(), states=0x01, height=18, user=b"", extra=b""):
    kids = b"".join(children)
    if kids:
        states |= 0x40
    base = struct.pack("<IIBBBB", len(children), height, states, 50, 0, 0) + kids
    body = chunk(2, base)
    if user:
        body += chunk(4, user)
    body += extra
    if caption:
        body += chunk(3, caption.encode("utf-16-le"))
    return chunk(1, body)


def deep(levels):
    n = node("leaf")
    for i in range(levels):
        n = node("level %d" % i, [n], states=0x21)
    return n


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "leaf": HEADER + node("Ab"),
    "family": HEADER + node("P", [node("C1"), node("C2", [node("G")])], states=0x21),
    "selected": HEADER + node("a", states=0x81) + node("b", [node("b1", states=0x81)], states=0x21),
    "userdata": HEADER + node("u", user=b"\x01\x02\x03") + node("", user=b"x" * 40),
    "checks": HEADER + struct.pack("<Ii", 1, 20) + struct.pack("<IiIIBBBB", 2, 12, 0, 30, 0x09, 100, 1, 2),
    "foreign": HEADER + node("f", extra=chunk(9, b"\xaa\xbb\xcc")),
    "unicode": HEADER + node("Gr\u00fc\u00dfe \u2211 \U0001F600"),
    "deep": HEADER + deep(60),
    "wide": HEADER + node("w", [node("n%d" % i) for i in range(50)], states=0x21),
}
seeds["cut"] = seeds["family"][:40]
for name, data in seeds.items():
    with open(os.path.join(out, name + ".tree"), "wb") as f:
        f.write(data)
