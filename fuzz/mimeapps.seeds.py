"""Seed corpus of the user's choices target: files as desktops and users write them, with
line ends, blanks and comments of every kind GLib reads, and some it refuses."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "plain": "[Default Applications]\nimage/png=viewer.desktop;\n\n[Added Associations]\nimage/jpeg=mine.desktop;\n",
    "crlf": "[Added Associations]\r\nimage/gif=a.desktop;b.desktop;\r\n[Default Applications] \r\n  text/plain = editor.desktop;\r\n",
    "ours": "[Default Applications]\nimage/jpeg=viewer.desktop;\nimage/gif=other.desktop\n[Removed Associations]\nimage/jpeg=x;\n",
    "shadowed": "[Default Applications]\nimage/jpeg=viewer.desktop;\n[Other]\nk=v\n[Default Applications]\nimage/jpeg=mine.desktop;\n",
    "comments": "# made by hand\n\n[Default Applications]\n# a comment\nimage/bmp=a\\;b;c\\sd;\n\t\f\n",
    "unended": "[Default Applications]\nimage/tiff=t.desktop;",
    "refused": "key=before any group\n[Default Applications]\n",
    "empty": "",
}
for name, text in seeds.items():
    with open(os.path.join(out, name + ".list"), "wb") as f:
        f.write(text.encode())
