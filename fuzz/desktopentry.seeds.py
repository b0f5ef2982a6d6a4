"""Seed corpus of the desktop entry target: entries as packages and the extension write them,
with quoting, escapes, TryExec, other types, and program paths with reserved characters."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "viewer": "[Desktop Entry]\nType=Application\nName=Viewer\nExec=display-im6.q16 %f\nMimeType=image/x-ms-bmp;\n",
    "ours": "[Desktop Entry]\nType=Application\nExec=\"/opt/q/quorvantile\" -file %f\n",
    "shell": "[Desktop Entry]\nType=Application\nExec=/bin/sh -c \"exec \\\\\"$0\\\\\" -file \\\\\"$1\\\\\"\" \"/o/100%%/q\" %f\n",
    "tryexec": "[Desktop Entry]\nType=Application\nTryExec=gimp\nExec='/usr/bin/my viewer' %U\n",
    "escapes": "[Desktop Entry]\nType=Application\nExec=a\\sb\\\\c\\td %f\n",
    "link": "[Desktop Entry]\nType=Link\nURL=https://example.org/\n",
    "bad-escape": "[Desktop Entry]\nType=Application\nExec=\\q\n",
    "unended-quote": "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/x\n",
    "path": "/opt/we$ird \"dir\" `x` \\ 100%/quorvantile",
}
for name, text in seeds.items():
    with open(os.path.join(out, name + ".desktop"), "wb") as f:
        f.write(text.encode())
