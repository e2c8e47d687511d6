#!/usr/bin/env python3
"""Mixed traffic against a running server for a while: listings, creates (each
followed by its delete, so the listings keep their size), logins and searches.
Prints the server's resident memory and open files as it goes, then whether
memory grew after the warm-up and whether the open files came back.

  soak.py HOST PORT PID SECONDS CLIENTS SAMPLE_SECONDS"""
import http.client
import json
import os
import random
import sys
import threading
import time

host, port, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
seconds, clients, sample = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
# Memory is compared from this point on: caches and pools have filled by then.
warm_up = min(300, seconds // 6)


def rss_mib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def open_files():
    return len(os.listdir(f"/proc/{pid}/fd"))


class Client:
    def __init__(self, n):
        self.user = f"soak{n}-{random.randrange(1 << 30)}"
        self.account = json.dumps({"username": self.user, "password": "soak-password"})
        self.conn = None
        self.token = ""
        self.requests = self.errors = 0

    def call(self, method, path, body=None):
        headers = {"Content-Type": "application/json"}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        for _ in range(2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection(host, port, timeout=30)
                self.conn.request(method, path, body, headers)
                r = self.conn.getresponse()
                data = r.read()
                self.requests += 1
                self.errors += r.status >= 500
                return r.status, data
            except (OSError, http.client.HTTPException):
                self.close()
        self.errors += 1
        return 0, b""

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def login(self):
        self.token = ""
        status, data = self.call("POST", "/tenvar/auth/login", self.account)
        if status == 200:
            self.token = json.loads(data)["token"]

    def run(self, stop):
        self.call("POST", "/tenvar/auth/register", self.account)
        self.login()
        for i in range(3):
            self.call("POST", "/tenvar/articles/create",
                      json.dumps({"name": f"kept {i}", "authors": "a", "use": "u", "description": "d"}))
        while not stop.is_set():
            pick = random.random()
            if pick < 0.4:
                self.call("GET", "/tenvar/articles")
            elif pick < 0.6:
                status, data = self.call("POST", "/tenvar/articles/create",
                                         json.dumps({"name": "soak", "authors": "a", "use": "u", "description": "d"}))
                if status == 201:
                    self.call("DELETE", f"/tenvar/articles/{json.loads(data)['id']}")
            elif pick < 0.7:
                self.login()
            elif pick < 0.9:
                self.call("GET", "/tenvar/articles/search?query=kept")
            else:
                self.call("GET", f"/tenvar/articles/username/{self.user}")
        self.close()


def run(duration, label):
    stop = threading.Event()
    group = [Client(n) for n in range(clients)]
    threads = [threading.Thread(target=c.run, args=(stop,)) for c in group]
    for t in threads:
        t.start()
    started = time.time()
    marks = []
    while time.time() - started < duration:
        time.sleep(min(sample, max(0.0, duration - (time.time() - started))))
        elapsed = time.time() - started
        marks.append((elapsed, rss_mib()))
        if label:
            print(f"{elapsed:7.0f} s  RSS {marks[-1][1]:7.1f} MiB  open files {open_files():5d}  "
                  f"requests {sum(c.requests for c in group):8d}  errors {sum(c.errors for c in group)}", flush=True)
    stop.set()
    for t in threads:
        t.join()
    return marks


run(10, "")  # fills the database pool before the open files are counted
time.sleep(2)
files_start = open_files()
print(f"soak: {seconds} s, {clients} clients; open files at the start {files_start}", flush=True)
marks = run(seconds, "soak")
time.sleep(3)
files_end = open_files()
after_warm_up = next((rss for t, rss in marks if t >= warm_up), marks[0][1])
end = marks[-1][1]
print(f"RSS after {warm_up} s {after_warm_up:.1f} MiB, at the end {end:.1f} MiB: "
      f"{100 * (end - after_warm_up) / after_warm_up:+.1f} %")
print(f"open files: {files_start} at the start, {files_end} once the clients left")
