# Writes a small set of Ethernet frames to a pcap file and prints what tshark reads in them, one
# "frame field value" line each, in the forms the decoder test compares with:
#   python3 PacketFrames.py out.pcap            pcap + tshark's fields on standard output
#   python3 PacketFrames.py out.pcap --seeds D  also one fuzz seed per frame in D (medium byte + frame)
import ipaddress
import os
import subprocess
import sys

from scapy.all import Ether, IP, IPv6, TCP, UDP, Raw, Padding, Dot1Q, PPPoE, fragment
from scapy.utils import RawPcapWriter
from scapy.layers.l2 import Dot1AD
from scapy.layers.inet6 import IPv6ExtHdrHopByHop, IPv6ExtHdrDestOpt
from scapy.layers.vxlan import VXLAN
from scapy.contrib.mpls import MPLS

A = "00:11:22:33:44:55"
B = "66:77:88:99:aa:bb"

# (bytes, notes, partial, etype): notes name fields the decoder leaves out by design; partial marks
# fragments and cut frames; etype is the payload type the decoder names behind a shim (MPLS, PPPoE),
# where tshark's eth.type names the shim.
frames = []


def add(pkt, notes=(), cut=None, etype=None):
    data = bytes(pkt)
    partial = cut is not None or (IP in pkt and (pkt[IP].flags.MF or pkt[IP].frag != 0))
    frames.append((data[:cut] if cut else data, set(notes), partial, etype))


add(Ether(src=A, dst=B) / IP(src="10.0.0.1", dst="10.0.0.2") / TCP(sport=40000, dport=80, flags="S", seq=123456) / Raw(b"hello"))
add(Ether(src=B, dst=A) / IP(src="192.168.1.9", dst="172.16.0.1", ttl=3) / TCP(sport=443, dport=51000, flags="PA", seq=0xFFFFFFF0) / Raw(b"x" * 100))
add(Ether(src=A, dst=B) / IP(src="10.1.1.1", dst="10.2.2.2") / UDP(sport=5000, dport=6000) / Raw(b"y") / Padding(b"\0" * 10))
add(Ether(src=A, dst=B) / Dot1Q(vlan=10) / IP(src="10.0.0.3", dst="10.0.0.4") / UDP(sport=1234, dport=5678) / Raw(b"vlan"))
add(Ether(src=A, dst=B) / Dot1AD(vlan=100) / Dot1Q(vlan=200) / IP(src="10.0.0.5", dst="10.0.0.6") / TCP(sport=2000, dport=3000, flags="A", seq=7) / Raw(b"qinq"))
add(Ether(src=A, dst=B) / IPv6(src="2001:db8::1", dst="2001:db8::2") / TCP(sport=5555, dport=22, flags="SA", seq=99) / Raw(b"six"))
add(Ether(src=A, dst=B) / IPv6(src="fe80::1", dst="ff02::1") / UDP(sport=40001, dport=40002) / Raw(b"z" * 20))
# Extension headers are not walked: the next header of the fixed header ends the walk.
add(Ether(src=A, dst=B) / IPv6(src="2001:db8::a", dst="2001:db8::b") / IPv6ExtHdrHopByHop() / UDP(sport=7000, dport=7001) / Raw(b"ext"),
    notes={"udp.srcport", "udp.dstport", "payload"})
add(Ether(src=A, dst=B) / IPv6(src="2001:db8::c", dst="2001:db8::d") / IPv6ExtHdrDestOpt() / TCP(sport=7002, dport=7003, seq=5) / Raw(b"ext2"),
    notes={"tcp.srcport", "tcp.dstport", "tcp.seq", "tcp.flags", "payload"})
add(Ether(src=A, dst=B) / IP(src="1.1.1.1", dst="2.2.2.2") / UDP(sport=33333, dport=4789) /
    VXLAN(vni=42, flags=0x08) / Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02") /
    IP(src="192.168.0.1", dst="192.168.0.2") / TCP(sport=1111, dport=2222, flags="S", seq=42) / Raw(b"inner"))
