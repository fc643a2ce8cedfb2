#!/usr/bin/env python3
"""Writes a corpus of log-like lines around one address candidate each, with Python's ipaddress
verdict, for the differential test of the address scanners.

Each output line is: kind <TAB> line <TAB> expected, where kind is "v4" or "v6", line is the
candidate between a prefix and a suffix that are boundaries for the scanner, and expected is the
address as hex (8 digits for IPv4, 32 for IPv6) or "-" when ipaddress refuses the candidate.

Left out on purpose: octets with leading zeros (the address grammar reads them as decimal, which
current Python refuses), zone indexes inside the candidate, IPv6 candidates shorter than four
characters (the scanner finds those only when its sampling lands on them), and a second "::"
after a dotted quad (the '.' before it is a boundary, so the text after it is a candidate of its
own).
"""

import ipaddress
import random
import sys

V4_PREFIXES = ["", " ", "src=", "(", "[", '"', ",", "host:", "\t", "ip "]
V4_SUFFIXES = ["", " ", ")", "]", ":80", ",", '"', ";", "/24", " next"]
V6_PREFIXES = ["", " ", "[", "(", "addr=", '"', ",", "\t"]
V6_SUFFIXES = ["", " ", "]", "]:443", ")", ",", "%eth0", "/64", " next"]


def octet(rng):
    return str(rng.choice([0, 1, 9, 10, 99, 100, 199, 200, 249, 250, 255, rng.randint(0, 255)]))


def v4_candidate(rng):
    parts = [octet(rng) for _ in range(4)]
    mutation = rng.randint(0, 9)
    if mutation == 0:
        parts[rng.randrange(4)] = str(rng.randint(256, 999))
    elif mutation == 1:
        parts[rng.randrange(4)] = str(rng.randint(1000, 9999))
    elif mutation == 2:
        parts = parts[:3]
    elif mutation == 3:
        parts.append(octet(rng))
    elif mutation == 4:
        parts[rng.randrange(4)] = ""
    elif mutation == 5:
        return ".".join(parts) + "."
    elif mutation == 6:
        return "." + ".".join(parts)
    elif mutation == 7:
        return ".".join(parts) + rng.choice("xZ")
    return ".".join(parts)


def v6_candidate(rng):
    value = rng.getrandbits(128)
    zeros = rng.randint(0, 3)
    groups = [(value >> (112 - 16 * i)) & 0xFFFF for i in range(8)]
    # Runs of zero groups make the compressed forms interesting.
    for _ in range(zeros):
        start = rng.randrange(8)
        for i in range(start, min(8, start + rng.randint(1, 4))):
            groups[i] = 0
    address = ipaddress.IPv6Address(sum(g << (112 - 16 * i) for i, g in enumerate(groups)))
    form = rng.randint(0, 4)
    if form == 0:
        text = address.exploded
    elif form == 1:
        text = str(address)
    elif form == 2:
        text = ":".join("%x" % g for g in groups)
    elif form == 3:
        v4 = ipaddress.IPv4Address(address.packed[12:])
        text = ":".join("%x" % g for g in groups[:6]) + ":" + str(v4)
        if rng.random() < 0.5:
            text = "::ffff:" + str(v4)
    else:
        text = str(address).upper()
    mutation = rng.randint(0, 11)
    if mutation == 0:
        text += ":1"
    elif mutation == 1:
        text = text.replace(":", ":::", 1)
    elif mutation == 2 and "." not in text:
        # After a dotted quad the '.' is a boundary: "16::1" there is an address of its own.
        text = text + "::1" if "::" in text else text
    elif mutation == 3:
        text += "g"
    elif mutation == 4:
        text = "12345:" + text
    elif mutation == 5:
        text = text.rstrip(":") + ":"
    return text


def verdict(kind, candidate):
    try:
        if kind == "v4":
            return "%08x" % int(ipaddress.IPv4Address(candidate))
        return "%032x" % int(ipaddress.IPv6Address(candidate))
    except ValueError:
        return "-"


def main():
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 23
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    rng = random.Random(seed)
    out = sys.stdout
    for _ in range(count):
        candidate = v4_candidate(rng)
        line = rng.choice(V4_PREFIXES) + candidate + rng.choice(V4_SUFFIXES)
        out.write("v4\t%s\t%s\n" % (line, verdict("v4", candidate)))
        candidate = v6_candidate(rng)
        if len(candidate) < 4 or "%" in candidate:
            continue
        line = rng.choice(V6_PREFIXES) + candidate + rng.choice(V6_SUFFIXES)
        out.write("v6\t%s\t%s\n" % (line, verdict("v6", candidate)))


if __name__ == "__main__":
    main()
