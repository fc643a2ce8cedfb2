#!/usr/bin/python3
"""Writes the tunnel and link-layer capture files that the packet decoder tests read, and beside
each one what tshark reads from it (the .fields files, in the order of FIELDS).

It also writes seeds for the packet decoder's fuzz corpus (tests/data/fuzz/packet): each seed is
the frame's medium in one byte, then the frame.

Run from this folder with the system Python (it needs python3-scapy and tshark):
    /usr/bin/python3 make_pcaps.py
"""

import os

import subprocess

from scapy.all import Ether, IP, IPv6, TCP, UDP, GRE, CookedLinux, Raw, wrpcap, PcapWriter
from scapy.contrib.chdlc import CHDLC
from scapy.contrib.erspan import ERSPAN_II, ERSPAN_III, ERSPAN_PlatformSpecific
from scapy.contrib.etherip import EtherIP
from scapy.layers.ipsec import AH

# The last occurrence of each field: the innermost header of its kind.
FIELDS = ["ip.src", "ip.dst", "ipv6.src", "ipv6.dst", "tcp.srcport", "tcp.dstport", "tcp.len",
          "udp.srcport", "udp.dstport", "udp.length", "sll.src.eth", "sll.etype", "chdlc.protocol"]

MAC_A = "00:11:22:33:44:55"
MAC_B = "66:77:88:99:aa:bb"
OUTER = dict(src="192.0.2.1", dst="192.0.2.2")
OUTER6 = dict(src="2001:db8::1", dst="2001:db8::2")
INNER = dict(src="10.1.1.1", dst="10.2.2.2")
INNER6 = dict(src="fd00::a", dst="fd00::b")


def tcp(sport=1234, dport=8080, data=b"tcp payload"):
    return TCP(sport=sport, dport=dport, flags="PA", seq=1000) / Raw(data)


def udp(sport=4321, dport=9999, data=b"udp payload"):
    return UDP(sport=sport, dport=dport) / Raw(data)


def eth():
    return Ether(src=MAC_A, dst=MAC_B)


ETHERNET = [
    eth() / IP(**OUTER) / GRE() / IP(**INNER) / tcp(),
    eth() / IP(**OUTER) / GRE(chksum_present=1, key_present=1, seqnum_present=1, key=7, seqence_number=9)
    / IP(**INNER) / udp(),
    eth() / IPv6(**OUTER6) / GRE() / IP(**INNER) / tcp(dport=443),
    eth() / IP(**OUTER) / GRE() / IPv6(**INNER6) / udp(),
    eth() / IP(**OUTER) / GRE(proto=0x6558) / Ether(src=MAC_B, dst=MAC_A) / IP(**INNER) / tcp(sport=2222),
    eth() / IP(**OUTER) / GRE(seqnum_present=1) / ERSPAN_II(ver=1, session_id=5)
    / Ether(src=MAC_B, dst=MAC_A) / IP(**INNER) / udp(sport=5353),
    eth() / IP(**OUTER) / GRE(proto=0x22EB) / ERSPAN_III(o=0) / Ether(src=MAC_B, dst=MAC_A) / IP(**INNER)
    / tcp(sport=3333),
    eth() / IP(**OUTER) / GRE(proto=0x22EB) / ERSPAN_III(o=1) / ERSPAN_PlatformSpecific()
    / Ether(src=MAC_B, dst=MAC_A) / IP(**INNER) / tcp(sport=4444),
    eth() / IP(**OUTER) / EtherIP() / Ether(src=MAC_B, dst=MAC_A) / IP(**INNER) / udp(sport=6666),
    eth() / IP(**OUTER) / AH(nh=6, payloadlen=4, spi=0x100, seq=1, icv=b"\0" * 12) / tcp(sport=7777),
    eth() / IPv6(**OUTER6) / AH(nh=17, payloadlen=4, spi=0x100, seq=1, icv=b"\0" * 12) / udp(sport=8888),
    eth() / IP(**OUTER) / GRE() / IP(src="172.16.0.1", dst="172.16.0.2") / GRE() / IP(**INNER) / tcp(sport=5555),
    eth() / IP(**OUTER) / IPv6(**INNER6) / tcp(sport=6464),
    eth() / IPv6(**OUTER6) / IP(**INNER) / udp(sport=4646),
]

