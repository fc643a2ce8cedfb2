"""Writes one collector log event, encoded with the Python protocol-buffer library from the
project's own schema, to a file.

Usage: collector_event.py GENERATED_DIR OUTPUT_FILE RAW_MESSAGE SOURCE_ID
GENERATED_DIR holds the modules protoc --python_out made from virello.proto and structs.proto.
"""

import sys

sys.path.insert(0, sys.argv[1])

import structs_pb2  # noqa: E402
import virello_pb2  # noqa: E402


def main():
    output, raw, source = sys.argv[2], sys.argv[3], sys.argv[4]
    event = virello_pb2.Event()
    kind = event.collection_meta.entry.add()
    kind.key = "lc.msgtype"
    kind.value.format = structs_pb2.Variant.UInt8
    kind.value.uint32 = 0
    origin = event.collection_meta.entry.add()
    origin.key = "lc.srcid"
    origin.value.format = structs_pb2.Variant.Text
    origin.value.sval = source
    event.raw_message = raw.encode("utf-8")
    with open(output, "wb") as out:
        out.write(event.SerializeToString())


if __name__ == "__main__":
    main()
