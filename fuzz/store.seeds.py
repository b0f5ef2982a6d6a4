"""Seed corpus of the store target: options and themes as the program writes them, with
escaped names, odd types and broken lines."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
files = {
    "options": """[%5CSoftware%5CVesk%5CQuorvantile]
Display=2
AutoWidth=800
AutoHeight=600
FillColor=0
Stretch=1
Interval=30
LastThemeIndex=1
""",
    "themes": """[%5CSoftware%5CVesk%5CQuorvantile%5CThemes%5CGeneral%20Theme]
Folder0=/usr/share/backgrounds
Enabled=1
LastImage=@ByteArray(\\0\\x1)

[%5CSoftware%5CVesk%5CQuorvantile%5CThemes%5Ca%2Fb%5Cc]
Folder0="with \\"quotes\\" and, commas"
Count=-2147483648
""",
    "types": """[%5CSoftware%5CVesk%5CQuorvantile]
Big=99999999999999999999
Neg=-1
Float=1.5
Empty=
List=a, b, c
Variant=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)
Rect=@Rect(1 2 3 4)
Unicode=\\x00e9\\x20ac
""",
    "broken": """[%5CSoftware%5CVesk%5CQuorvantile
=no name
novalue
[]
[%5CSoftware%5CVesk%5CQuorvantile%5C%]
%25=%
""",
    "encoded": """[General]
Display=\\x40Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)
Octal="\\100Variant(\\0\\0\\0\\t\\x3\\0\\0\\0)"
Written=@@Variant(x)

[Themes]
Nature\\Folder1=/tmp, @DateTime(\\0\\0\\0\\x10\\0\\0\\0\\0\\0\\x25\\x8b\\xd3\\0\\0\\0\\0\\x1)
Nature\\Folder2=@Variant(\\0\\0\\0\\x1c\\x7f\\0\\0\\0) ; comment
""",
}
for name, text in files.items():
    with open(os.path.join(out, name + ".conf"), "w") as f:
        f.write(text)
