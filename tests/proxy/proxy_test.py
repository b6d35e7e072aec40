#!/usr/bin/env python3
"""The nginx site of deploy/nginx in front of the real service, end to end.

Each case lays out a machine in a temporary folder (scripts/demo-machine.sh),
starts the server as the service "vostrelserver" on a loopback port picked
here, writes the nginx configuration with scripts/demo-proxy.sh (the site
file as it stands, with this run's ports and paths) and starts Debian's
nginx as a child process. Every process started here is stopped by its id
on every way out.

Usage: proxy_test.py CASE SOURCE_DIR BIN_DIR   (exit 77: skipped)
"""
import hashlib
import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
SERVICE = "vostrelserver"
SOURCE_DIR = ""
BIN_DIR = ""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port(address="127.0.0.1"):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, step=0.05):
    end = time.monotonic() + seconds
    while True:
        if predicate():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(step)


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def nginx_program():
    for p in ("/usr/sbin/nginx", shutil.which("nginx")):
        if p and os.access(p, os.X_OK):
            return p
    return None


class Run:
    """A machine with the service, and nginx with the site in front of it."""

    def __init__(self, big_files=0, upstream_port=None):
        self.scratch = tempfile.mkdtemp(prefix="vostrel-proxy-")
        self.machine = os.path.join(self.scratch, "machine")
        self.proxy_dir = os.path.join(self.scratch, "proxy")
        self.port = upstream_port or free_port()
        self.tls_port = free_port()
        self.http_port = free_port()
        self.pace_port = free_port()
        self.with_service = upstream_port is None
        self.big_files = big_files
        self.service_pid = None
        self.nginx = None
        self.password = "stand-in"
        self.env = dict(os.environ, VOSTREL_MACHINE=self.machine)
        self.env.pop("SystemRoot", None)

    # ---- set-up and tear-down

    def __enter__(self):
        try:
            if self.with_service:
                self._start_service()
            self._start_nginx()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, kind, error, trace):
        if kind is Failure:
            error.args = (error.args[0] + "\n" + self.diagnostics(),)
        self.close()

    def sc(self, *args, check_status=True):
        r = subprocess.run([os.path.join(BIN_DIR, "vostrel-sc"), *args], env=self.env,
                           capture_output=True, text=True, timeout=60)
        if check_status and r.returncode != 0:
            raise Failure("vostrel-sc %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r.stdout

    def _start_service(self):
        os.makedirs(self.machine)
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "demo-machine.sh"), self.machine,
                        os.path.join(BIN_DIR, "vostreld"), str(self.port)],
                       check=True, capture_output=True, timeout=60)
        self.docroot = os.path.join(self.machine, "c", "Program Files", "Vostrel Web Server")
        self.system = os.path.join(self.machine, "c", "WINDOWS", "system")
        with open(os.path.join(self.system, "VostrelWeb.SET"), "rb") as f:
            self.password = f.read().split(b"\r\n")[3].decode()
        if self.big_files:
            # Binary bytes, so the server sends "Content-Type: *;".
            with open(os.path.join(self.docroot, "big0.bin"), "wb") as f:
                f.write(os.urandom(10 * 1024 * 1024))
            for i in range(1, self.big_files):
                os.symlink("big0.bin", os.path.join(self.docroot, "big%d.bin" % i))
        self.sc("create", SERVICE, "binPath=", r"%SystemRoot%\system\vostreld.exe", "start=", "demand")
        started = self.sc("start", SERVICE)
        m = re.search(r"PID\s*:\s*(\d+)", started)
        check(m, "vostrel-sc start printed no process id: " + started)
        self.service_pid = int(m.group(1))
        check(wait_for(lambda: listening(self.port), 30), "the server does not listen on %d" % self.port)

    def _start_nginx(self):
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "demo-proxy.sh"), "config", self.proxy_dir,
                        "127.0.0.1", str(self.port), "127.0.0.1", str(self.tls_port),
                        str(self.pace_port), str(self.http_port)],
                       check=True, capture_output=True, timeout=60)
        self.cert = os.path.join(self.proxy_dir, "tls", "cert.pem")
        conf = os.path.join(self.proxy_dir, "nginx.conf")
        self.nginx_log = open(os.path.join(self.scratch, "nginx.out"), "wb")
        # Should this test be killed before it can stop nginx, the master
        # gets SIGTERM (a fast stop) when its parent ends.
        guard = ["setpriv", "--pdeathsig", "TERM", "--"] if shutil.which("setpriv") else []
        self.nginx = subprocess.Popen(
            guard + [nginx_program(), "-p", self.proxy_dir + "/", "-c", conf,
                     "-e", os.path.join(self.proxy_dir, "logs", "error.log"), "-g", "daemon off;"],
            stdout=self.nginx_log, stderr=subprocess.STDOUT)
        up = wait_for(lambda: self.nginx.poll() is not None or listening(self.tls_port), 20)
        if not up or self.nginx.poll() is not None:
            raise Failure("nginx did not start:\n" + self.file_text(os.path.join(self.scratch, "nginx.out")))
        self.tls = ssl.create_default_context(cafile=self.cert)

    def close(self):
        if self.nginx and self.nginx.poll() is None:
            # A master ended by force leaves its workers: they are ended too.
            workers = self.children(self.nginx.pid)
            self.nginx.send_signal(signal.SIGQUIT)
            try:
                self.nginx.wait(10)
            except subprocess.TimeoutExpired:
                self.nginx.kill()
                self.nginx.wait()
                for pid in workers:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
        if self.service_pid:
            self.sc("stop", SERVICE, check_status=False)
            self.sc("wait", SERVICE, "stopped", "20", check_status=False)
            if self.alive(self.service_pid):
                os.kill(self.service_pid, signal.SIGKILL)
            self.service_pid = None
        shutil.rmtree(self.scratch, ignore_errors=True)

    @staticmethod
    def children(pid):
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                return [int(p) for p in f.read().split()]
        except OSError:
            return []

    @staticmethod
    def alive(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                return b"vostreld" in f.read()
        except OSError:
            return False

    @staticmethod
    def file_text(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def diagnostics(self):
        parts = []
        for name in ("logs/error.log",):
            text = self.file_text(os.path.join(self.proxy_dir, name))
            if text:
                parts.append("--- nginx %s (last lines):\n%s" % (name, "\n".join(text.splitlines()[-15:])))
        return "\n".join(parts)

    # ---- clients

    def https(self, method, path, body=None, headers=None, source=None, timeout=30):
        """(status, headers with lower-case names, body) of one request
        through the proxy, the certificate checked against ours."""
        conn = http.client.HTTPSConnection("127.0.0.1", self.tls_port, context=self.tls, timeout=timeout,
                                           source_address=(source, 0) if source else None)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            data = r.read()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, data
        finally:
            conn.close()

    def direct(self, method, path, body=b""):
        """(status, raw header text, body) of one request straight to the server."""
        request = ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: vostrel-proxy-test\r\n"
                   % (method, path, self.port)).encode()
        if body:
            request += b"Content-Type: application/x-www-form-urlencoded\r\n"
            request += b"Content-Length: %d\r\n" % len(body)
        request += b"\r\n" + body
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(request)
            reply = bytearray()
            while True:
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                reply += chunk
        head, _, rest = bytes(reply).partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
        return status, head.decode("latin-1"), rest

    def server_log(self):
        path = os.path.join(self.system, "VostrelWeb.log")
        with open(path, "rb") as f:
            return f.read()

    def connections_served(self):
        return self.server_log().count(b"accessed the following")

    def log_on_form(self, page, password=None):
        return ("ActionID=JOURNAL_ADMIN&UserName=Chief&Password=%s&PAGE_NUMBER=%d"
                % (self.password if password is None else password, page)).encode()

    def save_form(self, page, text):
        return ("UserName=Chief&Password=%s&ActionID=JOURNAL_SAVE&PAGE_NUMBER=%d&NUMBER_COLUMNS=2"
                "&SKIN_NAME=None&JOURNALPOST=%s" % (self.password, page, text)).encode()


FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def editor_page_number(body):
    m = re.search(rb'document\.forms\[0\]\.PAGE_NUMBER\.value = "(\d+)"', body)
    return int(m.group(1)) if m else None


# ---- cases

def pages_and_pictures():
    """Pages, pictures, a 10 MB file and the error answers come through HTTPS
    with the bodies and status of the direct answers; the cache spares the
    server and lets a change through within two seconds; plain HTTP sends
    visitors to HTTPS."""
    with Run(big_files=1) as run:
        images = sorted(os.listdir(os.path.join(run.docroot, "images")))
        check(images, "the demo machine has pictures")
        paths = ["/", "/index.htm", "/about.htm", "/JOURNAL_SHOW1", "/JOURNAL_SHOW9", "/JOURNAL_ADMIN",
                 "/nothere.htm", "/a.b.htm", "/big0.bin"] + ["/images/" + name for name in images]
        for path in paths:
            d_status, d_head, d_body = run.direct("GET", path)
            status, headers, body = run.https("GET", path)
            check(d_status in (200, 403, 404), "%s: the server answers %d" % (path, d_status))
            check(status == d_status, "%s: %d through the proxy, %d directly" % (path, status, d_status))
            check(body == d_body, "%s: the body through the proxy (%d bytes, md5 %s) differs from the direct one "
                  "(%d bytes, md5 %s)" % (path, len(body), hashlib.md5(body).hexdigest(),
                                          len(d_body), hashlib.md5(d_body).hexdigest()))
            m = re.search(r"\r\nContent-Type: ([^\r]*)", d_head)
            check(m and headers.get("content-type") == m.group(1),
                  "%s: Content-Type %r through the proxy, %r directly" % (path, headers.get("content-type"),
                                                                         m and m.group(1)))
            h_status, _, h_body = run.https("HEAD", path)
            check(h_status == d_status and h_body == b"", "%s: HEAD gives %d and %d body bytes" %
                  (path, h_status, len(h_body)))
        big = run.https("GET", "/big0.bin")[2]
        check(len(big) == 10 * 1024 * 1024, "the 10 MB file again, from the cache: %d bytes" % len(big))

        # Twenty readers of one page within a second cost the server one or
        # two connections, not twenty.
        time.sleep(1.5)
        before = run.connections_served()
        started = time.monotonic()
        results = []
        threads = [threading.Thread(target=lambda: results.append(run.https("GET", "/about.htm")[0]))
                   for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.monotonic() - started
        served = run.connections_served() - before
        check(results == [200] * 20, "twenty readers: %s" % results)
        check(served <= 1 + int(elapsed) + 1, "twenty readers of one page in %.1f s cost the server %d "
              "connections" % (elapsed, served))

        # A changed page is seen through the proxy within two seconds.
        run.https("GET", "/about.htm")
        with open(os.path.join(run.docroot, "about.htm"), "wb") as f:
            f.write(b"<HTML><BODY>changed %d</BODY></HTML>\n" % os.getpid())
        changed_at = time.monotonic()
        seen = wait_for(lambda: b"changed %d" % os.getpid() in run.https("GET", "/about.htm")[2], 2.0, 0.1)
        check(seen, "the changed page is not seen through the proxy %.1f s after the change"
              % (time.monotonic() - changed_at))

        # Plain HTTP: a redirect to the same path over HTTPS, but for the
        # certificate authority's challenge.
        conn = http.client.HTTPConnection("127.0.0.1", run.http_port, timeout=10)
        conn.request("GET", "/JOURNAL_SHOW2?x=1")
        r = conn.getresponse()
        r.read()
        conn.close()
        check(r.status == 301 and r.getheader("Location") == "https://127.0.0.1:%d/JOURNAL_SHOW2?x=1"
              % run.tls_port, "plain HTTP: %d to %r" % (r.status, r.getheader("Location")))
        challenge = os.path.join(run.proxy_dir, "acme", ".well-known", "acme-challenge")
        os.makedirs(challenge)
        with open(os.path.join(challenge, "token1"), "wb") as f:
            f.write(b"token1.key")
        conn = http.client.HTTPConnection("127.0.0.1", run.http_port, timeout=10)
        conn.request("GET", "/.well-known/acme-challenge/token1")
        r = conn.getresponse()
        body = r.read()
        conn.close()
        check(r.status == 200 and body == b"token1.key", "the challenge over plain HTTP: %d %r" % (r.status, body))


def slow_save(run, page, text):
    """A save whose header and body arrive in three parts, 1.2 s apart, over
    TLS. The server reads a request once and waits at most 2 s for the rest
    of a POST body: only a whole request passed on by nginx can be saved."""
    body = run.save_form(page, text)
    head = ("POST /JOURNAL_SAVE HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded"
            "\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)).encode()
    raw = socket.create_connection(("127.0.0.1", run.tls_port), timeout=30)
    with run.tls.wrap_socket(raw, server_hostname="127.0.0.1") as s:
        for part in (head, body[:len(body) // 2], body[len(body) // 2:]):
            s.sendall(part)
            time.sleep(1.2)
        reply = bytearray()
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            reply += chunk
    return bytes(reply)


def journal():
    """Log-on, editor and save through the proxy: a save sent slowly is
    stored, the saved page is seen within 2 s although the page was cached,
    and the log-on form, the Security Warning and the editors are never
    served from the cache."""
    with Run() as run:
        # The log-on form: every request reaches the server.
        before = run.connections_served()
        for _ in range(3):
            status, headers, body = run.https("GET", "/JOURNAL_ADMIN")
            check(status == 200 and b'NAME="Password"' in body, "the log-on form: %d" % status)
            check(headers.get("x-cache-status") == "BYPASS",
                  "the log-on form came %s" % headers.get("x-cache-status"))
        check(run.connections_served() - before == 3, "three log-on forms reached the server %d times"
              % (run.connections_served() - before))

        # A refused log-on, then the right one on the same path at once, then
        # one for another page: each gets its own answer.
        status, _, body = run.https("POST", "/JOURNAL_ADMIN", run.log_on_form(3, "wrong"), FORM)
        check(status == 200 and b"Security Warning" in body, "a wrong password: %d %r" % (status, body[:200]))
        for page in (3, 6, 3):
            status, _, body = run.https("POST", "/JOURNAL_ADMIN", run.log_on_form(page), FORM)
            check(status == 200 and b"New Page Setup" in body, "log-on for page %d: %d %r" %
                  (page, status, body[:200]))
            check(editor_page_number(body) == page, "the log-on for page %d opened the editor of page %s"
                  % (page, editor_page_number(body)))

        # Page 3 is in the cache before the save.
        status, headers, _ = run.https("GET", "/JOURNAL_SHOW3")
        status, headers, _ = run.https("GET", "/JOURNAL_SHOW3")
        check(status == 200 and headers.get("x-cache-status") in ("HIT", "STALE", "UPDATING"),
              "page 3 read twice, not from the cache the second time: %d, %s"
              % (status, headers.get("x-cache-status")))
        text = "saved+through+nginx+%d" % os.getpid()
        shown = "saved through nginx %d" % os.getpid()
        reply = slow_save(run, 3, text)
        check(reply.startswith(b"HTTP/1.1 200") and shown.encode() in reply,
              "the slow save answered %r" % reply[:300])
        saved_at = time.monotonic()
        seen = wait_for(lambda: shown.encode() in run.https("GET", "/JOURNAL_SHOW3")[2], 2.0, 0.1)
        check(seen, "the saved page is not seen through the proxy %.1f s after the save"
              % (time.monotonic() - saved_at))
        check(shown.encode() in run.direct("GET", "/JOURNAL_SHOW3")[2], "the server has the saved page")
        # The editor shows the saved text: not an editor from before the save.
        body = run.https("POST", "/JOURNAL_ADMIN", run.log_on_form(3), FORM)[2]
        check(b"saved through nginx" in body, "the editor after the save does not show the saved text")


class Attack:
    """Fifty connections that send nothing (every other one after a whole
    TLS handshake, where the target speaks TLS) and ten that ask for a big
    file with a 4 KiB receive buffer and never read; each opened by a thread
    of its own, so that a target that is slow to accept holds none of the
    others back. Closes them all when done."""

    def __init__(self, port, tls_context, big_path):
        self.held = []
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._open, args=(port, tls_context, i, big_path), daemon=True)
                        for i in range(60)]
        for t in self.threads:
            t.start()

    def _open(self, port, tls_context, i, big_path):
        s = socket.socket()
        try:
            if i >= 50:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(20)
            s.connect(("127.0.0.1", port))
            if tls_context and (i % 2 or i >= 50):
                s = tls_context.wrap_socket(s, server_hostname="127.0.0.1")
            if i >= 50:
                s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % (big_path % (i - 50)).encode())
        except OSError:
            s.close()
            return
        with self.lock:
            self.held.append((i, s))

    def wait_open(self, seconds):
        end = time.monotonic() + seconds
        for t in self.threads:
            t.join(max(0, end - time.monotonic()))
        return len(self.held)

    def silent_plain(self):
        with self.lock:
            return [s for i, s in self.held if i < 50 and i % 2 == 0]

    def close(self):
        for t in self.threads:
            t.join(30)
        with self.lock:
            for _, s in self.held:
                try:
                    s.close()
                except OSError:
                    pass


def slow_clients():
    """Fifty clients that open connections and send nothing (half of them
    after a whole TLS handshake) and ten that ask for a 10 MB file and never
    read it do not delay a normal reader through the proxy by more than a
    second: they cost nginx, not the server's ten workers."""
    with Run(big_files=10) as run:
        def read_once(path):
            started = time.monotonic()
            status, _, body = run.https("GET", path, timeout=30)
            check(status == 200 and body, "%s: %d" % (path, status))
            return time.monotonic() - started

        # The log-on form always reaches the server; a page may come from the cache.
        paths = ["/JOURNAL_ADMIN", "/about.htm", "/JOURNAL_ADMIN", "/JOURNAL_SHOW2"]
        baseline = sorted(read_once(paths[i % len(paths)]) for i in range(8))
        typical = baseline[len(baseline) // 2]

        attack_started = time.monotonic()
        attack = Attack(run.tls_port, run.tls, "/big%d.bin")
        try:
            check(attack.wait_open(20) == 60, "nginx took %d of the 60 attacking connections" % len(attack.held))
            # nginx has asked the server for every big file.
            names = [b"big%d.bin" % i for i in range(10)]
            check(wait_for(lambda: all(n in run.server_log() for n in names), 20),
                  "the server was not asked for all ten big files")
            time.sleep(0.5)

            before = run.connections_served()
            slow = []
            worst = 0
            end = time.monotonic() + 5
            reads = 0
            while time.monotonic() < end:
                path = paths[reads % len(paths)]
                took = read_once(path)
                worst = max(worst, took)
                if took > typical + 1.0:
                    slow.append("%s %.2f s" % (path, took))
                reads += 1
                time.sleep(0.2)
            reached = run.connections_served() - before
            check(not slow, "normal reads took more than %.2f s + 1 s during the attack: %s"
                  % (typical, ", ".join(slow)))
            check(reached >= reads // 2, "the normal reader's log-on forms reached the server %d times, not %d"
                  % (reached, reads // 2))
            # The silent ones were still connected at the end (nginx lets
            # them wait 10 s).
            open_ones = 0
            for s in attack.silent_plain():
                s.settimeout(0)
                try:
                    open_ones += s.recv(1, socket.MSG_PEEK) != b""
                except BlockingIOError:
                    open_ones += 1
            check(open_ones == 25, "only %d of the 25 silent connections were open at the end (%.1f s after "
                  "the first)" % (open_ones, time.monotonic() - attack_started))
        finally:
            attack.close()

        print("a normal read: %.2f s typical, at most %.2f s under the attack" % (typical, worst))


def post_flood():
    """Thirty log-on POSTs in a rush from 127.0.0.2 are mostly refused by
    nginx and never reach the server, while the owner on 127.0.0.1 logs on
    and saves in the middle of the flood."""
    with Run() as run:
        flood = []

        def flood_posts():
            for _ in range(30):
                status, _, body = run.https("POST", "/JOURNAL_ADMIN", run.log_on_form(1, "guess"), FORM,
                                            source="127.0.0.2")
                # nginx's own refusal, told apart from whatever the server answers.
                flood.append("nginx 429" if status == 429 and b"<center>nginx" in body else "server %d" % status)
                time.sleep(0.03)

        before = run.connections_served()
        started = time.monotonic()
        attacker = threading.Thread(target=flood_posts)
        attacker.start()
        try:
            wait_for(lambda: len(flood) >= 10, 20)
            status, _, body = run.https("POST", "/JOURNAL_ADMIN", run.log_on_form(4), FORM, source="127.0.0.1")
            check(status == 200 and editor_page_number(body) == 4,
                  "the owner's log-on during the flood: %d %r" % (status, body[:200]))
            text = "owner+during+flood+%d" % os.getpid()
            status, _, body = run.https("POST", "/JOURNAL_SAVE", run.save_form(4, text), FORM, source="127.0.0.1")
            check(status == 200 and text.replace("+", " ").encode() in body,
                  "the owner's save during the flood: %d %r" % (status, body[:200]))
        finally:
            attacker.join()
        took = time.monotonic() - started
        refused = flood.count("nginx 429")
        passed = len(flood) - refused
        # Five at once and the first, then one every six seconds.
        allowed = 6 + int(took / 6) + 1
        check(passed <= allowed, "of thirty POSTs in %.1f s, %d passed nginx (at most %d may): %s"
              % (took, passed, allowed, ", ".join(flood)))
        check(passed >= 1, "no POST of the flood passed: the limit refuses log-ons outright")
        reached = run.connections_served() - before
        check(reached <= passed + 2, "the server got %d connections for %d POSTs of the flood that passed and "
              "the owner's two" % (reached, passed))


class Upstream:
    """A stand-in for the server on a loopback port: records when each
    connection was accepted and what one read of it returned (as the server
    reads a request: once, as soon as bytes are there), and answers as the
    server does: "Content-Length: N;" and the connection closed."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.seen = []  # (accept time, first read)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            accepted = time.monotonic()
            conn.settimeout(10)
            try:
                first = conn.recv(100000)
                with self.lock:
                    self.seen.append((accepted, first))
                body = b"<HTML><BODY>stand-in %d</BODY></HTML>" % len(self.seen)
                conn.sendall(b"HTTP/1.1 200 ok\r\nConnection: Close\r\nContent-Length: %d;\r\n"
                             b"Content-Type: text/html; charset=iso-8859-1\r\n\r\n%s" % (len(body), body))
            except OSError:
                pass
            finally:
                conn.close()

    def close(self):
        self.listener.close()


def upstream_request():
    """What nginx sends the server: a slowly sent request whole in one read,
    the client's address last in X-Forwarded-For (after any address the
    client claimed), and new connections no faster than one every 100 ms
    however many requests miss the cache at once."""
    upstream = Upstream()
    try:
        with Run(upstream_port=upstream.port) as run:
            reply = slow_save(run, 1, "x" * 2000)
            check(reply.startswith(b"HTTP/1.1 200"), "the slow POST: %r" % reply[:200])
            with upstream.lock:
                first = upstream.seen[-1][1]
            head, _, body = first.partition(b"\r\n\r\n")
            check(body == run.save_form(1, "x" * 2000), "the server's one read got %d body bytes of %d:\n%r"
                  % (len(body), len(run.save_form(1, "x" * 2000)), first[:400]))
            check(re.search(rb"\r\nX-Forwarded-For: 127\.0\.0\.1\r\n", head), "X-Forwarded-For of a plain "
                  "client: %r" % head)

            run.https("GET", "/claimed.htm", headers={"X-Forwarded-For": "203.0.113.9"}, source="127.0.0.2")
            with upstream.lock:
                head = upstream.seen[-1][1]
            claimed = re.findall(rb"\r\nX-Forwarded-For: ([^\r]*)", head)
            check(len(claimed) == 1 and claimed[0].split(b",")[-1].strip() == b"127.0.0.2",
                  "X-Forwarded-For of a client on 127.0.0.2 that claims 203.0.113.9: %r" % head)

            # Twenty readers of twenty pages at once.
            time.sleep(0.5)
            with upstream.lock:
                start = len(upstream.seen)
            statuses = []
            threads = [threading.Thread(target=lambda n=n: statuses.append(run.https("GET", "/p%d.htm" % n)[0]))
                       for n in range(20)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            check(statuses == [200] * 20, "twenty readers: %s" % statuses)
            with upstream.lock:
                times = sorted(t for t, _ in upstream.seen[start:])
            check(len(times) == 20, "the server saw %d of the twenty" % len(times))
            early = ["#%d after %.3f s" % (i, times[i] - times[0]) for i in range(1, 20)
                     if times[i] - times[0] < 0.1 * i - 0.03]
            check(not early, "connections came faster than one every 100 ms: " + ", ".join(early))
    finally:
        upstream.close()


def debian_layout():
    """The site file loads into Debian's own nginx.conf (in place of
    sites-enabled) as it stands; only where Debian's self-signed pair
    (package ssl-cert) is missing, a pair made here stands in for it.
    nginx -t makes the cache folder /var/lib/nginx/vostrel-cache, as the
    installed site would."""
    if os.geteuid() != 0:
        print("skipped: nginx -t with Debian's configuration needs root (its log and cache folders)")
        return SKIPPED
    if not os.path.exists("/etc/nginx/nginx.conf"):
        print("skipped: Debian's /etc/nginx/nginx.conf is missing")
        return SKIPPED
    scratch = tempfile.mkdtemp(prefix="vostrel-proxy-")
    try:
        with open("/etc/nginx/nginx.conf") as f:
            main = f.read()
        with open(os.path.join(SOURCE_DIR, "deploy", "nginx", "vostrel.conf")) as f:
            site = f.read()
        pair = {"/etc/ssl/certs/ssl-cert-snakeoil.pem": os.path.join(scratch, "cert.pem"),
                "/etc/ssl/private/ssl-cert-snakeoil.key": os.path.join(scratch, "key.pem")}
        if not all(os.path.exists(p) for p in pair):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "2", "-subj", "/CN=debian-layout", "-keyout", pair[
                                "/etc/ssl/private/ssl-cert-snakeoil.key"], "-out",
                            pair["/etc/ssl/certs/ssl-cert-snakeoil.pem"]], check=True, capture_output=True)
            for debian_path, made in pair.items():
                check(site.count(debian_path) == 1, "the site names %s once" % debian_path)
                site = site.replace(debian_path, made)
        site_path = os.path.join(scratch, "vostrel.conf")
        with open(site_path, "w") as f:
            f.write(site)
        check("include /etc/nginx/sites-enabled/*;" in main, "Debian's nginx.conf includes sites-enabled")
        main = main.replace("include /etc/nginx/sites-enabled/*;", "include %s;" % site_path)
        conf = os.path.join(scratch, "nginx.conf")
        with open(conf, "w") as f:
            f.write(main)
        r = subprocess.run([nginx_program(), "-t", "-c", conf], capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and "test is successful" in r.stderr, "nginx -t: " + r.stderr)
        check("[warn]" not in r.stderr, "nginx -t warns: " + r.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


CASES = {f.__name__: f for f in (pages_and_pictures, journal, slow_clients, post_flood, upstream_request,
                                   debian_layout)}


def main():
    global SOURCE_DIR, BIN_DIR
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    SOURCE_DIR, BIN_DIR = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    if not nginx_program():
        print("FAILED: nginx is not installed (Debian package nginx; ./test.sh installs it)")
        return 1
    # A stop by ctest or by hand still runs the clean-ups.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.monotonic()
    try:
        result = CASES[sys.argv[1]]()
    except Failure as e:
        print("FAILED: %s: %s" % (sys.argv[1], e))
        return 1
    if result == SKIPPED:
        return SKIPPED
    print("%s: passed in %.1f s" % (sys.argv[1], time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
