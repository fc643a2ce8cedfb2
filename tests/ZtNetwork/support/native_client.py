#!/usr/bin/python3
"""A client of the native protocol built from the wire layout alone, run against the test acceptor.

  native_client.py PORT THRESHOLD_PORT

PORT serves without compression or trailers; THRESHOLD_PORT compresses and checksums every reply.
The tree holds a folder "/a" with the messages "grow" (adds a child) and "burst" (answers with
"count" messages in one batch). Prints "ok" when every check passed.
"""

import gzip
import os
import socket
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from native_frames import (FLAG_COMPLETE, FLAG_ERROR, FLAG_RESPONSE, FRAME_COMPRESSED, FRAME_CRC, MAGIC,  # noqa: E402
                           TYPE_OF, TYPES, Reader, name, params, record, u32)

FLAG_MONITOR = 0x8
NODE_ADDED = 0x10


def request(route, msg, pairs=()):
    return record(FLAG_COMPLETE | TYPE_OF["PARAMS"], route, len(route) - 1, name(msg) + params(list(pairs)))


def frame(records, form="plain", trailer=False, count=None, magic=MAGIC, flags_extra=0):
    payload = b"".join(records)
    flags, body = 0, payload
    if form == "zlib":
        body, flags = zlib.compress(payload), FRAME_COMPRESSED
    elif form == "gzip":
        body, flags = gzip.compress(payload), FRAME_COMPRESSED
    if trailer:
        body += u32(zlib.crc32(body))
        flags |= FRAME_CRC
    n = len(records) if count is None else count
    return struct.pack("<BBHI", magic, flags | flags_extra, n, len(body)) + body


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)

    def send(self, data):
        self.sock.sendall(data)

    def exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError(f"closed after {len(out)} of {n} bytes")
            out += chunk
        return out

    def frame(self, expect_flags=None):
        """One frame: (header flags, message count, [(flags, route, data)])."""
        magic, flags, count, length = struct.unpack("<BBHI", self.exact(8))
        assert magic == MAGIC, magic
        body = self.exact(length)
        if expect_flags is not None:
            assert flags == expect_flags, (flags, expect_flags)
        if flags & FRAME_CRC:
            body, trailer = body[:-4], struct.unpack("<I", body[-4:])[0]
            assert trailer == zlib.crc32(body), "trailer is the CRC-32 of the bytes as sent"
        if flags & FRAME_COMPRESSED:
            body = zlib.decompress(body)
        r, messages = Reader(body), []
        for _ in range(count):
            _version, mflags, _offset = r.u32(), r.u32(), r.u8()
            route = [r.u32() for _ in range(r.u32())]
            messages.append((mflags, route, r.string()))
        return flags, count, messages

    def call(self, route, msg, pairs=(), form="plain", trailer=False):
        self.send(frame([request(route, msg, pairs)], form, trailer))
        _, _, messages = self.frame()
        return messages[0]

    def closed_without_answer(self):
        self.sock.settimeout(10)
        try:
            data = self.sock.recv(1)
        except ConnectionResetError:
            data = b""
        return data == b""


def dtype(flags):
    return TYPES.get((flags >> 16) & 0xFF, "NONE")


def nodes(data):
    r, out = Reader(data), []
    for _ in range(r.u32()):
        handle, parent, node_type = r.u32(), r.u32(), r.u64()
        display, path, value = r.string(), r.string(), r.string()
        if node_type & 0x20:
            r.string(), r.string()
        out.append((handle, path.decode()))
    assert r.left() == 0
    return out


def text(data):
    return data.decode()


def main(port, threshold_port):
    c = Client(port)
    handles = {}
    for form, trailer in (("plain", False), ("zlib", False), ("gzip", False), ("plain", True)):
        flags, _, data = c.call([1], "ls", (), form, trailer)
        assert flags & FLAG_RESPONSE and not flags & FLAG_ERROR and dtype(flags) == "NODE_LIST", hex(flags)
        handles = dict((p, h) for h, p in nodes(data))
        assert "/a" in handles, handles
    a = handles["/a"]

    flags, _, data = c.call([a], "info")
    assert dtype(flags) == "NODE_INFO", hex(flags)
    r = Reader(data)
    assert (r.u32(), r.u32()) == (a, 1)
    r.u64(), r.string()
    assert r.string() == b"/a"

    def count():
        f, _, d = c.call([a], "count")
        assert dtype(f) == "STRING", hex(f)
        return int(text(d))

    before = count()

    flags, _, data = c.call([a], "help", [("format", "xml")])
    doc = ET.fromstring(text(data))
    assert doc.tag == "help" and doc.get("path") == "/a", doc.attrib

    flags, _, data = c.call([a], "mon", [("depth", "1")])
    assert flags & 0x4000000F == FLAG_RESPONSE | FLAG_MONITOR | FLAG_COMPLETE and dtype(flags) == "NODE_LIST", hex(flags)
    c.send(frame([request([a], "grow")]))
    seen = []
    while len(seen) < 2:
        seen += c.frame()[2]
    notes = [m for m in seen if m[0] & FLAG_MONITOR]
    assert len(notes) == 1, seen
    assert notes[0][0] & 0x4000003F == FLAG_RESPONSE | FLAG_MONITOR | FLAG_COMPLETE | NODE_ADDED, hex(notes[0][0])
    assert notes[0][1] == [a]
    flags, _, data = c.call([a], "stopMon")
    assert text(data) == "Success", data
    assert count() == before + 1
    before += 1

    # A reply of 65,535 messages leaves as two frames.
    c.send(frame([request([a], "burst", [("count", "65535")])]))
    counts = [c.frame()[1], c.frame()[1]]
    assert counts == [65534, 1], counts

    # Thresholds of the server: compressed, then checksummed over the compressed bytes.
    t = Client(threshold_port)
    t.send(frame([request([1], "ls")]))
    flags, _, messages = t.frame(expect_flags=FRAME_COMPRESSED | FRAME_CRC)
    assert "/a" in [p for _, p in nodes(messages[0][2])]

    # Bad frames: the connection is closed unanswered, nothing is delivered, others are served.
    grow = request([a], "grow")
    good = frame([grow])
    flipped = bytearray(frame([grow], trailer=True))
    flipped[-1] ^= 0x01
    corrupt = bytearray(frame([grow], "zlib"))
    corrupt[12:20] = b"\xff" * 8
    bomb_body = zlib.compress(b"\0" * (64 << 20), 9)
    rows = [
        ("magic 0xA8", frame([grow], magic=0xA8)),
        ("flags 4", frame([grow], flags_extra=4)),
        ("count 0", frame([grow], count=0)),
        ("length 0x40000000", struct.pack("<BBHI", MAGIC, 0, 1, 0x40000000)),
        ("CRC flag with length 4", struct.pack("<BBHI", MAGIC, FRAME_CRC, 1, 4) + u32(zlib.crc32(b""))),
        ("flipped CRC", bytes(flipped)),
        ("count above the records", frame([grow], count=2)),
        ("corrupt deflate", bytes(corrupt)),
        ("deflate bomb", struct.pack("<BBHI", MAGIC, FRAME_COMPRESSED, 1, len(bomb_body)) + bomb_body),
        ("empty body", struct.pack("<BBHI", MAGIC, 0, 1, 0)),
    ]
    assert good[:8] != rows[0][1][:8]
    for what, data in rows:
        bad = Client(port)
        bad.send(data)
        assert bad.closed_without_answer(), what
        assert count() == before, f"{what}: the frame's request ran"
    print("ok")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(int(sys.argv[1]), int(sys.argv[2]))
