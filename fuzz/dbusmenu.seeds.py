"""Seed corpus of the exported-menu target: sequences of a host's requests (the first byte of
each picks layout, properties, property, opening, event, delivery, removal, addition or a new
menu), as a host opens a menu, reads it and clicks in it."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    # open, read all, click the first theme, deliver, read again
    "open-read-click": bytes([3, 0, 0, 0, 0, 1, 4, 5, 0, 7, 5, 0, 0, 0, 1]),
    # read a stale id after the entries were rebuilt twice
    "stale": bytes([0, 0, 0, 1, 3, 0, 3, 0, 2, 6, 0, 4, 6, 1, 7, 5, 0, 1, 1]),
    # large and negative ids, unknown events and names
    "odd": bytes([2, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 1, 3, ord("x"), ord("y"), ord("z"), 4, 9, 1, 2, ord("q"), ord("!"),
                  1, 0xF0, 0x80, 0, 0, 0, 3, 4, 1, 2, 3]),
    # a separator's label, an entry's shortcut and icon, names the interface does not define
    "properties": bytes([0, 0, 0, 1, 2, 2, 0, 0, 2, 3, 0, 9, 2, 1, 0, 7, 2, 0, 1, 4, ord("L"), ord("a"), ord("b"),
                         ord("l"), 2, 0, 0, 8]),
    # the menu goes and comes back between requests
    "swap": bytes([8, 0, 0, 0, 0, 1, 8, 1, 3, 0, 0, 5, 1, 6, 0, 0, 0, 2, 0]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
