#!/usr/bin/python3
"""Writes the encoded bodies the token scanner tests read (run once; the outputs are committed).

body.txt       plain text with the tokens the tests look for
<kind>.bin     body.txt encoded as gzip, zlib deflate, raw deflate or brotli
chunked-<kind>.bin  the same, in HTTP chunked framing (uneven chunks, one with an extension)
nested5.bin    "nest:" + gzip("nest:" + gzip(...)), five deep, innermost "core-token"
bomb.gzip, bomb.br  50 MiB of 'A' followed by "late-token", compressed
../fuzz/decodescan/*  seeds of the decode scanner fuzz target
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

# Seeds of the decode scanner fuzz target (fuzz/ContentFuzzEntries.h): seven control bytes (queued
# decoder type, its offset and length as two little-endian 16-bit numbers, packet size, the type
# installed after each hit), then the stream.
seeds = os.path.join(here, "..", "fuzz", "decodescan")
os.makedirs(seeds, exist_ok=True)
head = b"HTTP/1.1 200 OK\r\nBody:"
trailer = b"\r\nGET /next\r\nHost: there\r\nx-a: one\r\n two\r\nend\r\n"
types = {"none": 0, "ref": 1, "copy": 2, "skip": 3, "gzip": 4, "xpress": 5, "deflate": 6, "chunked": 7,
         "chunked_gzip": 8, "chunked_deflate": 9, "chunked_skip": 11, "br": 12, "chunked_br": 13}


def seed(name, queued, length, packet, on_hit, region, offset=len(head)):
    control = bytes([types[queued], offset & 0xFF, offset >> 8, length & 0xFF, length >> 8, packet, types[on_hit]])
    with open(os.path.join(seeds, name), "wb") as f:
        f.write(control + head + region + trailer)


seed("gzip", "gzip", len(encoded["gzip"]), 37, "none", encoded["gzip"])
seed("deflate", "deflate", len(encoded["deflate"]), 64, "none", encoded["deflate"])
seed("raw-deflate", "deflate", len(encoded["rawdeflate"]), 5, "none", encoded["rawdeflate"])
seed("brotli", "br", len(encoded["br"]), 200, "none", encoded["br"])
seed("chunked-gzip", "chunked_gzip", 0, 37, "none", chunked(encoded["gzip"]))
seed("chunked-brotli", "chunked_br", 0, 9, "none", chunked(encoded["br"]))
seed("chunked-plain", "chunked", 0, 16, "copy", chunked(b"alpha Body: end\r\nGET x\r\n"))
seed("chunked-skip", "chunked_skip", 0, 16, "none", chunked(b"alpha"))
seed("nested-gzip", "none", 0, 16, "gzip", inner[len(b"nest:"):].replace(b"nest:", b"Body:"))
seed("skip-copy", "skip", 10, 3, "copy", b"0123456789alpha Body: alpha")
seed("ref-empty", "ref", 4, 7, "ref", b"abcdBody: alpha")
seed("corrupt-gzip", "gzip", 16, 11, "gzip", b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07 alpha")
seed("brotli-bomb", "br", len(brotli.compress(b"A" * (4 << 20))), 255, "none", brotli.compress(b"A" * (4 << 20)))
