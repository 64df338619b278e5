#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets here (run from this directory)."""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../hosts/dhtcore/tests"))
from bencode import benc  # noqa: E402


def c4(port):
    return socket.inet_pton(socket.AF_INET, "127.0.0.1") + struct.pack(">H", port)


def c6(port):
    return socket.inet_pton(socket.AF_INET6, "::1") + struct.pack(">H", port)


def tid(n):
    return struct.pack(">I", n)


me = b"\x99" * 20
target = b"\x42" * 20
datagrams = {
    "ping": (8, {"t": "aa", "y": "q", "q": "ping", "a": {"id": me}}),
    "find_node": (8, {"t": "ab", "y": "q", "q": "find_node", "a": {"id": me, "target": target, "want": ["n4", "n6"]}}),
    "get_peers": (9, {"t": "ac", "y": "q", "q": "get_peers", "a": {"id": me, "info_hash": target}}),
    "announce_peer": (8, {"t": "ad", "y": "q", "q": "announce_peer",
                          "a": {"id": me, "info_hash": target, "port": 4556, "token": b"12345678"}}),
    "announce_implied": (8, {"t": "ae", "y": "q", "q": "announce_peer",
                             "a": {"id": me, "info_hash": target, "implied_port": 1, "port": 0, "token": b"x"}}),
    "dtn_ping": (9, {"t": "af", "y": "q", "q": "dtn_ping", "a": {"id": me}}),
    "unknown_method": (8, {"t": "ag", "y": "q", "q": "vote", "a": {"id": me}}),
    "reply_values4": (4, {"t": tid(1), "y": "r", "r": {"id": b"\x41" * 20, "token": b"tok",
                                                       "values": [c4(4556), c4(4557), b"short"],
                                                       "nodes": b"\x43" * 20 + c4(7100) + b"\x44" * 20 + c4(7101)}}),
    "reply_nodes6": (5, {"t": tid(4), "y": "r", "r": {"id": b"\x51" * 20, "token": b"tok6",
                                                      "values": [c6(4556)],
                                                      "nodes6": b"\x52" * 20 + c6(7200)}}),
    "reply_ping": (0, {"t": tid(7), "y": "r", "r": {"id": b"\x01" * 20}}),
    "reply_dtn_ping": (1, {"t": tid(8), "y": "r", "r": {"id": b"\x11" * 20, "eids": ["dtn://a"]}}),
    "error_method_unknown": (1, {"t": tid(8), "y": "e", "e": [204, "Method Unknown"]}),
    "reply_wrong_sender": (2, {"t": tid(1), "y": "r", "r": {"id": b"\x21" * 20}}),
}
os.makedirs("corpus_datagram", exist_ok=True)
for name, (sender, msg) in datagrams.items():
    with open(os.path.join("corpus_datagram", name), "wb") as f:
        f.write(bytes([sender]) + benc(msg))
with open("corpus_datagram/deep_nesting", "wb") as f:
    f.write(b"\x08" + b"l" * 40 + b"e" * 40)
with open("corpus_datagram/huge_length", "wb") as f:
    f.write(b"\x08d1:t99999999999:x")

sep = b"\0" * 20
files = {
    "two_and_one": c4(6881) + c4(4556) + sep + c6(6882),
    "port_1024": socket.inet_pton(socket.AF_INET, "10.0.0.1") + struct.pack(">H", 1024) + sep + c6(512),
    "separator_only": sep,
    "ten_bytes": b"\0" * 10,
    "full": b"".join(c4(7000 + i) for i in range(300)) + sep + b"".join(c6(8000 + i) for i in range(300)),
    "too_long": b"".join(c4(7000 + i) for i in range(300)) + sep + b"".join(c6(8000 + i) for i in range(301)),
}
os.makedirs("corpus_saved_nodes", exist_ok=True)
for name, data in files.items():
    with open(os.path.join("corpus_saved_nodes", name), "wb") as f:
        f.write(data)

# The layer's event callback: a setup byte (type, minimum rating, blacklisting), then operations
# of the application and events of the core, in the target's own encoding.
GOOD, LOOKUP, ANNOUNCE, DEANNOUNCE, VALUES, SEARCH_END, PERIODIC, RANDOM, RESULTS, EID, RESTART = \
    0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11


def setup(type_, minimum, blacklist=False):
    return bytes([(type_ - 1) + 3 * minimum + 12 * int(blacklist)])


