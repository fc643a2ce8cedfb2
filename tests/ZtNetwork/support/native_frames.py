#!/usr/bin/python3
"""An independent reader and writer of native management frames, built from the wire layout alone.

  native_frames.py write DIR   writes one frame per body form (plain, zlib, gzip, raw deflate, each
                               with and without the CRC trailer) holding the reference messages
  native_frames.py read FILE   checks a frame and prints one line per message
"""

import gzip
import struct
import sys
import zlib

MAGIC = 0xA9
FRAME_COMPRESSED = 0x01
FRAME_CRC = 0x02
FLAG_COMPLETE = 0x1
FLAG_CANCEL = 0x4
FLAG_CRC = 0x40
FLAG_RESPONSE = 0x40000000
FLAG_ERROR = 0x80000000
TYPES = {1: "BINARY", 2: "STRING", 3: "PARAMS", 4: "PARAM_LIST", 5: "NODE_INFO", 6: "NODE_LIST",
         7: "QUERY_RESULTS", 8: "PARAMS_BINARY", 9: "STREAM", 10: "MSGPACK"}
TYPE_OF = {v: k << 16 for k, v in TYPES.items()}


# ---- writing

def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def name(n):
    return n.encode().ljust(8, b"\0")


def params(pairs):
    return u32(len(pairs)) + b"".join(string(k) + string(v) for k, v in pairs)


def node(handle, parent, node_type, display, path, value, low="", high=""):
    out = u32(handle) + u32(parent) + u64(node_type) + string(display) + string(path) + string(value)
    if node_type & 0x20:
        out += string(low) + string(high)
    return out


def text_field(group, type_name, text, id1, id2, count, flags):
    value = struct.pack("<HH", 65, len(text)) + text.encode()
    return u64(group) + type_name.encode().ljust(16, b"\0") + value + u64(id1) + u64(id2) + u64(count) + u32(flags)


def record(flags, route, offset, data, version=98):
    out = u32(version) + u32(flags) + bytes([offset]) + u32(len(route)) + b"".join(u32(h) for h in route)
    out += string(data)
    if flags & FLAG_CRC and data:
        out += u32(zlib.crc32(data))
    return out


def reference_messages():
    """The messages the C++ test builds the same way (see FrameInteropTest.cpp)."""
    req = FLAG_COMPLETE
    resp = FLAG_RESPONSE | FLAG_COMPLETE
    return [
        record(req | TYPE_OF["PARAMS"] | FLAG_CRC, [4, 8], 1, name("ls") + params([("a", "1"), ("b", "two")])),
        record(req | TYPE_OF["BINARY"], [1, 2], 0, name("bin") + string(b"\x00\x01\xff")),
        record(req | TYPE_OF["STRING"] | FLAG_CRC, [1, 2], 0, name("say") + string("hello")),
        record(req | TYPE_OF["PARAM_LIST"], [1], 0,
               name("multi") + u32(2) + params([("x", "1")]) + params([("y", "2"), ("z", "3")])),
        record(req | TYPE_OF["PARAMS_BINARY"], [1, 9], 1, name("upload") + params([("name", "f")]) + string(b"\x00\xc3")),
        record(req | TYPE_OF["STREAM"], [1, 9], 1, name("chunk") + u64(7) + string("abc")),
        record(req | TYPE_OF["MSGPACK"], [1, 9], 1, name("mp") + bytes([0x81, 0xA1]) + b"k" + bytes([0xA1]) + b"v"),
        record(resp | TYPE_OF["STRING"], [1, 2, 3], 2, b"Success"),
        record(resp | TYPE_OF["NODE_INFO"] | FLAG_CRC, [1, 2], 0,
               node(5, 1, 0x20, "CPU", "/sys/stats/cpu", "12", "0", "100")),
        record(resp | TYPE_OF["NODE_LIST"], [1, 2], 0,
               u32(2) + node(6, 1, 0x8000, "A", "/sys/a", "") + node(7, 1, 0x20, "B", "/sys/b", "3", "", "")),
        record(resp | TYPE_OF["QUERY_RESULTS"], [1, 2], 0,
               u64(1) + u64(2) + u32(1) + text_field(0, "user", "bob", 10, 11, 1, 0) + params([("more", "x")])),
        record(resp | TYPE_OF["BINARY"], [1, 2], 0, b"\x01\x02"),
        record(resp | TYPE_OF["PARAMS"], [1, 2], 0, params([("op", "continue")])),
        # Code 121 has bit 6 set: the record carries a data CRC although nobody asked for one.
        record(FLAG_ERROR | FLAG_RESPONSE | TYPE_OF["STRING"] | 121, [1, 2], 0, b"bad"),
    ]


def raw_deflate(payload):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(payload) + c.flush()


def frame(payload, form, trailer):
    flags = 0
    body = payload
    if form == "zlib":
        body, flags = zlib.compress(payload), FRAME_COMPRESSED
    elif form == "gzip":
        body, flags = gzip.compress(payload), FRAME_COMPRESSED
    elif form == "raw":
        body, flags = raw_deflate(payload), FRAME_COMPRESSED
    if trailer:
        body += u32(zlib.crc32(body))
        flags |= FRAME_CRC
    return struct.pack("<BBHI", MAGIC, flags, len(reference_messages()), len(body)) + body


