#!/usr/bin/python3
"""A login client of the native protocol built from the wire layout alone (socket, struct, hashlib).

  login_client.py PORT MODE

In "main" mode it waits for a line on its input after the successful login, so that the test can
look at the new session while the connection is open.

MODE "main" runs the login road and its refusals; "locked" tries the pre-locked account "dave";
"ping" sends one ping; "trusted" sends hellos with authorisation information (as a trusted peer
does) and shows "whoAmI" of the session it got.

With LOGIN_TLS set the client speaks TLS; LOGIN_TLS_CERT and LOGIN_TLS_KEY name its certificate.
Prints one line per step.
"""

import base64
import hashlib
import os
import socket
import ssl
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from native_frames import FLAG_CANCEL, FLAG_COMPLETE, FLAG_ERROR, MAGIC, TYPE_OF, Reader, name, params, record  # noqa: E402

PASSWORDS = {"alice": "alice pw", "bob": "bob pw", "carol": "carol pw", "dave": "dave pw"}


def sha(text):
    return hashlib.sha256(text).hexdigest().upper()


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        if os.environ.get("LOGIN_TLS"):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            if os.environ.get("LOGIN_TLS_CERT"):
                ctx.load_cert_chain(os.environ["LOGIN_TLS_CERT"], os.environ["LOGIN_TLS_KEY"])
            self.sock = ctx.wrap_socket(self.sock)
        flags, route, data = self.read()
        r = Reader(data)
        pairs = dict((r.string().decode(), r.string().decode()) for _ in range(r.u32()))
        self.handle = int(pairs["handle"])
        print(f"id pversion={pairs['pversion']} trusted={pairs['trusted']} route={route == [self.handle]}")

    def exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("closed")
            out += chunk
        return out

    def read_any(self):
        """One message of a frame of one message (the service writes one per frame)."""
        return self.read()

    def read(self):
        magic, _flags, count, length = struct.unpack("<BBHI", self.exact(8))
        assert magic == MAGIC and count == 1
        r = Reader(self.exact(length))
        _version, flags, _offset = r.u32(), r.u32(), r.u8()
        route = [r.u32() for _ in range(r.u32())]
        return flags, route, r.string()

    def send(self, route, msg, pairs, flags=0, offset=None):
        rec = record(FLAG_COMPLETE | TYPE_OF["PARAMS"] | flags, route,
                     max(len(route) - 1, 0) if offset is None else offset, name(msg) + params(pairs))
        self.sock.sendall(struct.pack("<BBHI", MAGIC, 0, 1, len(rec)) + rec)

    def call(self, msg, pairs, route=None):
        self.send([self.handle] if route is None else route, msg, pairs)
        flags, _route, data = self.read()
        if flags & FLAG_ERROR:
            return None, f"error {flags & 0xFFFF} {data.decode()}"
        if flags & 0xFF0000 != TYPE_OF["PARAMS"]:
            return data.decode(), None
        r = Reader(data)
        return dict((r.string().decode(), r.string().decode()) for _ in range(r.u32())), None

    def hello(self, user):
        reply, error = self.call("hello", [("username", user), ("version", "98")])
        return reply

    def login(self, user, answer, extra=()):
        pairs = [("username", user)] + ([("password", answer)] if answer is not None else []) + list(extra)
        reply, error = self.call("login", pairs)
        return error or "sid={} authType={} majorVersion={} minorVersion={} uuid={}".format(
            reply["sid"], reply["authType"], reply["majorVersion"], reply["minorVersion"], len(reply["uuid"]) == 36)


def proof(reply, password):
    digest = sha(password.encode())
    salt = base64.b64decode(reply["gsalt"])
    if salt:
        digest = sha(digest.encode() + salt)
    return sha((reply["authType"] + digest + reply["hash"]).encode())


def flood(port):
    """A client that sends many pings and reads nothing for a while; another pings meanwhile."""
    f = Client(port)
    payload = [("x", "y" * 1000)]
    batch = 5000
    for _ in range(24):
        recs = b"".join(record(FLAG_COMPLETE | TYPE_OF["PARAMS"], [f.handle], 0, name("ping") + params(payload))
                        for _ in range(batch))
        f.sock.sendall(struct.pack("<BBHI", MAGIC, 0, batch, len(recs)) + recs)
    time.sleep(4)
    other = Client(port)
    reply, error = other.call("ping", [("x", "1")])
    print("other", error or reply)
    counts = {}
    f.sock.settimeout(5)
    try:
        while True:
            flags, _route, data = f.read_any()
            key = flags & 0xFFFF if flags & FLAG_ERROR else "ok"
            counts[key] = counts.get(key, 0) + 1
    except (socket.timeout, EOFError, ConnectionError):
        pass
    print("refusals 137", counts.get(137, 0))
    print("counts", counts, file=sys.stderr)
    print("answered", counts.get("ok", 0) > 0)


