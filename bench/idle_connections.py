#!/usr/bin/env python3
"""Opens N keep-alive connections to host:port, has each serve one request,
then holds them idle. Prints "ready <open>" once all are idle, waits for a line
on stdin, checks that a sample still answers, prints "alive <n>/<sample>"."""
import socket
import sys

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
request = b"GET /elsewhere HTTP/1.1\r\nHost: bench\r\n\r\n"


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return False
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(4096)
        if not chunk:
            return False
        rest += chunk
    return True


socks = []
for _ in range(count):
    s = socket.create_connection((host, port), timeout=10)
    socks.append(s)
# One request each, sent in a batch first so the server serves them together.
for s in socks:
    s.sendall(request)
served = sum(1 for s in socks if read_answer(s))
print(f"ready {len(socks)} served {served}", flush=True)
sys.stdin.readline()
sample = socks[:: max(1, count // 100)]
alive = 0
for s in sample:
    try:
        s.sendall(request)
        alive += read_answer(s)
    except OSError:
        pass
print(f"alive {alive}/{len(sample)}", flush=True)
for s in socks:
    s.close()