RAW = [
    IP(**INNER) / tcp(),
    IPv6(**INNER6) / udp(),
    IP(**OUTER) / GRE() / IP(**INNER) / udp(sport=1111),
]

HDLC = [
    CHDLC(address=0x0F, control=0, proto=0x0800) / IP(**INNER) / tcp(),
    CHDLC(address=0x8F, control=0, proto=0x0800) / IP(**OUTER) / GRE() / IP(**INNER) / udp(),
]

SLL = [
    CookedLinux(pkttype=0, lladdrtype=1, lladdrlen=6, src=bytes.fromhex("001122334455") + b"\0\0", proto=0x0800)
    / IP(**INNER) / tcp(),
    CookedLinux(pkttype=4, lladdrtype=772, lladdrlen=0, src=b"\0" * 8, proto=0x86DD) / IPv6(**INNER6) / udp(),
    CookedLinux(pkttype=1, lladdrtype=1, lladdrlen=6, src=bytes.fromhex("66778899aabb") + b"\0\0", proto=0x0806)
    / Raw(b"\x00\x01\x08\x00\x06\x04\x00\x01" + b"\0" * 20),
]

# Tunnels inside tunnels, deeper than the decoder follows.
def nested(depth):
    frame = IP(**INNER) / udp()
    for _ in range(depth):
        frame = IP(**OUTER) / GRE() / frame
    return eth() / frame


# (file, pcap link type, frames, whether tshark's reading is kept beside it)
FILES = [("ethernet.pcap", 1, ETHERNET, True), ("raw.pcap", 101, RAW, True), ("chdlc.pcap", 104, HDLC, True),
         ("sll.pcap", 113, SLL, True), ("nested.pcap", 1, [nested(40)], False)]


# pcap link type to the decoder's medium.
MEDIUM = {1: 1, 101: 13, 104: 4, 113: 14}

SEED_DIR = os.path.join("..", "..", "fuzz", "packet")


def service_frames():
    """Service frame headers (medium 5): control packets, log events of several types, cut ones."""
    event = b"ZT\x01\x00ZTCP\x20\x00"

    def log(kind, meta, message):
        return event + bytes([len(message), 0, kind, 0, 0, 0]) + meta + message

    return [
        b"ZT\x00\x00bare",
        b"ZT\x01\x00ZTCP\x01\x00control",
        log(0, b"\x00", b"  <13>message"),
        log(1, bytes(24), b"<13>message"),
        log(3, bytes(6) + b"\x04\x00" + bytes(16), b"hostmessage"),
        log(5, bytes(6) + b"\xff\xff" + bytes(16), b"cut"),
        log(7, bytes(6) + b"\x04\x00" + bytes(16), b"hostmessage"),
        log(1, bytes(4), b""),
        b"ZT\x01\x00ZT",
    ]


def write_seeds():
    os.makedirs(SEED_DIR, exist_ok=True)
    seeds = []
    for name, linktype, frames, _ in FILES:
        for i, frame in enumerate(frames):
            seeds.append(("tunnel-%s-%d" % (name[:-5], i + 1), MEDIUM[linktype], bytes(frame)))
    for i, frame in enumerate(service_frames()):
        seeds.append(("service-frame-%d" % (i + 1), 5, frame))
    # Cut link headers.
    seeds += [("hdlc-short", 4, b"\x0f\x00\x08"), ("hdlc-vlan-cut", 4, b"\x8f\x00\x81\x00\x00"),
              ("sll-short", 14, bytes(15)), ("raw-empty", 13, b"")]
    for name, medium, frame in seeds:
        with open(os.path.join(SEED_DIR, name), "wb") as out:
            out.write(bytes([medium]) + frame)


def main():
    write_seeds()
    for name, linktype, frames, fields in FILES:
        writer = PcapWriter(name, linktype=linktype, sync=True)
        for i, frame in enumerate(frames):
            frame.time = 1700000000 + i
            writer.write(frame)
        writer.close()
        if not fields:
            continue
        command = ["tshark", "-r", name, "-T", "fields", "-E", "separator=|", "-E", "occurrence=l"]
        for field in FIELDS:
            command += ["-e", field]
        result = subprocess.run(command, check=True, capture_output=True, text=True)
        with open(name.replace(".pcap", ".fields"), "w") as out:
            out.write("|".join(FIELDS) + "\n")
            out.write(result.stdout)


if __name__ == "__main__":
    main()
