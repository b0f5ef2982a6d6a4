"""Seed corpus of the window-tiling target: layout trees as sway and i3 answer, with the
window tiled, floating, full screen, nested, absent, and trees of the wrong shape; and streams of
their events, whole, with other events and replies among them, and cut short."""
import json
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def view(pid, name, kind="con", fullscreen=0, id=0):
    return {"id": id, "type": kind, "pid": pid, "name": name, "fullscreen_mode": fullscreen, "nodes": [],
            "floating_nodes": []}


def message(kind, payload):
    data = json.dumps(payload).encode()
    return b"i3-ipc" + struct.pack("=II", len(data), kind) + data


def focused(pid, name):
    return message(0x80000003, {"change": "focus", "container": {"id": 7, "pid": pid, "name": name}})


def tree(tiled, floating):
    workspace = {"type": "workspace", "name": "1", "nodes": tiled, "floating_nodes": floating}
    return {"type": "root", "nodes": [{"type": "output", "name": "HEADLESS-1", "nodes": [workspace]}]}


nested = {"type": "con", "layout": "tabbed", "nodes": [view(4242, "Quorvantile Help")]}
i3 = {"type": "floating_con", "nodes": [{"type": "con", "window": 0x1a00007, "name": "Quorvantile Help", "nodes": []}]}
seeds = {
    "tiled": tree([view(17, "Files"), view(4242, "Quorvantile Help")], []),
    "floating": tree([view(4242, "Quorvantile Settings")], [view(4242, "Quorvantile Help", "floating_con")]),
    "fullscreen": tree([], [view(4242, "Quorvantile Help", "floating_con", 1)]),
    "nested": tree([nested], []),
    "i3": tree([], [i3]),
    "absent": tree([view(99, "Quorvantile Help")], []),
    "array": [view(4242, "Quorvantile Help")],
    "ids": tree([view(17, "Quorvantile Help", id=3)],
                [view(4242, "Quorvantile Image Browser", "floating_con", id=12),
                 view(4242, "Quorvantile Help", "floating_con", id=15)]),
}
for name, data in seeds.items():
    with open(os.path.join(out, name + ".json"), "w") as f:
        json.dump(data, f)
with open(os.path.join(out, "odd.json"), "w") as f:
    f.write('{"nodes":[1,"x",null,[]],"floating_nodes":{"pid":4242}}')
events = (message(2, {"success": True}) + focused(4242, "Quorvantile Settings") +
          message(0x80000000, {"change": "focus", "current": {"name": "1"}}) + focused(4242, "Quorvantile Help"))
for name, data in {"events": events, "events-cut": events[:-9], "event-i3": message(
        0x80000003, {"change": "focus", "container": {"id": 9, "window": 0x1a00007, "name": "Quorvantile Help"}})}.items():
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)