def write(directory):
    payload = b"".join(reference_messages())
    for form in ("plain", "zlib", "gzip", "raw"):
        for trailer in (False, True):
            with open(f"{directory}/{form}{'-crc' if trailer else ''}.frame", "wb") as out:
                out.write(frame(payload, form, trailer))


# ---- reading

class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short data")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def string(self):
        return self.take(self.u32())

    def left(self):
        return len(self.data) - self.pos


def show(b):
    try:
        text = b.decode("ascii")
        if all(0x20 <= ord(c) < 0x7F for c in text):
            return text
    except UnicodeDecodeError:
        pass
    return "0x" + b.hex()


def read_params(r):
    return ",".join(f"{show(r.string())}={show(r.string())}" for _ in range(r.u32()))


def read_node(r):
    handle, parent, node_type = r.u32(), r.u32(), r.u64()
    display, path, value = r.string(), r.string(), r.string()
    text = f"{handle}/{parent}/{node_type:#x}/{show(display)}/{show(path)}/{show(value)}"
    if node_type & 0x20:
        text += f"/{show(r.string())}..{show(r.string())}"
    return text


def read_msgpack_map(b):
    # The small maps of the tests: fixmap of fixstr keys and values.
    if not b or b[0] & 0xF0 != 0x80:
        return "0x" + b.hex()
    r, pairs = Reader(b[1:]), []
    for _ in range(b[0] & 0x0F):
        k = r.take(r.u8() & 0x1F)
        v = r.take(r.u8() & 0x1F)
        pairs.append(f"{show(k)}={show(v)}")
    return ",".join(pairs)


def describe(flags, data):
    dtype = TYPES.get((flags >> 16) & 0xFF, "NONE")
    r = Reader(data)
    if flags & FLAG_ERROR:
        return f"ERROR {flags & 0xFFFF} {dtype} {show(data)}"
    if not flags & FLAG_RESPONSE:
        head = f"REQ {dtype} {show(r.take(8).rstrip(bytes(1)))}"
        if dtype in ("BINARY", "STRING"):
            body = show(r.string())
        elif dtype == "PARAMS":
            body = read_params(r)
        elif dtype == "PARAM_LIST":
            body = "|".join(read_params(r) for _ in range(r.u32()))
        elif dtype == "PARAMS_BINARY":
            body = read_params(r) + " " + show(r.string())
        elif dtype == "STREAM":
            body = f"{r.u64()}:{show(r.string())}"
        elif dtype == "MSGPACK":
            body = read_msgpack_map(r.take(r.left()))
        else:
            body = show(r.take(r.left()))
    else:
        head = f"RESP {dtype}"
        if dtype in ("BINARY", "STRING"):
            body = show(data)
            r.pos = len(data)
        elif dtype == "PARAMS":
            body = read_params(r)
        elif dtype == "PARAM_LIST":
            body = "|".join(read_params(r) for _ in range(r.u32()))
        elif dtype == "NODE_INFO":
            body = read_node(r)
        elif dtype == "NODE_LIST":
            body = "|".join(read_node(r) for _ in range(r.u32()))
        elif dtype == "QUERY_RESULTS":
            first, second, count = r.u64(), r.u64(), r.u32()
            fields = []
            for _ in range(count):
                group, type_name = r.u64(), r.take(16).rstrip(bytes(1))
                fmt, size = struct.unpack("<HH", r.take(4))
                value = r.take(size)
                id1, id2, cnt, fflags = r.u64(), r.u64(), r.u64(), r.u32()
                fields.append(f"{group}/{show(type_name)}/{fmt}/{show(value)}/{id1}/{id2}/{cnt}/{fflags}")
            body = f"{first}:{second}:" + "|".join(fields) + (":" + read_params(r) if r.left() else "")
        elif dtype == "PARAMS_BINARY":
            body = read_params(r) + " " + show(r.string())
        elif dtype == "MSGPACK":
            body = read_msgpack_map(r.take(r.left()))
        else:
            body = show(r.take(r.left()))
    if r.left():
        raise ValueError(f"{r.left()} bytes left in the data of a {dtype} message")
    return f"{head} {body}"


def read(path):
    with open(path, "rb") as f:
        frame_bytes = f.read()
    magic, flags, count, length = struct.unpack("<BBHI", frame_bytes[:8])
    body = frame_bytes[8:]
    print(f"header magic={magic:#x} flags={flags} count={count} length={length}")
    if magic != MAGIC or len(body) != length:
        raise ValueError("bad header")
    if flags & FRAME_CRC:
        body, trailer = body[:-4], struct.unpack("<I", body[-4:])[0]
        print("trailer " + ("ok" if trailer == zlib.crc32(body) else "MISMATCH"))
    if flags & FRAME_COMPRESSED:
        body = zlib.decompress(body)
    r = Reader(body)
    for _ in range(count):
        version, mflags, offset = r.u32(), r.u32(), r.u8()
        route = [r.u32() for _ in range(r.u32())]
        data = r.string()
        crc = ""
        if mflags & FLAG_CRC and data:
            crc = " crc " + ("ok" if r.u32() == zlib.crc32(data) else "MISMATCH")
        print(f"{version} {mflags:#x} {'-'.join(map(str, route))}@{offset}{crc} {describe(mflags, data)}")
    if r.left():
        raise ValueError("bytes after the last record")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "read"):
        sys.exit(__doc__)
    (write if sys.argv[1] == "write" else read)(sys.argv[2])
