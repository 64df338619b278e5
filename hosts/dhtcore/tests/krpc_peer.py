#!/usr/bin/env python3
"""An independent KRPC peer for the core's tests, written from the mainline DHT protocol alone.

  krpc_peer.py query HOST PORT4 PORT6 OTHER4
      asks the core node at PORT4 (IPv4) and PORT6 (IPv6) every query a standard node may send,
      checks the replies and exits 0 when all hold (OTHER4 is another swarm node's port).
  krpc_peer.py serve
      a standard node that knows no DTN ping: prints its port, answers "ping" and refuses every
      other method with error 204, until 2 seconds pass without a datagram.
"""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bencode import benc, decode  # noqa: E402


failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


class Peer:
    def __init__(self, family, host, port):
        self.s = socket.socket(family, socket.SOCK_DGRAM)
        self.s.bind((host, 0))
        self.s.settimeout(5.0)
        self.to = (host, port)
        self.id = b"\x5a" * 20
        self.n = 0

    def ask(self, q, a, expect_reply=True):
        self.n += 1
        t = b"t%d" % self.n
        a = dict(a)
        a.setdefault("id", self.id)
        self.s.sendto(benc({"t": t, "y": "q", "q": q, "a": a}), self.to)
        return self.receive(t) if expect_reply else None

    def receive(self, t):
        # A late answer to an earlier query (a loaded machine) is passed over: the answer with
        # our transaction id must still come, or the checks on it fail.
        while True:
            try:
                data, _ = self.s.recvfrom(65536)
            except socket.timeout:
                check(False, "transaction id echoed")
                return None
            m = decode(data)
            if m.get(b"t") == t:
                return m


def query_mode(host, port4, port6, other4):
    p = Peer(socket.AF_INET, host, port4)
    r = p.ask("ping", {})
    check(r is not None and r[b"y"] == b"r" and len(r[b"r"][b"id"]) == 20, "ping answered with a 20-byte id")
    node_id = r[b"r"][b"id"] if r else b""

    target = b"\x11" * 20
    r = p.ask("find_node", {"target": target})
    nodes = r[b"r"].get(b"nodes", b"") if r else b""
    check(len(nodes) > 0 and len(nodes) % 26 == 0, "find_node gives compact 26-byte node info")
    ports = {struct.unpack(">H", nodes[i + 24:i + 26])[0] for i in range(0, len(nodes), 26)}
    check(other4 in ports, "find_node lists the other swarm node")
    r = p.ask("find_node", {"target": target, "want": ["n6"]})
    n6 = r[b"r"].get(b"nodes6", b"") if r else b""
    check(len(n6) > 0 and len(n6) % 38 == 0 and b"nodes" not in r[b"r"], "want n6 gives compact 38-byte nodes6 only")

    info = b"\x22" * 20
    r = p.ask("get_peers", {"info_hash": info})
    token = r[b"r"].get(b"token") if r else None
    check(token and b"values" not in r[b"r"], "get_peers gives a token and no values yet")

    r = p.ask("announce_peer", {"info_hash": info, "port": 4556, "token": b"forged"})
    check(r is not None and r[b"y"] == b"e" and r[b"e"][0] == 203, "a wrong token is refused with error 203")
    r = p.ask("announce_peer", {"info_hash": info, "port": 4556, "token": token})
    check(r is not None and r[b"y"] == b"r", "announce_peer with the token is accepted")
    r = p.ask("announce_peer", {"info_hash": info, "port": 1, "implied_port": 1, "token": token})
    check(r is not None and r[b"y"] == b"r", "implied_port announce accepted")

    r = p.ask("get_peers", {"info_hash": info})
    values = r[b"r"].get(b"values", []) if r else []
    own_port = p.s.getsockname()[1]
    expect = {socket.inet_aton(host) + struct.pack(">H", 4556), socket.inet_aton(host) + struct.pack(">H", own_port)}
    check(set(values) == expect, "get_peers returns both announced peers as compact 6-byte values")

    r = p.ask("dtn_ping", {})
    check(r is not None and r[b"y"] == b"r" and r[b"r"][b"id"] == node_id and b"eids" in r[b"r"],
          "the DTN ping is a query of the same form")
    r = p.ask("vote", {})
    check(r is not None and r[b"y"] == b"e" and r[b"e"][0] == 204, "an unknown method is error 204")
    r = p.ask("ping", {"id": b"short"})
    check(r is not None and r[b"y"] == b"e" and r[b"e"][0] == 203, "a bad id is a protocol error")

    p.s.sendto(b"d1:t2:xx1:y1:q1:q4:pingX", p.to)
    p.s.sendto(b"l" * 5000, p.to)
    r = p.ask("ping", {})
    check(r is not None and r[b"y"] == b"r", "still answering after malformed datagrams")

    p6 = Peer(socket.AF_INET6, "::1", port6)
    r = p6.ask("find_node", {"target": target})
    n6 = r[b"r"].get(b"nodes6", b"") if r else b""
    check(len(n6) > 0 and len(n6) % 38 == 0, "over IPv6 find_node gives nodes6")
    r = p6.ask("get_peers", {"info_hash": info})
    check(r is not None and b"values" not in r[b"r"], "IPv4 announcements are not IPv6 values")
    return 0 if not failures else 1


def serve_mode():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    print(s.getsockname()[1], flush=True)
    s.settimeout(2.0)
    try:
        while True:
            data, addr = s.recvfrom(65536)
            m = decode(data)
            if m.get(b"y") != b"q":
                continue
            if m.get(b"q") == b"ping":
                reply = {"t": m[b"t"], "y": "r", "r": {"id": b"\x77" * 20}}
            else:
                reply = {"t": m[b"t"], "y": "e", "e": [204, "Method Unknown"]}
            s.sendto(benc(reply), addr)
    except socket.timeout:
        return 0


if __name__ == "__main__":
    if sys.argv[1] == "query":
        sys.exit(query_mode(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])))
    sys.exit(serve_mode())
