"""Seed corpus of the entries target: an earlier design's application entry with its records,
the extension's own menu entries with their record of folders made, the extension's record of a
user's registration, and damaged ones."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "old": "[Desktop Entry]\nType=Application\nName=Set as wallpaper\nExec=\"/opt/q/quorvantile\" -file %f\n"
           "MimeType=image/jpeg;image/gif;\nNoDisplay=true\n"
           "X-Quorvantile-Recorded-Defaults=image/jpeg:viewer.desktop;image/gif:eog.desktop;\n"
           "X-Quorvantile-Recorded-Desktop-Defaults=x-cinnamon:image/jpeg:viewer.desktop;kde:image/gif:a\\;b.desktop;\n",
    "hostile": "[Desktop Entry]\nX-Quorvantile-Recorded-Desktop-Defaults=../x:image/jpeg:v.desktop;:a:b;a/b:c:d;x:y;\n"
               "X-Quorvantile-Recorded-Defaults=:v;novalue;\\q;\n",
    "nemo": "[Nemo Action]\n# Folders made for this entry: 2\nName=Set as wallpaper with Quorvantile\nExec=\"/q\" -file %F\n",
    "script": "#!/bin/sh\n# Folders made for this entry: 99\nprogram='/q'\n",
    "record": "# What Quorvantile's shell extension was last asked to do\n[Shell Extension]\nChoice=unregister\n"
              "Made=caja:1;filemanager:2;nemo:2;thunar:1;\nNamed=0123456789abcdef;fedcba9876543210;\n",
    "badrecord": "[Shell Extension]\nChoice=register\nChoice=maybe\nMade=Nemo:2;x:;y:100;:3;z:07;a-b:1\nNamed=XYZ;;12ab\\;\n",
    "crlf": "[Desktop Entry]\r\n# Folders made for this entry: 1\r\nX-Quorvantile-Recorded-Defaults=image/bmp:v.desktop;\r\n",
}
for name, text in seeds.items():
    with open(os.path.join(out, name + ".desktop"), "wb") as f:
        f.write(text.encode())