def a4(ip, port):
    return socket.inet_pton(socket.AF_INET, ip) + struct.pack(">H", port)


def a6(ip, port):
    return socket.inet_pton(socket.AF_INET6, ip) + struct.pack(">H", port)


def values(event, eid_index, data, sender, ratings, probe=False):
    """A values event for an EID's key (or the first probe id) from a sender of either family."""
    out = bytes([VALUES, event - 1, (eid_index * 4) if not probe else 2, len(data)]) + data
    out += bytes([1]) + sender if len(sender) == 6 else bytes([2]) + sender
    return out + bytes([len(ratings)]) + bytes(r + 1 for r in ratings)


def good(n4, n6):
    return bytes([GOOD, n4, n6])


layer = {
    "lookup_values4": setup(3, 1) + good(8, 8) + bytes([LOOKUP, 0])
    + values(1, 0, a4("10.0.0.1", 4556) + a4("10.0.0.2", 4557) + b"z", a4("127.0.0.9", 4000), [0, 2])
    + bytes([SEARCH_END, 0, 0, LOOKUP, 0]),
    "values6_refused": setup(2, 1) + good(0, 8) + bytes([LOOKUP, 1])
    + values(2, 1, a6("::", 4556) + a6("ff02::1", 4556) + a6("fd00::1", 0) + a6("fd00::1", 4556)
             + a6("::ffff:224.0.0.1", 4556), a6("::1", 4000), [1, 1, 1, 1, 1]),
    "same_node_two_peers": setup(1, 1) + good(8, 0) + bytes([LOOKUP, 0])
    + values(1, 0, a4("10.0.0.1", 4556), a4("127.0.0.9", 4000), [1])
    + values(1, 0, a4("10.0.0.1", 4556) + a4("10.0.0.3", 4556), a4("127.0.0.10", 4000), [2, 2])
    + bytes([SEARCH_END, 0, 0, LOOKUP, 0])
    + values(1, 0, a4("10.0.0.1", 4556), a4("127.0.0.9", 4000), [1]),
    "announce_before_ready": setup(3, 0) + good(0, 0) + bytes([ANNOUNCE, 0, 5, PERIODIC, 0, PERIODIC, 3])
    + good(8, 0) + bytes([PERIODIC, 0, PERIODIC, 3]),
    "withdrawn_lookup": setup(3, 0) + good(8, 8)
    + bytes([ANNOUNCE, 1, 1, LOOKUP, 1, LOOKUP, 1, DEANNOUNCE, 1, LOOKUP, 1]),
    "failed_search": setup(3, 0) + good(8, 8) + bytes([RESULTS, 0, LOOKUP, 0, RESULTS, 8, LOOKUP, 0])
    + bytes([RESULTS, 2, LOOKUP, 1, RESULTS, 8, LOOKUP, 1]),
    # Asked for again while its search ran; the search that follows its end does not start.
    "relookup_not_started": setup(3, 0) + good(8, 8) + bytes([LOOKUP, 0, LOOKUP, 0, SEARCH_END, 0, 0])
    + bytes([RESULTS, 0, PERIODIC, 0, RESULTS, 8, LOOKUP, 0]),
    "probe_blacklist": setup(3, 0, True) + good(8, 8) + bytes([RANDOM])
    + values(1, 0, a4("10.9.9.9", 1), a4("127.0.0.9", 4000), [1], probe=True)
    + bytes([LOOKUP, 0]) + values(1, 0, a4("10.0.0.1", 4556), a4("127.0.0.9", 4000), [1]),
    "node_info_shaped": setup(3, 0) + good(8, 8) + bytes([EID, 12]) + b"dtn://node/x" + bytes([LOOKUP, 3])
    + values(1, 3, b"\x43" * 20 + a4("10.0.0.7", 7100), a4("127.0.0.9", 4000), [1, 1, 1, 1, 1])
    + values(2, 3, b"\x52" * 20 + a6("fd00::7", 7200), a6("::1", 4000), [1, 1, 1]),
    "cleanup_and_restart": setup(3, 2) + good(8, 8) + bytes([LOOKUP, 0, ANNOUNCE, 1, 9, PERIODIC, 5])
    + bytes([LOOKUP, 0, RESTART, LOOKUP, 0, SEARCH_END, 1, 0]),
}
os.makedirs("corpus_plumvex", exist_ok=True)
for name, data in layer.items():
    with open(os.path.join("corpus_plumvex", name), "wb") as f:
        f.write(data)
