#!/usr/bin/python3
"""A client of the running service over the native protocol, built from the wire layout alone.

  service_client.py PORT USER PASSWORD

Logs in, waits (at most 20 s) until "/sys/stats/service.status" reads "Ready", and lists the
children of the root. Prints "login ok", "status <value>" and "folders <path>,<path>,...".
"""

import os
import sys
import time

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ZtNetwork", "support")
sys.path.insert(0, SUPPORT)
from login_client import Client, proof  # noqa: E402
from native_client import nodes  # noqa: E402
from native_frames import FLAG_ERROR  # noqa: E402


def main(port, user, password):
    c = Client(port)
    reply = c.hello(user)
    reply, error = c.call("login", [("username", user), ("password", proof(reply, password))])
    if error:
        print("login", error)
        return
    print("login ok")
    sid = int(reply["sid"])

    def channel(path):
        opened, error = c.call("addChan", [("path", path)], [c.handle, sid])
        if error:
            raise SystemExit("channel " + path + " " + error)
        return [c.handle, sid, int(opened["pid"]), int(opened["target"])]

    status = channel("/sys/stats/service.status")
    value = None
    deadline = time.time() + 20
    while time.time() < deadline:
        value, error = c.call("get", [], status)
        if value == "Ready":
            break
        time.sleep(0.1)
    print("status", value)

    c.send(channel("/"), "ls", [])
    flags, _route, data = c.read()
    if flags & FLAG_ERROR:
        print("ls", data.decode())
        return
    # In the order they were created: handles grow.
    children = [path for _handle, path in sorted(nodes(data)) if path.count("/") == 1 and path != "/"]
    print("folders", ",".join(children))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(int(sys.argv[1]), sys.argv[2], sys.argv[3])
