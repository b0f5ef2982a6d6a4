"""Seed corpus of the type-index target: indexes as the desktop's tools write them, one with
the action already in, one with other sections, damaged lines, and the line ends, blanks and
escapes GLib reads."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "plain": "[MIME Cache]\nimage/jpeg=mine.desktop;\ntext/plain=mine.desktop;editor.desktop;\n",
    "system": "[MIME Cache]\nx-image/jpeg=viewer.desktop;other.desktop;\nx-image/gif=viewer.desktop;\n",
    "ours": "[MIME Cache]\nimage/jpeg=quorvantile-set-wallpaper.desktop;\nimage/png=quorvantile-set-wallpaper.desktop;a.desktop;\n"
            "x-image/jpeg=viewer.desktop;\n",
    "sections": "# comment\n[Other]\nimage/jpeg=quorvantile-set-wallpaper.desktop;\n[MIME Cache]\n\nimage/gif=;;a;\n[Tail]\nx=y\n",
    "damaged": "[MIME Cache]\n=novalue;\nimage/jpeg\nimage/jpeg=a;b\r\nimage/jpeg=c;\n[MIME Cache]\nimage/bmp=quorvantile-set-wallpaper.desktop;\n",
    "empty": "",
    "crlf": "[MIME Cache]\r\nimage/jpeg=mine.desktop;\r\n",
    "blanks": "[MIME Cache] \n  image/jpeg = mine.desktop;\n\timage/gif=a\\;b;c\\sd\n",
    "unended": "[MIME Cache]\nimage/jpeg=mine.desktop",
    "refused": "junk\n[MIME Cache]\nimage/jpeg=mine.desktop;\n",
    "nul": "[MIME Cache]\nimage/jpeg=mine\0x;\n",
}
for name, text in seeds.items():
    with open(os.path.join(out, name + ".cache"), "wb") as f:
        f.write(text.encode())