add(Ether(src=A, dst=B) / MPLS(label=16, s=0) / MPLS(label=17, s=1) / IP(src="10.9.9.9", dst="10.8.8.8") / UDP(sport=9999, dport=8888) / Raw(b"mpls"), etype=0x0800)
# The PPP protocol in full: scapy compresses it to one byte, which PPPoE does not recommend.
add(Ether(src=A, dst=B) / PPPoE(sessionid=1) / Raw(b"\x00\x21") / IP(src="100.64.0.1", dst="100.64.0.2") / TCP(sport=6000, dport=25, flags="A", seq=1) / Raw(b"ppp"), etype=0x0800)
for frag in fragment(Ether(src=A, dst=B) / IP(src="10.3.3.3", dst="10.4.4.4", id=77) / UDP(sport=53000, dport=53001) / Raw(b"f" * 1200), fragsize=480):
    add(frag)
# Truncated captures.
add(Ether(src=A, dst=B) / IP(src="10.5.5.5", dst="10.6.6.6") / TCP(sport=1, dport=2) / Raw(b"cut"), cut=44)
add(Ether(src=A, dst=B) / IPv6(src="2001:db8::5", dst="2001:db8::6") / UDP(sport=3, dport=4), cut=40)
add(Ether(src=A, dst=B) / IP(src="10.7.7.7", dst="10.8.8.8") / UDP(sport=5, dport=6), cut=10)

pcap = sys.argv[1]
writer = RawPcapWriter(pcap, linktype=1, sync=True)
writer.write_header(None)
for i, (data, *_) in enumerate(frames):
    writer.write_packet(data, sec=1700000000 + i, usec=0)
writer.close()

if "--seeds" in sys.argv:
    folder = sys.argv[sys.argv.index("--seeds") + 1]
    os.makedirs(folder, exist_ok=True)
    for i, (data, *_) in enumerate(frames, 1):
        with open(os.path.join(folder, "frame-%02d" % i), "wb") as out:
            out.write(bytes([1]) + data)

fields = ["eth.src", "eth.dst", "eth.type", "vlan.etype", "ip.src", "ip.dst", "ip.proto", "ip.flags.mf",
          "ip.frag_offset", "ipv6.src", "ipv6.dst", "ipv6.nxt", "tcp.srcport", "tcp.dstport", "tcp.seq_raw",
          "tcp.flags", "tcp.len", "udp.srcport", "udp.dstport", "data.len"]
command = ["tshark", "-r", pcap, "-o", "ip.defragment:FALSE", "-o", "ipv6.defragment:FALSE",
           "-o", "tcp.analyze_sequence_numbers:FALSE", "-T", "fields", "-E", "separator=\t",
           "-E", "occurrence=l"]
for f in fields:
    command += ["-e", f]
rows = subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()
assert len(rows) == len(frames), (len(rows), len(frames))

for number, (row, (data, notes, partial, shim_etype)) in enumerate(zip(rows, frames), 1):
    v = dict(zip(fields, row.split("\t")))
    out = {}
    for key in ("eth.src", "eth.dst"):
        if v[key]:
            out[key] = v[key].lower()
    etype = v["vlan.etype"] or v["eth.type"]
    if shim_etype is not None:
        out["eth.type"] = str(shim_etype)
    elif etype:
        out["eth.type"] = str(int(etype, 16))
    for key in ("ip.src", "ip.dst"):
        if v[key]:
            out[key] = v[key]
    for key in ("ipv6.src", "ipv6.dst"):
        if v[key]:
            out[key] = ipaddress.IPv6Address(v[key]).compressed
    proto = v["ipv6.nxt"] or v["ip.proto"]
    if proto:
        out["ip.proto"] = str(int(proto))
    fragment_frame = v["ip.flags.mf"] in ("1", "True") or v["ip.frag_offset"] not in ("", "0")
    if not fragment_frame:
        for key in ("tcp.srcport", "tcp.dstport", "udp.srcport", "udp.dstport"):
            if v[key]:
                out[key] = v[key]
        if v["tcp.seq_raw"]:
            out["tcp.seq"] = v["tcp.seq_raw"]
        if v["tcp.flags"]:
            out["tcp.flags"] = str(int(v["tcp.flags"], 16))
        if v["tcp.len"]:
            out["payload"] = v["tcp.len"]
        elif v["udp.srcport"]:
            out["payload"] = v["data.len"] or "0"
    for key in notes:
        out.pop(key, None)
    print(number, "partial", "1" if partial else "0")
    for key, value in sorted(out.items()):
        print(number, key, value)
