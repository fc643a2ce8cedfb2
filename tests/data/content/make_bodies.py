#!/usr/bin/python3
"""Writes the encoded bodies the token scanner tests read (run once; the outputs are committed).

body.txt       plain text with the tokens the tests look for
<kind>.bin     body.txt encoded as gzip, zlib deflate, raw deflate or brotli
chunked-<kind>.bin  the same, in HTTP chunked framing (uneven chunks, one with an extension)
nested5.bin    "nest:" + gzip("nest:" + gzip(...)), five deep, innermost "core-token"
bomb.gzip, bomb.br  50 MiB of 'A' followed by "late-token", compressed
"""
import brotli
import gzip
import os
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


lines = []
for i in range(60):
    lines.append(b"line %03d filler text to give the codecs something to chew on" % i)
    if i in (3, 31, 58):
        lines.append(b"X-Marker: alpha-token number %d" % i)
body = b"\r\n".join(lines) + b"\r\nlast line with omega-token\r\n"
write("body.txt", body)


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


encoded = {
    "gzip": gzip.compress(body, mtime=0),
    "deflate": zlib.compress(body),
    "rawdeflate": raw_deflate(body),
    "br": brotli.compress(body),
}


def chunked(data):
    out = b""
    sizes = [7, 50, 1, 64, 13]
    pos = 0
    i = 0
    while pos < len(data):
        n = min(sizes[i % len(sizes)], len(data) - pos)
        ext = b';name="va\\"lue"' if i == 2 else b""
        out += b"%x%s\r\n" % (n, ext) + data[pos:pos + n] + b"\r\n"
        pos += n
        i += 1
    return out + b"0\r\n\r\n"


for kind, data in encoded.items():
    write(kind + ".bin", data)
    write("chunked-" + kind + ".bin", chunked(data))

inner = b"core-token inside five layers"
for _ in range(5):
    inner = b"nest:" + gzip.compress(inner, mtime=0)
write("nested5.bin", inner)

bomb = b"A" * (50 << 20) + b"late-token"
write("bomb.gzip", gzip.compress(bomb, compresslevel=9, mtime=0))
write("bomb.br", brotli.compress(bomb))
