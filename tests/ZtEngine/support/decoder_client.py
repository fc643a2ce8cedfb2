#!/usr/bin/python3
"""A native-protocol client of the running log decoder, built from the wire layout alone.

  decoder_client.py PORT USER PASSWORD COMMAND...

Logs in once, then runs each COMMAND (one argument each, words split on blanks) and prints one line
per command:
  get PATH                      "PATH=VALUE"
  wait PATH VALUE SECONDS       polls PATH until it reads VALUE; "PATH=VALUE" or "timeout PATH=LAST"
  send PATH MSG [NAME=VALUE...] the reply text, "error CODE TEXT" or "NAME=VALUE,..." for a list
  ls PATH                       "ls PATH: NAME,NAME,..." in the order the nodes were made
"""

import contextlib
import io
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ZtNetwork", "support"))
from login_client import Client, proof  # noqa: E402
from native_frames import FLAG_ERROR, TYPE_OF, Reader  # noqa: E402


class Decoder:
    def __init__(self, port, user, password):
        with contextlib.redirect_stdout(io.StringIO()):  # the login client's own greeting line
            self.c = Client(port)
        reply = self.c.hello(user)
        reply, error = self.c.call("login", [("username", user), ("password", proof(reply, password))])
        if error:
            raise SystemExit("login " + error)
        self.sid = int(reply["sid"])
        self.channels = {}

    def route(self, path):
        if path not in self.channels:
            reply, error = self.c.call("addChan", [("path", path)], [self.c.handle, self.sid])
            if error:
                return None, error
            self.channels[path] = [self.c.handle, self.sid, int(reply["pid"]), int(reply["target"])]
        return self.channels[path], None

    def raw(self, path, msg, pairs=()):
        """(flags, data) of the reply, or (None, error text) when no channel opens."""
        route, error = self.route(path)
        if error:
            return None, error
        self.c.send(route, msg, list(pairs))
        flags, _route, data = self.c.read()
        return flags, data

    def text(self, path, msg, pairs=()):
        flags, data = self.raw(path, msg, pairs)
        if flags is None:
            return data
        if flags & FLAG_ERROR:
            return "error {} {}".format(flags & 0xFFFF, data.decode(errors="replace"))
        if flags & 0xFF0000 == TYPE_OF["PARAMS"]:
            r = Reader(data)
            return ",".join("{}={}".format(r.string().decode(), r.string().decode()) for _ in range(r.u32()))
        if flags & 0xFF0000 == TYPE_OF["NODE_INFO"]:
            return node_value(Reader(data))
        return data.decode(errors="replace")

    def get(self, path):
        return self.text(path, "get")

    def ls(self, path):
        flags, data = self.raw(path, "ls")
        if flags is None or flags & FLAG_ERROR or flags & 0xFF0000 != TYPE_OF["NODE_LIST"]:
            return "error " + (data.decode(errors="replace") if isinstance(data, bytes) else str(data))
        r = Reader(data)
        nodes = []
        for _ in range(r.u32()):
            handle, _parent, node_type = r.u32(), r.u32(), r.u64()
            _display, node_path, _value = r.string(), r.string(), r.string()
            if node_type & 0x20:
                r.string(), r.string()
            nodes.append((handle, node_path.decode().rstrip("/").rsplit("/", 1)[-1]))
        # The service lists children by name; handles are given out as nodes are made.
        return ",".join(name for _handle, name in sorted(nodes))


def node_value(r):
    _handle, _parent, node_type = r.u32(), r.u32(), r.u64()
    _display, _path, value = r.string(), r.string(), r.string()
    return value.decode(errors="replace")


def run(d, words):
    cmd = words[0]
    if cmd == "get":
        return "{}={}".format(words[1], d.get(words[1]))
    if cmd == "wait":
        path, want, seconds = words[1], words[2], float(words[3])
        deadline = time.monotonic() + seconds
        while True:
            value = d.get(path)
            if value == want:
                return "{}={}".format(path, value)
            if time.monotonic() > deadline:
                return "timeout {}={}".format(path, value)
            time.sleep(0.1)
    if cmd == "send":
        pairs = [tuple(w.split("=", 1)) for w in words[3:]]
        return d.text(words[1], words[2], pairs)
    if cmd == "ls":
        return "ls {}: {}".format(words[1], d.ls(words[1]))
    raise SystemExit("unknown command " + cmd)


def main():
    d = Decoder(int(sys.argv[1]), sys.argv[2], sys.argv[3])
    for command in sys.argv[4:]:
        print(run(d, command.split()), flush=True)


if __name__ == "__main__":
    main()
