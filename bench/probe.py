#!/usr/bin/env python3
"""Repeats hostile traffic against a running server and prints its resident
memory and whether well-behaved clients were still served.

  probe.py HOST PORT PID TOKEN ARTICLE_ID

Attacks (counts and sizes from the environment):
  stalled uploads  PROBE_UPLOADS (300) clients send all but the last byte of a
                   PROBE_UPLOAD_BYTES (4 MiB) body to /tenvar/auth/login, then stop; all
                   from one address, so only its eighth of BODY_MEMORY is held (eight
                   bodies at the defaults) and the rest are answered 503
  stalled heads    PROBE_HEADS (1000) clients send part of a request head and then
                   a byte every PROBE_TRICKLE (5) seconds
  list amplification  PROBE_LISTS (4) concurrent 4 MiB bodies of empty link objects
  guard targets    targets without the leading '/' and in absolute form, without a token
  endless lines    a chunk-size line and a trailer line that never end, PROBE_ENDLESS_BYTES (256 MiB)
  stalled readers  PROBE_READERS (30) clients ask for a listing of a few MiB and never read it
  frozen database  PostgreSQL stopped (SIGSTOP) for PROBE_FREEZE (8) seconds while PROBE_FREEZE_CLIENTS (8)
                   clients ask for the catalogue again and again (DB_STATEMENT_TIMEOUT=1 only)
  wide card lines  PROBE_WIDE_FILES (4) gzip'd card files at once, about 4 KB each, whose one line
                   holds PROBE_WIDE_TABS (4,000,000) tabs
  bibtex           a macro pasted 17,180 times into one title, and 100,000 nested
                   accents, each uploaded PROBE_BIBTEX (20) times, four at once
  trickled bodies  PROBE_TRICKLED (65) clients from one address announce 4 MiB login bodies and
                   send 1 KiB a second, while another address (PROBE_OTHER_SOURCE, 127.0.0.2
                   when the server is on loopback) registers and logs in once a second
  deck listings    PROBE_DECK_LISTINGS (3) concurrent listings of an article with PROBE_DECK (1,000,000)
                   flashcards, seeded by SQL, while another user's small listing is asked again and again
  guessing         wrong passwords against one account for PROBE_GUESS (10) seconds
  search           PROBE_SEARCHES (3) concurrent title searches matching every article
                   (only when PROBE_SEARCH=1)
The database connections are counted in pg_stat_activity (PGDATABASE and the
other PG* variables name the server's database).
Each attack is held for PROBE_HOLD (50) seconds, longer than the default header
timeout and body grace, so its end shows whether the server cut it."""
import os
import resource
import selectors
import signal
import socket
import subprocess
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


