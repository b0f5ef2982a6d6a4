"""Seed corpus of the XFCE file manager's actions target: the file as the file manager writes it,
with the extension's action in it, with comments, CDATA, entities, CRLF line ends, and damaged."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
default = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
           "\t<name>Open Terminal Here</name>\n\t<unique-id>1700000000000000-1</unique-id>\n"
           "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
           "\t<patterns>*</patterns>\n\t<startup-notify/>\n\t<directories/>\n</action>\n</actions>\n")
ours = ("<action>\n\t<icon>/q.svg</icon>\n\t<name>Set as wallpaper with Quorvantile</name>\n"
        "\t<unique-id>quorvantile-set-wallpaper</unique-id>\n\t<command>&quot;/q&quot; -file %f</command>\n"
        "\t<patterns>*.jpg;*.JPG;</patterns>\n\t<image-files/>\n</action>\n")
seeds = {
    "default": default,
    "ours": default.replace("</actions>", ours + "</actions>"),
    "twice": default.replace("</actions>", ours + ours + "</actions>"),
    "comments": "<?xml version=\"1.0\"?>\r\n<!-- a <action> -->\r\n<actions>\r\n  <action><unique-id>x&amp;y&#233;</unique-id>"
                "<![CDATA[</action>]]></action>\r\n  </actions>",
    "doctype": "<!DOCTYPE actions>\n<actions a='>' b=\"<\"/>\n",
    "entities": "<actions><action><unique-id>quorvantile&#x2D;set-wallpaper</unique-id></action></actions>",
    "damaged": "<actions>\n<action>\n</actions>\n",
    "empty": "",
}
for name, text in seeds.items():
    with open(os.path.join(out, name + ".xml"), "wb") as f:
        f.write(text.encode())
