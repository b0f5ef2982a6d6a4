"""Seed corpus of the version-check target: whole answers with a length, chunked and
running to the close, an error status, and bare version files."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
body = b"2.2.0.0\r\nMarch 3, 2027\r\n17\r\n"
chunked = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in (body[:9], body[9:])) + b"0\r\n\r\n"
seeds = {
    "length": b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Type: text/plain\r\n\r\n" % len(body) + body,
    "chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
    "toclose": b"HTTP/1.0 200 OK\r\n\r\n" + body,
    "notfound": b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
    "file": body,
    "file_lf_nul": b"2.1.0.1\n\nx\x0012\n",
}
for name, data in seeds.items():
    with open(os.path.join(out, name + ".http"), "wb") as f:
        f.write(data)
