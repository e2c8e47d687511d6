#!/usr/bin/env python3
"""Repeats hostile traffic against a running server and prints its resident
memory and whether well-behaved clients were still served.

  probe.py HOST PORT PID TOKEN ARTICLE_ID

Attacks (counts and sizes from the environment):
  stalled uploads  PROBE_UPLOADS (300) clients send all but the last byte of a
                   PROBE_UPLOAD_BYTES (4 MiB) body to /tenvar/auth/login, then stop
  stalled heads    PROBE_HEADS (1000) clients send part of a request head and then
                   a byte every PROBE_TRICKLE (5) seconds
  list amplification  PROBE_LISTS (4) concurrent 4 MiB bodies of empty link objects
  search           PROBE_SEARCHES (3) concurrent title searches matching every article
                   (only when PROBE_SEARCH=1)
Each attack is held for PROBE_HOLD (50) seconds, longer than the default header
timeout and body grace, so its end shows whether the server cut it."""
import os
import resource
import selectors
import socket
import sys
import threading
import time

host, port, pid, token, article_id = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
env = lambda name, default: int(os.environ.get(name, default))
hold = env("PROBE_HOLD", 50)

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def rss_mib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def open_files():
    return len(os.listdir(f"/proc/{pid}/fd"))


def request(method, target, body=b"", headers=None, timeout=10):
    """One request on a fresh connection: the status, or 0 when none came."""
    head = f"{method} {target} HTTP/1.1\r\nHost: probe\r\nConnection: close\r\nContent-Length: {len(body)}\r\n"
    for name, value in (headers or {}).items():
        head += f"{name}: {value}\r\n"
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.sendall(head.encode() + b"\r\n" + body)
            data = b""
            while b"\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    return 0
                data += chunk
            while s.recv(65536):
                pass
            return int(data.split(b" ", 2)[1])
    except OSError:
        return 0


class Sampler:
    """Peak RSS, and well-behaved requests once a second, while an attack runs."""

    def __init__(self):
        self.peak = rss_mib()
        self.served = self.tried = 0
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.sample), threading.Thread(target=self.serve)]
        for t in self.threads:
            t.start()

    def sample(self):
        while not self.stop.wait(0.05):
            self.peak = max(self.peak, rss_mib())

    def serve(self):
        while not self.stop.wait(1):
            self.tried += 1
            status = request("GET", "/tenvar/books", headers={"Authorization": "Bearer " + token}, timeout=5)
            self.served += status == 200

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()
        return f"peak RSS {self.peak:.0f} MiB, now {rss_mib():.0f} MiB; others served {self.served}/{self.tried}"


def status_of(data):
    try:
        return int(data.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def held_connections(count, first, trickle=None, every=0.0, send_limit=None):
    """Opens `count` connections, sends `first` on each (bytes, written as the
    server reads), then `trickle` every `every` seconds, for `hold` seconds.
    Returns how many the server answered, by status, and how many it closed."""
    sel = selectors.DefaultSelector()
    conns = {}
    for _ in range(count):
        try:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((host, port))
        except OSError:
            continue
        conns[s] = {"out": memoryview(first), "in": b"", "next": time.time() + every, "closed": False}
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
    deadline = time.time() + hold
    while time.time() < deadline and any(not c["closed"] for c in conns.values()):
        for key, events in sel.select(timeout=0.2):
            s, c = key.fileobj, conns[key.fileobj]
            if events & selectors.EVENT_READ:
                try:
                    chunk = s.recv(65536)
                except OSError:
                    chunk = b""
                if chunk:
                    c["in"] += chunk
                else:
                    c["closed"] = True
                    sel.unregister(s)
                    continue
            if events & selectors.EVENT_WRITE and c["out"]:
                try:
                    n = s.send(c["out"][:262144])
                    c["out"] = c["out"][n:]
                except BlockingIOError:
                    pass
                except OSError:
                    c["out"] = memoryview(b"")
            if not c["out"]:
                sel.modify(s, selectors.EVENT_READ)
        now = time.time()
        if trickle:
            for s, c in conns.items():
                if not c["closed"] and not c["in"] and now >= c["next"]:
                    c["next"] = now + every
                    try:
                        s.send(trickle)
                    except OSError:
                        pass
    answers = {}
    for s, c in conns.items():
        st = status_of(c["in"])
        if st:
            answers[st] = answers.get(st, 0) + 1
        s.close()
    closed = sum(c["closed"] for c in conns.values())
    return answers, closed, len(conns)


def report(name, answers, closed, opened, sampler):
    by_status = ", ".join(f"{n}x {st}" for st, n in sorted(answers.items())) or "none"
    print(f"{name}: {opened} opened; answers: {by_status}; closed by the server: {closed}; {sampler.finish()}")


print(f"server at start: RSS {rss_mib():.0f} MiB, {open_files()} open files")
with open(f"/proc/{pid}/limits") as f:
    for line in f:
        if line.startswith("Max open files"):
            print("server " + " ".join(line.split()[:5]))

size = env("PROBE_UPLOAD_BYTES", 4 << 20)
head = (f"POST /tenvar/auth/login HTTP/1.1\r\nHost: probe\r\nContent-Type: application/json\r\n"
        f"Content-Length: {size}\r\n\r\n").encode()
sampler = Sampler()
report("stalled uploads", *held_connections(env("PROBE_UPLOADS", 300), head + b" " * (size - 1)), sampler)

sampler = Sampler()
report("stalled heads", *held_connections(env("PROBE_HEADS", 1000), b"GET /tenvar/books HTTP/1.1\r\nHost: probe\r\nX-Slow: ",
                                          trickle=b"a", every=env("PROBE_TRICKLE", 5)), sampler)

lists = env("PROBE_LISTS", 4)
body = b'{"article_id":"' + article_id.encode() + b'","Links":['
body += b",".join([b"{}"] * (((4 << 20) - len(body) - 2) // 3)) + b"]}"
sampler = Sampler()
statuses = []
started = time.time()
workers = [threading.Thread(target=lambda: statuses.append(request(
    "POST", "/tenvar/articles/links", body, {"Content-Type": "application/json", "Authorization": "Bearer " + token},
    timeout=120))) for _ in range(lists)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(f"list amplification: {lists} bodies of {len(body)} bytes answered {sorted(statuses)} "
      f"in {time.time() - started:.1f} s; {sampler.finish()}")

if os.environ.get("PROBE_SEARCH") == "1":
    searches = env("PROBE_SEARCHES", 3)
    sampler = Sampler()
    statuses = []
    started = time.time()
    workers = [threading.Thread(target=lambda: statuses.append(request(
        "GET", "/tenvar/articles/search?query=title", headers={"Authorization": "Bearer " + token}, timeout=600)))
        for _ in range(searches)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print(f"search: {searches} searches answered {sorted(statuses)} in {time.time() - started:.1f} s; "
          f"{sampler.finish()}")

time.sleep(3)
print(f"server at the end: RSS {rss_mib():.0f} MiB, {open_files()} open files")
