#!/usr/bin/python3
"""A client of the users tree over the native protocol (socket, struct, hashlib, xml.etree, base64).

  users_client.py PORT matrix FILE.json     every message of every node listed, for every account (a
                                            password "trusted:GROUP" logs in as a trusted peer does)
  users_client.py PORT digests FILE.json    stored digests recomputed from a saved configuration
  users_client.py PORT login FILE.json      logins with the listed passwords
  users_client.py PORT owner FILE.json      what an account's owner may do with its own account

The role expressions are evaluated here, from their text alone, to tell the expected outcome.
Prints one line per finding; "mismatch" lines are failures.
"""

import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from login_client import Client, proof  # noqa: E402
from native_frames import FLAG_ERROR  # noqa: E402


def has_role(alternative, held):
    names = [p.strip() for p in alternative.split("&") if p.strip()]
    return bool(names) and all(n in held for n in names)


def has_roles(expression, held):
    return any(has_role(alternative, held) for alternative in expression.split(","))


def raw_call(c, msg, route, pairs=()):
    """The error text, or None for any other reply (whatever its data type)."""
    c.send(route, msg, list(pairs))
    flags, _route, data = c.read()
    return "error {} {}".format(flags & 0xFFFF, data.decode(errors="replace")) if flags & FLAG_ERROR else None


def logged_in(port, user, password):
    if password.startswith("trusted:"):
        return trusted_in(port, user, password[len("trusted:"):])
    c = Client(port)
    reply = c.hello(user)
    reply, error = c.call("login", [("username", user), ("password", proof(reply, password))])
    if error:
        return None, None, error
    return c, int(reply["sid"]), None


def trusted_in(port, user, group):
    """A trusted peer's session: a hello naming the user and a group, no password."""
    c = Client(port)
    reply, error = c.call("hello", [("username", user), ("version", "98"), ("group", group)])
    if error or "sid" not in reply:
        return None, None, error or "challenge " + reply.get("authType", "")
    return c, int(reply["sid"]), None


def channel(c, sid, path):
    reply, error = c.call("addChan", [("path", path)], [c.handle, sid])
    return (int(reply["pid"]), int(reply["target"])) if reply else error


def matrix(port, spec):
    refused = 0
    closed = 0
    checked = 0
    for user, password in sorted(spec["accounts"].items()):
        c, sid, error = logged_in(port, user, password)
        if error:
            print("mismatch login", user, error)
            continue
        pw = channel(c, sid, "/users")
        who, error = c.call("whoAmI", [], [c.handle, sid, pw[0], pw[1]])
        held = set(who["permissions"].split(","))
        print("held", user, ",".join(sorted(held)))
        by_path = {}
        for row in spec["rows"]:
            by_path.setdefault(row["path"], []).append(row)
        for path, rows in sorted(by_path.items()):
            expected_open = has_roles(rows[0]["nodeRoles"], held)
            opened = channel(c, sid, path)
            if isinstance(opened, str):
                closed += 1
                want = ('error 110 User "{}" does not have any matching security roles to open a channel to {}.  '
                        "This node requires one of the following role(s): {}").format(user, path, rows[0]["nodeRoles"])
                if expected_open or opened != want:
                    print("mismatch channel", user, path, opened)
                continue
            if not expected_open:
                print("mismatch channel opened", user, path)
            for row in rows:
                checked += 1
                error = raw_call(c, row["message"], [c.handle, sid, opened[0], opened[1]])
                allowed = has_roles(row["roles"], held)
                if error and error.startswith("error 110 "):
                    refused += 1
                    want = ("error 110 User '{}' does not have the required permission to send message '{}'.  This "
                            "message requires one or more of the following role(s): {}.").format(
                                user, row["message"], row["roles"])
                    if allowed or error != want:
                        print("mismatch refused", user, path, row["message"], error)
                elif not allowed:
                    print("mismatch allowed", user, path, row["message"], error)
    print("checked", checked, "refused", refused, "closed", closed)


def stored_digests(config_file):
    users = ET.parse(config_file).getroot().find("folder[@name='users']")
    salt = base64.b64decode(users.get("salt"))
    found = {}
    for account in users.find("folder[@name='accounts']"):
        node = account.find("folder[@name='config']/config[@name='password']")
        found[account.get("name")] = node.get("value") if node is not None else ""
    return salt, found


def digests(port, spec):
    salt, found = stored_digests(spec["config"])
    print("salt", len(salt))
    for user, password in sorted(spec["accounts"].items()):
        inner = hashlib.sha256(password.encode()).hexdigest().upper()
        expected = hashlib.sha256(inner.encode() + salt).hexdigest().upper()
        print("digest", user, "ok" if found.get(user) == expected else "bad")
        with tempfile.NamedTemporaryFile() as data:
            data.write(inner.encode() + salt)
            data.flush()
            out = subprocess.run(["openssl", "dgst", "-sha256", "-r", data.name], capture_output=True, text=True)
        print("openssl", user, "ok" if out.stdout.split()[0].upper() == found.get(user) else "bad")
    login(port, spec)


def login(port, spec):
    for user, password in sorted(spec["accounts"].items()):
        c, sid, error = logged_in(port, user, password)
        print("login", user, error or "ok")


def owner(port, spec):
    user, password = next(iter(spec["accounts"].items()))
    c, sid, error = logged_in(port, user, password)
    base = "/users/accounts/" + user + "/config/"
    pw = channel(c, sid, base + "password")
    reply, error = c.call("set", [("value", spec["newPassword"])], [c.handle, sid, pw[0], pw[1]])
    print("set password", error or "ok")
    reply, error = c.call("get", [], [c.handle, sid, pw[0], pw[1]])
    print("get password", error or reply)
    qt = channel(c, sid, base + "query.timeout")
    print("get query.timeout", raw_call(c, "get", [c.handle, sid, qt[0], qt[1]]))
    users = channel(c, sid, "/users")
    reply, error = c.call("delete", [("name", user)], [c.handle, sid, users[0], users[1]])
    print("delete self", error or reply)
    c2, sid2, error = logged_in(port, user, spec["newPassword"])
    print("login new", error or "ok")


if __name__ == "__main__":
    with open(sys.argv[3]) as f:
        spec = json.load(f)
    {"matrix": matrix, "digests": digests, "login": login, "owner": owner}[sys.argv[2]](int(sys.argv[1]), spec)