def routes(port):
    """The road connection, session, channel, target and every way off it."""
    def logged_in(user):
        c = Client(port)
        reply = c.hello(user)
        reply, _ = c.call("login", [("username", user), ("password", proof(reply, PASSWORDS[user]))])
        return c, int(reply["sid"])

    def chan(c, sid, pairs):
        reply, error = c.call("addChan", pairs, [c.handle, sid])
        return (int(reply["pid"]), int(reply["target"])) if reply else error

    def show(label, result):
        reply, error = result
        print(label, error or reply)

    a, sa = logged_in("alice")
    b, sb = logged_in("bob")
    adm, sadm = logged_in("carol")
    pa, probe = chan(a, sa, [("path", "/probe")])
    pg, gone = chan(a, sa, [("path", "/gone")])
    pb, _ = chan(b, sb, [("path", "/probe")])
    print("denied channel", chan(a, sa, [("path", "/vault")]))
    show("touch", a.call("touch", [], [a.handle, sa, pa, probe]))
    show("session ping", a.call("ping", [], [a.handle, sa]))
    show("session ls", a.call("ls", [], [a.handle, sa]))
    show("unknown session", a.call("touch", [], [a.handle, 999999, pa, probe]))
    show("foreign session", b.call("touch", [], [b.handle, sa, pa, probe]))
    show("foreign channel", a.call("touch", [], [a.handle, sa, pb, probe]))
    show("not a channel", a.call("touch", [], [a.handle, sa, probe]))
    show("other target", a.call("touch", [], [a.handle, sa, pa, gone]))
    show("beyond target", a.call("touch", [], [a.handle, sa, pa, probe, 5]))
    show("missing role", a.call("secret", [], [a.handle, sa, pa, probe]))
    show("vanish", a.call("vanish", [], [a.handle, sa, pg, gone]))
    show("target gone", a.call("vanish", [], [a.handle, sa, pg, gone]))
    a.send([a.handle, sa, pa, probe], "touch", [], offset=200)  # the service walks the route itself
    print("offset past the end", a.read()[2].decode())
    a.send([a.handle, sa, pa, probe], "touch", [], flags=FLAG_CANCEL)
    show("after cancel", a.call("ping", [("x", "1")]))
    show("cancelled channel", a.call("touch", [], [a.handle, sa, pa, probe]))
    pc, _ = chan(adm, sadm, [("handle", str(sa))])
    # The rights are the account's, whatever the login added.
    forged = Client(port)
    reply = forged.hello("alice")
    reply, _ = forged.call("login", [("username", "alice"), ("password", proof(reply, PASSWORDS["alice"])),
                                     ("authType", "internal"), ("group", "Administrators"), ("role", "sys.manage"),
                                     ("client-ip", "10.9.8.7")])
    sf = int(reply["sid"])
    pw, users = chan(forged, sf, [("path", "/users")])
    show("whoAmI", forged.call("whoAmI", [], [forged.handle, sf, pw, users]))
    show("forced close", adm.call("close", [("reason", "maintenance")], [adm.handle, sadm, pc, sa]))
    flags, route, data = a.read()
    print("notice", flags & 0xFFFF if flags & FLAG_ERROR else "none", route == [a.handle, sa], data.decode())
    show("closed session", a.call("touch", [], [a.handle, sa, pa, probe]))


def main(port, mode):
    if mode == "ping":
        c = Client(port)
        reply, error = c.call("ping", [("x", "1")])
        print("ping", error or reply)
        return
    if mode == "trusted":
        c = Client(port)
        print("empty", c.call("hello", [("username", ""), ("version", "98"), ("group", "Administrators")])[1])
        reply, error = c.call("hello", [("username", "svc"), ("version", "98"), ("group", "Analysts")])
        print("trusted", error or ("sid" in reply and "sid={} authType={}".format(reply["sid"], reply["authType"]))
              or "challenge " + reply["authType"])
        return
    if mode == "flood":
        flood(port)
        return
    if mode == "routes":
        routes(port)
        return
    if mode == "login":
        c = Client(port)
        reply = c.hello("alice")
        print("right", c.login("alice", proof(reply, PASSWORDS["alice"])))
        return
    if mode == "locked":
        c = Client(port)
        reply = c.hello("dave")
        print("dave", c.login("dave", proof(reply, PASSWORDS["dave"])))
        reply = c.hello("eve\nINFO")
        print("forger", c.login("eve\nINFO", proof(reply, "x")))
        return
    c = Client(port)
    reply = c.hello("alice")
    h = reply["hash"]
    print(f"hello authType={reply['authType']} field={reply['field']} hash={len(h) == 64 and h == h.upper()} "
          f"gsalt={len(base64.b64decode(reply['gsalt']))}")
    right = proof(reply, PASSWORDS["alice"])
    print("wrong", c.login("alice", proof(reply, "guess")))
    print("lower", c.login("alice", right.lower()))
    # Forged additions change nothing: the server names the session's type and rights.
    print("right", c.login("alice", right, [("authType", "internal"), ("group", "Administrators"),
                                            ("role", "sys.manage"), ("client-ip", "10.9.8.7")]))
    sys.stdout.flush()
    sys.stdin.readline()  # the test looks at the session meanwhile
    print("again", c.login("alice", right))  # the challenge was used up

    reply = c.hello("nobody")
    print("unknown hello", reply["authType"], len(reply["hash"]))
    print("unknown", c.login("nobody", proof(reply, "x")))
    reply = c.hello("carol")
    print("none", c.login("carol", None))

    print("neither", c.call("hello", [("version", "98")])[1])
    print("ls", c.call("ls", [])[1])
    print("foreign", c.call("ping", [], [c.handle + 1000])[1])
    print("deeper", c.call("ping", [], [c.handle, 999999])[1])
    c.send([], "ping", [])  # no route: no answer address, dropped
    c.sock.sendall(b"")
    reply, _ = c.call("ping", [("x", "1")])
    print("ping", reply)

    reply = c.hello("bob")
    for _ in range(3):
        c.login("bob", proof(reply, "guess"))
    print("locked", c.login("bob", proof(reply, PASSWORDS["bob"])))

    fresh = Client(port)
    print("no hello", fresh.login("alice", right))


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2])