def db_connections():
    """The server's connections to its database, or -1 when psql cannot tell."""
    try:
        out = subprocess.run(["psql", "-qtA", "-c",
                              "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                              "AND pid <> pg_backend_pid()"],
                             capture_output=True, text=True, timeout=5)
        return int(out.stdout.strip())
    except (OSError, ValueError, subprocess.TimeoutExpired):
        return -1


def open_files():
    return len(os.listdir(f"/proc/{pid}/fd"))


def request(method, target, body=b"", headers=None, timeout=10, source=None):
    """One request on a fresh connection (from the address `source`, if
    given): the status, or 0 when none came."""
    head = f"{method} {target} HTTP/1.1\r\nHost: probe\r\nConnection: close\r\nContent-Length: {len(body)}\r\n"
    for name, value in (headers or {}).items():
        head += f"{name}: {value}\r\n"
    try:
        with socket.create_connection((host, port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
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
        self.peak_db = db_connections()
        self.served = self.tried = 0
        self.latencies = []
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.sample), threading.Thread(target=self.serve)]
        for t in self.threads:
            t.start()

    def sample(self):
        ticks = 0
        while not self.stop.wait(0.05):
            self.peak = max(self.peak, rss_mib())
            ticks += 1
            if ticks % 20 == 0:
                self.peak_db = max(self.peak_db, db_connections())

    def serve(self):
        while not self.stop.wait(1):
            self.tried += 1
            started = time.time()
            status = request("GET", "/tenvar/books/1", headers={"Authorization": "Bearer " + token}, timeout=10)
            self.latencies.append(time.time() - started)
            self.served += status in (200, 404)

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()
        lat = sorted(self.latencies)
        median = f"{lat[len(lat) // 2] * 1000:.0f}" if lat else "n/a"
        worst = f"{lat[-1] * 1000:.0f}" if lat else "n/a"
        return (f"peak RSS {self.peak:.0f} MiB, now {rss_mib():.0f} MiB; peak DB connections {self.peak_db}; "
                f"others served {self.served}/{self.tried}, latency median {median} ms, max {worst} ms")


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

def raw_exchange(data, timeout=10):
    """Sends `data` on a fresh connection and returns what came back."""
    out = b""
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.sendall(data)
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return out
                out += chunk
    except OSError:
        return out


statuses = {}
for target in ("tenvar/books/1", "tenvar/articles", "http://probe/tenvar/books/1", "HTTP://probe/tenvar/articles",
               "*"):
    answer = raw_exchange(f"GET {target} HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n".encode())
    statuses[target] = status_of(answer)
print("guard targets without a token: " + ", ".join(f"{t} -> {st}" for t, st in statuses.items()))


def endless(name, head, filler):
    """Streams `filler` after `head` until PROBE_ENDLESS_BYTES are sent or the server cuts."""
    total = env("PROBE_ENDLESS_BYTES", 256 << 20)
    sampler = Sampler()
    sent = 0
    answer = b""
    try:
        with socket.create_connection((host, port), timeout=10) as s:
            s.sendall(head)
            piece = filler * (65536 // len(filler))
            # Sends until the server answers (it then drains what follows for a
            # moment before closing) or the whole amount is sent.
            answered = selectors.DefaultSelector()
            answered.register(s, selectors.EVENT_READ)
            while sent < total and not answered.select(0):
                try:
                    sent += s.send(piece)
                except OSError:
                    break
            s.settimeout(2)
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            except OSError:
                pass
    except OSError:
        pass
    print(f"{name}: {sent / (1 << 20):.1f} MiB sent before the answer, answer {status_of(answer) or 'none'}; {sampler.finish()}")


chunked = b"POST /tenvar/auth/login HTTP/1.1\r\nHost: probe\r\nTransfer-Encoding: chunked\r\n\r\n"
endless("endless chunk-size line", chunked + b"1;", b"a")
endless("endless trailer line", chunked + b"1\r\na\r\n0\r\nX-Trailer: ", b"a")


def stalled_readers(count):
    """`count` clients ask for the probe account's listing and never read it."""
    head = (f"GET /tenvar/articles HTTP/1.1\r\nHost: probe\r\nAuthorization: Bearer {token}\r\n\r\n").encode()
    socks = []
    for _ in range(count):
        try:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect((host, port))
            s.sendall(head)
            socks.append(s)
        except OSError:
            pass
    return socks


sampler = Sampler()
readers = stalled_readers(env("PROBE_READERS", 30))
started = time.time()
cut = 0
while time.time() - started < hold:
    time.sleep(1)
alive = 0
for s in readers:
    s.setblocking(False)
    try:
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                cut += 1
                break
    except BlockingIOError:
        alive += 1
    except OSError:
        cut += 1
    s.close()
print(f"stalled readers: {len(readers)} never reading a listing; cut by the server within {hold} s: {cut}, "
      f"still open: {alive}; {sampler.finish()}")


def postgres_pids():
    """The postmaster and every process it started, found from a backend of this database."""
    # The session stays open while its backend is read: a backend ends with
    # its client, often before /proc could be read.
    session = subprocess.Popen(["psql", "-qtA"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        session.stdin.write("SELECT pg_backend_pid();\n")
        session.stdin.flush()
        backend = int(session.stdout.readline().strip())
        with open(f"/proc/{backend}/stat") as f:
            postmaster = int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return []
    finally:
        session.stdin.close()
        session.wait(timeout=5)
    pids = [postmaster]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == postmaster:
                        pids.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return pids


freeze = env("PROBE_FREEZE", 8)
freeze_clients = env("PROBE_FREEZE_CLIENTS", 8)
pids = postgres_pids()
if pids:
    sampler = Sampler()
    time.sleep(2)
    def signal_all(sig):
        for p in pids:
            try:
                os.kill(p, sig)
            except ProcessLookupError:  # a backend that ended meanwhile
                pass

    # The catalogue load: each client asks again as soon as it is answered,
    # until the thaw; every request records when it was sent and answered.
    catalogue = []
    catalogue_lock = threading.Lock()
    loading = threading.Event()

    def load():
        while loading.is_set():
            sent = time.time()
            st = request("GET", "/tenvar/books", headers={"Authorization": "Bearer " + token}, timeout=freeze + 30)
            with catalogue_lock:
                catalogue.append((sent, time.time(), st))

    loading.set()
    signal_all(signal.SIGSTOP)
    loaders = [threading.Thread(target=load) for _ in range(freeze_clients)]
    for t in loaders:
        t.start()
    try:
        time.sleep(freeze)
    finally:
        thawed = time.time()
        loading.clear()
        signal_all(signal.SIGCONT)
    for t in loaders:
        t.join()
    time.sleep(3)
    sent_frozen = [c for c in catalogue if c[0] < thawed]
    before_thaw = [c for c in sent_frozen if c[1] < thawed]
    statuses = {}
    for c in sent_frozen:
        statuses[c[2]] = statuses.get(c[2], 0) + 1
    waits = sorted(c[1] - c[0] for c in sent_frozen)
    longest = f"{waits[-1]:.1f} s" if waits else "n/a"
    print(f"frozen database: PostgreSQL stopped for {freeze} s under {freeze_clients} catalogue clients; "
          f"{len(sent_frozen)} catalogue requests sent while frozen, {len(before_thaw)} answered before the thaw "
          f"{dict(sorted(statuses.items()))}, longest wait {longest}; {sampler.finish()}")
else:
    print("frozen database: skipped (PostgreSQL's processes not found)")

# wide card lines: PROBE_WIDE_FILES (4) gzip'd card files at once, each about 4 KB on the wire, whose one line
# holds PROBE_WIDE_TABS (4,000,000) tabs, imported into the probe's article.
import gzip

wide_tabs = env("PROBE_WIDE_TABS", 4_000_000)
wide_file = gzip.compress(b"q\ta\n" + b"\t" * wide_tabs + b"\n", 9)
wide_copies = env("PROBE_WIDE_FILES", 4)
sampler = Sampler()
statuses = []
started = time.time()
workers = [threading.Thread(target=lambda: statuses.append(request(
    "POST", f"/tenvar/articles/{article_id}/import/cards", wide_file,
    {"Content-Type": "text/plain", "Content-Encoding": "gzip", "Authorization": "Bearer " + token},
    timeout=120))) for _ in range(wide_copies)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(f"wide card lines: {wide_copies} gzip'd files of {len(wide_file)} bytes, one line of {wide_tabs} tabs each, "
      f"answered {sorted(statuses)} in {time.time() - started:.1f} s; {sampler.finish()}")

# BibTeX files built to break the parser: one macro pasted into one title
# until its length wraps a 32-bit sum (250,000 bytes x 17,180), and a title of
# accents nested 100,000 deep (a recursive reader's stack). Each upload is
# sent PROBE_BIBTEX (20) times, four at once.
def bibtex_attack(name, data):
    upload = (b"POST /tenvar/import/bibtex HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n"
              b"Content-Type: application/x-bibtex\r\nAuthorization: Bearer " + token.encode() +
              b"\r\nContent-Length: " + str(len(data)).encode() + b"\r\n\r\n" + data)
    sampler = Sampler()
    answers, lock, sent = {}, threading.Lock(), iter(range(env("PROBE_BIBTEX", 20)))
    started = time.time()

    def send():
        for _ in sent:
            answer = raw_exchange(upload, timeout=120)
            body = answer.split(b"\r\n\r\n", 1)[-1][:100].decode(errors="replace")
            text = f"{status_of(answer)} {body}"
            with lock:
                answers[text] = answers.get(text, 0) + 1

    senders = [threading.Thread(target=send) for _ in range(4)]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    elapsed = time.time() - started
    time.sleep(max(0.0, 3 - elapsed))  # a few of the others' requests, and the RSS once they are answered
    print(f"bibtex {name}: {len(data)} bytes, {sum(answers.values())} uploads in {elapsed:.1f} s answered "
          + "; ".join(f"{n}x {a}" for a, n in sorted(answers.items())) + f"; {sampler.finish()}")


bibtex_attack("pasted macro", b'@string{a = "' + b"x" * 250_000 + b'"}\n@misc{k,\n  title = a' + b" # a" * 17_179
              + b"\n}\n")
bibtex_attack("nested accents", b"@misc{k,\n  title = {" + b"\\'{" * 100_000 + b"x" + b"}" * 100_000 + b"}\n}\n")

# Bodies announced large and trickled: charged as their bytes arrive, they
# hold a few KiB each, not the 260 MiB they announce, and one address holds at
# most an eighth of BODY_MEMORY; another address registers and logs in meanwhile.
trickled = env("PROBE_TRICKLED", 65)
other_source = os.environ.get("PROBE_OTHER_SOURCE", "127.0.0.2" if host.startswith("127.") else "")
trickle_head = (f"POST /tenvar/auth/login HTTP/1.1\r\nHost: probe\r\nContent-Type: application/json\r\n"
                f"Content-Length: {4 << 20}\r\n\r\n").encode()
others = {}
others_latency = []
others_stop = threading.Event()


def register_and_log_in():
    n = 0
    while not others_stop.wait(1):
        n += 1
        credentials = f'{{"username":"trickle{os.getpid()}x{n}","password":"a long enough password"}}'.encode()
        for what, target in (("register", "/tenvar/auth/register"), ("login", "/tenvar/auth/login")):
            started = time.time()
            st = request("POST", target, credentials, {"Content-Type": "application/json"},
                         source=other_source or None)
            others_latency.append(time.time() - started)
            others[(what, st)] = others.get((what, st), 0) + 1


sampler = Sampler()
other_clients = threading.Thread(target=register_and_log_in)
other_clients.start()
answers, closed, opened = held_connections(trickled, trickle_head + b" " * 1024, trickle=b" " * 1024, every=1)
others_stop.set()
other_clients.join()
lat = sorted(others_latency)
report(f"trickled bodies ({trickled} x 4 MiB announced, 1 KiB/s)", answers, closed, opened, sampler)
print(f"trickled bodies: meanwhile from {other_source or 'the same address'}: "
      + ", ".join(f"{n}x {what} {st}" for (what, st), n in sorted(others.items()))
      + (f"; latency median {lat[len(lat) // 2] * 1000:.0f} ms, max {lat[-1] * 1000:.0f} ms" if lat else ""))

# Listings of an article with PROBE_DECK (1,000,000) flashcards, seeded by SQL: PROBE_DECK_LISTINGS (3) of the
# owner's listings at once, each read to its end, while another user's small listing is asked again and again.
def deck_listings():
    deck = env("PROBE_DECK", 1000000)
    listings = env("PROBE_DECK_LISTINGS", 3)

    def token_of(username):
        account = ('{"username":"%s","password":"probe-password"}' % username).encode()
        for path in ("/tenvar/auth/register", "/tenvar/auth/login"):
            answer = raw_exchange(f"POST {path} HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n"
                                  f"Content-Type: application/json\r\nContent-Length: {len(account)}\r\n\r\n"
                                  .encode() + account)
        return answer.rsplit(b'"token":"', 1)[-1].split(b'"', 1)[0].decode()

    owner, other = token_of("deck-owner"), token_of("deck-other")
    for who, name in ((owner, "deck"), (other, "small")):
        article = ('{"name":"%s","authors":"a","use":"u","description":"d"}' % name).encode()
        created = raw_exchange(("POST /tenvar/articles/create HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n"
                                f"Authorization: Bearer {who}\r\nContent-Type: application/json\r\n"
                                f"Content-Length: {len(article)}\r\n\r\n").encode() + article)
        if status_of(created) != 201:
            print(f"deck listings: skipped (could not create an article: {created[:200]!r})")
            return
    try:
        subprocess.run(["psql", "-qtA", "-v", "ON_ERROR_STOP=1", "-c",
                        "INSERT INTO article_flashcards (article_id, answer, question, tries, wrong) "
                        "SELECT a.id, 'answer ' || g, 'question ' || g || '?', 0, 0 FROM articles a, "
                        f"generate_series(1, {deck}) g WHERE a.username = 'deck-owner'"],
                       check=True, capture_output=True, text=True, timeout=900)
    except (OSError, subprocess.SubprocessError) as e:
        print(f"deck listings: skipped (could not seed the cards: {e})")
        return

    def listing(who, out, timeout=900):
        """GET /tenvar/articles read to its end: status, body bytes, cards counted, seconds."""
        import http.client
        started = time.time()
        conn = http.client.HTTPConnection(host, port, timeout=timeout)
        try:
            conn.request("GET", "/tenvar/articles", headers={"Authorization": "Bearer " + who})
            resp = conn.getresponse()
            size = cards = 0
            tail = b""
            while True:
                piece = resp.read(1 << 20)
                if not piece:
                    break
                size += len(piece)
                cards += (tail + piece).count(b'"question":')
                tail = piece[-16:]
            out.append((resp.status, size, cards, time.time() - started))
        except (OSError, http.client.HTTPException):
            out.append((0, 0, 0, time.time() - started))
        finally:
            conn.close()

    sampler = Sampler()
    big = []
    workers = [threading.Thread(target=listing, args=(owner, big)) for _ in range(listings)]
    for w in workers:
        w.start()
    small = []
    while any(w.is_alive() for w in workers):
        listing(other, small, timeout=60)
        time.sleep(0.1)
    for w in workers:
        w.join()
    lat = sorted(t for _, _, _, t in small)
    small_ok = sum(st == 200 for st, _, _, _ in small)
    median = f"{lat[len(lat) // 2] * 1000:.0f}" if lat else "n/a"
    worst = f"{lat[-1] * 1000:.0f}" if lat else "n/a"
    print(f"deck listings: {listings} listings of an article with {deck} cards answered "
          f"{sorted(st for st, _, _, _ in big)}, cards {sorted(n for _, _, n, _ in big)}, "
          f"{max((b for _, b, _, _ in big), default=0) / (1 << 20):.0f} MiB each, in "
          f"{max((t for _, _, _, t in big), default=0):.1f} s; another user's small listing meanwhile "
          f"{small_ok}/{len(small)} answered, latency median {median} ms, max {worst} ms; {sampler.finish()}")


deck_listings()

guess_for = env("PROBE_GUESS", 10)
sampler = Sampler()
guesses = {}
started = time.time()
while time.time() - started < guess_for:
    st = request("POST", "/tenvar/auth/login", b'{"username":"probe","password":"wrong-guess"}',
                 {"Content-Type": "application/json"})
    guesses[st] = guesses.get(st, 0) + 1
print(f"guessing: {sum(guesses.values())} wrong passwords in {guess_for} s answered "
      + ", ".join(f"{n}x {st}" for st, n in sorted(guesses.items())) + f"; {sampler.finish()}")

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
