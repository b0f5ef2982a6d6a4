"""Seed corpus of the XFCE file manager's actions target: the file as the file manager writes it,
with the extension's action in it, with comments, CDATA, entities, CRLF line ends, document types
with internal subsets, as the system ships it and as made from that for a user, and damaged."""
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
# The system's file as the XFCE file manager ships it: a document type with an internal subset,
# translated names, no line end at its end; and one made from it for a user.
system = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE actions [\n  <!ELEMENT actions (action)+>\n\n"
          "  <!ELEMENT action (icon|patterns|name|unique-id|command|description|directories|image-files)*>\n"
          "  <!ELEMENT name (#PCDATA)>\n  <!ATTLIST name xml:lang CDATA #IMPLIED>\n  <!ELEMENT directories EMPTY>\n]>\n"
          "<actions>\n\n  <action>\n    <icon>utilities-terminal</icon>\n    <patterns>*</patterns>\n    <range/>\n"
          "    <name>Open Terminal Here</name>\n    <name xml:lang=\"de\">Terminal hier \u00f6ffnen</name>\n"
          "    <command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
          "    <startup-notify/>\n    <directories/>\n  </action>\n\n</actions>")
note = "<!-- Made by Quorvantile to add its action to these; removed with it while the rest is as made: 0123456789abcdef -->\n"
seeds = {
    "system": system,
    "made": system.replace("<actions>", note + "<actions>").replace("</actions>", ours + "</actions>"),
    "doctype-quoted": "<!DOCTYPE actions [ <!ENTITY a \"]>\"> <!-- ]> ' --> <?pi ]> \"?> <!ATTLIST x y CDATA '>'> ]>\r\n"
                      "<actions></actions>",
    "doctype-open": "<!DOCTYPE actions [ <!ELEMENT actions ANY>\n<actions></actions>\n",
    "doctype-twice": "<!DOCTYPE actions><!DOCTYPE actions>\n<actions></actions>\n",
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
