"""Walks a block-compressed file on its own: 18-byte headers, rising positions,
payloads that decode to their recorded size and, together, to the expected bytes.
Arguments: file, compression start, block size, codec, expected-content file."""
import bz2
import lzma
import struct
import subprocess
import sys
import zlib


def decode(codec, payload):
    if codec == "Zlib":
        return zlib.decompressobj().decompress(payload)
    if codec == "Lzma":
        return lzma.decompress(payload)
    if codec == "Bzip2":
        return bz2.decompress(payload)
    if codec == "Zstd":
        return subprocess.run(["zstd", "-q", "-dc"], input=payload, capture_output=True, check=True).stdout
    raise SystemExit("unknown codec " + codec)


def main():
    path, start, block_size, codec, expected_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    data = open(path, "rb").read()
    expected = open(expected_path, "rb").read()
    at = start
    previous = None
    content = b""
    blocks = 0
    while at < len(data):
        header_size, compressed, size, raw = struct.unpack_from("<HIIQ", data, at)
        assert header_size == 16, (at, header_size)
        base, offset = raw >> 28, raw & 0xFFFFFFF
        assert base <= at, (at, base)
        assert previous is None or raw > previous, (at, raw, previous)
        assert offset % block_size == 0, (at, offset)
        payload = data[at + 18:at + 18 + compressed]
        assert len(payload) == compressed, (at, compressed, len(payload))
        plain = decode(codec, payload)
        assert len(plain) == size and 0 < size <= block_size, (at, size, len(plain))
        content += plain
        previous = raw
        at += 18 + compressed
        blocks += 1
    assert at == len(data), (at, len(data))
    assert blocks > 1, blocks
    assert content == expected, (len(content), len(expected))


main()
