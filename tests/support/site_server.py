"""A stand-in for the community website, for tests: HTTPS on 127.0.0.1, port 0.

    python3 site_server.py --cert server.pem --key server.key [--script FILE] [--log FILE]

Prints "PORT <n>" as its first and only line on standard output.

The site (per visitor session, cookie PHPSESSID, kept in memory):
  GET  /                  front page, signed in (header link to /logout.php and the name in
                          .user-nav-name) or signed out (form with #loginIdentifier)
  GET  /login             sign-in form with a hidden csrf_token; signed in: 302 to /
  POST /login             checks the token, Origin, Referer, Content-Type and the form
                          (exactly csrf_token, login, password in this order); success: 302 to /
                          with a fresh session cookie; refusal: 200 page with .alert-danger
  GET  /logout.php        ends the session, 302 to /
  GET  /api/launcher.php  signed in: {"csrf": token}; signed out: 302 to /login
  POST /api/launcher.php  checks token, Origin, Referer, and that public_key is the Base64 of
                          32 bytes: {"certificate": "..."}; otherwise 400 with a JSON error
  GET  /api/status.php    {"online": true, "players": {"online": 7, "max": 100}}
  GET  /redirect-chain/N  302 to /redirect-chain/N-1; N = 0 answers 200 "end of chain"

The script file (JSON, read again at every request, so a test may rewrite it between requests;
a missing file means an empty script) may hold:
  "users":  {"<login>": {"password": "...", "name": "..."}}   replaces the default user
            steve / creeper / Steve_01 ("name": "" leaves the name element out)
  "signed_in_page", "signed_out_page", "login_page": page templates; "{name}" and "{csrf}"
            are replaced (the name HTML-escaped)
  "login_error": the refusal text (default "Неверный логин или пароль.")
  "sign_everyone_out": true makes every visitor count as signed out
  "routes": {"<METHOD> <target>" or "<target>": response} answered instead of the above,
            matched first on the whole target, then on the path without its query. A response:
      "status" (200), "headers": [[name, value], ...] (each character of a value below U+0100
      is sent as that one byte, so "\\u0001" or "\\u00ff" are raw bytes; "{port}" becomes the
      server's port), "body" (text, sent as UTF-8) or "body_hex" or "body_repeat": [text, n]
      or "body_file": a path whose bytes are the body,
      "content_length": null (none; the body ends with the connection) or a text sent verbatim
      (default: the body's length), "head_delay"/"body_delay": seconds to wait before the head
      or the body, "cut_after": bytes of the body sent before the connection is closed,
      "close": true closes the connection after the answer, "drop": true closes the
      connection without any answer, "wait_for": a path; the answer waits until a file of
      that name exists (a gate the test opens when it has seen what it waits for).

The log file gets one JSON line per request, written before the answer: method, target,
headers (list of pairs) and body (bytes as code points below U+0100).
"""
import argparse
import base64
import binascii
import html
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import server_log

DEFAULT_USERS = {"steve": {"password": "creeper", "name": "Steve_01"}}

SIGNED_IN_PAGE = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Velmoran</title></head>
<body>
<header class="site-header">
  <nav><a href="/">Velmoran</a> <a href="/player">Профиль</a></nav>
  <div class="user-nav">{name_element}<a class="logout" href="/logout.php">Выйти</a></div>
</header>
<main><h1>Сервер Dira-vave</h1></main>
</body></html>
"""

SIGNED_OUT_PAGE = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Velmoran</title></head>
<body>
<header class="site-header"><nav><a href="/">Velmoran</a> <a href="/login">Войти</a></nav></header>
<main>
<form method="post" action="/login">
  <input type="hidden" name="csrf_token" value="{csrf}">
  <input id="loginIdentifier" name="login"> <input type="password" name="password">
</form>
</main>
</body></html>
"""

LOGIN_PAGE = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Вход</title></head>
<body>
<header class="site-header"><nav><a href="/">Velmoran</a></nav></header>
<main>
{error}
<form method="post" action="/login">
  <input type="hidden" name="csrf_token" value="{csrf}">
  <input id="loginIdentifier" name="login"> <input type="password" name="password">
  <button type="submit">Войти</button>
</form>
</main>
</body></html>
"""



def same_text(a, b):
    """Compares two texts in constant time; compare_digest takes only ASCII str, so use bytes."""
    return secrets.compare_digest(a.encode("utf-8"), b.encode("utf-8"))

class Sessions:
    """Visitor sessions of the site, like a PHP session store."""

    def __init__(self):
        self.lock = threading.Lock()
        self.by_id = {}

    def get(self, session_id):
        with self.lock:
            return self.by_id.get(session_id)

    def create(self):
        with self.lock:
            session_id = secrets.token_hex(16)
            session = {"csrf": secrets.token_hex(16), "user": None}
            self.by_id[session_id] = session
            return session_id, session

    def drop(self, session_id):
        with self.lock:
            self.by_id.pop(session_id, None)


GATE_LIMIT_SECONDS = 300


def wait_for_file(path):
    """Holds an answer until the test creates the file; a forgotten gate opens by itself."""
    deadline = time.monotonic() + GATE_LIMIT_SECONDS
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)


def latin1(text):
    return text.encode("latin-1")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelmoranTestSite/1"

    def log_message(self, *args):
        pass  # standard streams are not ours after the PORT line

    def setup(self):
        super().setup()
        self.connection.settimeout(60)

    # -------------------------------------------------------------- plumbing
    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        return self.rfile.read(int(length))

    def script(self):
        try:
            with open(self.server.script_path, encoding="utf-8") as f:
                return json.load(f)
        except (TypeError, FileNotFoundError):
            return {}

    def record(self, method, body):
        if not self.server.log_path:
            return
        entry = {
            "method": method,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body": body.decode("latin-1"),
        }
        with self.server.log_lock:
            server_log.append_line(self.server.log_path, json.dumps(entry, ensure_ascii=False))

    def send_raw(self, status, headers, body, content_length="auto", head_delay=0,
                 body_delay=0, cut_after=None, close=False):
        if head_delay:
            time.sleep(head_delay)
        head = b"HTTP/1.1 %d %s\r\n" % (status, latin1(self.responses.get(status, ("",))[0]
                                                          or "Status"))
        for name, value in headers:
            head += name + b": " + value + b"\r\n"
        if content_length == "auto":
            head += b"Content-Length: %d\r\n" % len(body)
        elif content_length is not None:
            head += b"Content-Length: " + content_length + b"\r\n"
        if content_length is None or cut_after is not None or close:
            head += b"Connection: close\r\n"
            self.close_connection = True
        head += b"\r\n"
        self.wfile.write(head)
        self.wfile.flush()
        if body_delay:
            time.sleep(body_delay)
        if cut_after is not None:
            body = body[:cut_after]
        self.wfile.write(body)
        self.wfile.flush()

    # -------------------------------------------------------------- scripted answers
    def scripted(self, method, script):
        routes = script.get("routes", {})
        path = self.path.split("?", 1)[0]
        for key in (f"{method} {self.path}", self.path, f"{method} {path}", path):
            if key in routes:
                return routes[key]
        return None

    def answer_scripted(self, spec):
        if "wait_for" in spec:
            wait_for_file(spec["wait_for"])
        if spec.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        port = str(self.server.server_address[1])
        headers = [(latin1(n), latin1(v.replace("{port}", port))) for n, v in
                   spec.get("headers", [])]
        if "body_hex" in spec:
            body = binascii.unhexlify(spec["body_hex"])
        elif "body_file" in spec:
            with open(spec["body_file"], "rb") as f:
                body = f.read()
        elif "body_repeat" in spec:
            text, count = spec["body_repeat"]
            body = text.encode("utf-8") * count
        else:
            body = spec.get("body", "").encode("utf-8")
        content_length = spec.get("content_length", "auto")
        if isinstance(content_length, str) and content_length != "auto":
            content_length = latin1(content_length)
        self.send_raw(spec.get("status", 200), headers, body, content_length,
                      spec.get("head_delay", 0), spec.get("body_delay", 0),
                      spec.get("cut_after"), spec.get("close", False))

    # -------------------------------------------------------------- the site
    def serve(self, method):
        body = self.read_body()
        self.record(method, body)
        script = self.script()
        spec = self.scripted(method, script)
        if spec is not None:
            self.answer_scripted(spec)
            return
        path = self.path.split("?", 1)[0]
        session_id, session = self.visitor(script)
        routes = {
            ("GET", "/"): self.front_page,
            ("GET", "/login"): self.login_form,
            ("POST", "/login"): self.login_post,
            ("GET", "/logout.php"): self.logout,
            ("GET", "/api/launcher.php"): self.launcher_token,
            ("POST", "/api/launcher.php"): self.launcher_certificate,
            ("GET", "/api/status.php"): self.status,
        }
        route = routes.get((method, path))
        if route is not None:
            route(script, session_id, session, body)
        elif method == "GET" and path.startswith("/redirect-chain/"):
            self.redirect_chain(path)
        else:
            self.page(404, "<!doctype html><title>404</title><p>Страница не найдена.</p>")

    def visitor(self, script):
        """The visitor's session from the cookie, or (None, None)."""
        cookie = self.headers.get("Cookie", "")
        for part in cookie.split(";"):
            name, _, value = part.strip().partition("=")
            if name == "PHPSESSID":
                session = self.server.sessions.get(value)
                if session is not None:
                    if script.get("sign_everyone_out"):
                        session["user"] = None
                    return value, session
        return None, None

    def ensure_session(self, session_id, session):
        """The visitor's session, a new one when there is none, and its Set-Cookie field."""
        if session is not None:
            return session_id, session, []
        session_id, session = self.server.sessions.create()
        return session_id, session, [self.session_cookie(session_id)]

    @staticmethod
    def session_cookie(session_id):
        return (b"Set-Cookie",
                b"PHPSESSID=" + latin1(session_id) + b"; Path=/; Secure; HttpOnly; SameSite=Lax")

    def users(self, script):
        return script.get("users", DEFAULT_USERS)

    def page(self, status, text, headers=()):
        self.send_raw(status, [(b"Content-Type", b"text/html; charset=utf-8"), *headers],
                      text.encode("utf-8"))

    def json_answer(self, status, value, headers=()):
        self.send_raw(status, [(b"Content-Type", b"application/json"), *headers],
                      json.dumps(value, ensure_ascii=False).encode("utf-8"))

    def redirect(self, location, headers=()):
        self.send_raw(302, [(b"Location", latin1(location)), *headers], b"")

    def signed_in_user(self, script, session):
        if session is None or session["user"] is None:
            return None
        return self.users(script).get(session["user"])

    def front_page(self, script, session_id, session, body):
        user = self.signed_in_user(script, session)
        if user is not None:
            name = html.escape(user.get("name", ""))
            template = script.get("signed_in_page")
            if template is not None:
                text = template.replace("{name}", name)
            else:
                element = f'<span class="user-nav-name">{name}</span>' if name else ""
                text = SIGNED_IN_PAGE.replace("{name_element}", element)
            self.page(200, text)
            return
        session_id, session, cookies = self.ensure_session(session_id, session)
        template = script.get("signed_out_page", SIGNED_OUT_PAGE)
        self.page(200, template.replace("{csrf}", session["csrf"]), cookies)

    def login_form(self, script, session_id, session, body, error=""):
        if not error and self.signed_in_user(script, session) is not None:
            self.redirect("/")
            return
        session_id, session, cookies = self.ensure_session(session_id, session)
        template = script.get("login_page", LOGIN_PAGE)
        text = template.replace("{csrf}", session["csrf"]).replace("{error}", error)
        self.page(200, text, cookies)

    def posted_from_this_site(self):
        """The checks a site makes on a form post: its own origin, page and form encoding."""
        host = self.headers.get("Host", "")
        if self.headers.get("Origin") != f"https://{host}":
            return False
        if self.headers.get("Referer") != f"https://{host}/login":
            return False
        form_type = "application/x-www-form-urlencoded"
        if self.headers.get("Content-Type") != form_type:
            return False
        return True

    @staticmethod
    def form_fields(body):
        try:
            return urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True,
                                          strict_parsing=True, errors="strict")
        except (UnicodeDecodeError, ValueError):
            return None

    def login_post(self, script, session_id, session, body):
        fields = self.form_fields(body)
        refusal = script.get("login_error", "Неверный логин или пароль.")
        if (session is None or fields is None or [k for k, _ in fields] !=
                ["csrf_token", "login", "password"] or not self.posted_from_this_site()
                or not same_text(fields[0][1], session["csrf"])):
            refusal = "Сессия устарела. Обновите страницу и попробуйте снова."
            user = None
        else:
            user = self.users(script).get(fields[1][1])
            if user is None or not same_text(user["password"], fields[2][1]):
                user = None
        if user is None:
            error = f'<div class="alert alert-danger">{html.escape(refusal)}</div>'
            self.login_form(script, session_id, session, body, error)
            return
        # A fresh session id after sign-in, as sites do against session fixation.
        self.server.sessions.drop(session_id)
        new_id, new_session = self.server.sessions.create()
        new_session["user"] = fields[1][1]
        self.redirect("/", [self.session_cookie(new_id)])

    def logout(self, script, session_id, session, body):
        if session_id is not None:
            self.server.sessions.drop(session_id)
        self.redirect("/", [(b"Set-Cookie", b"PHPSESSID=deleted; Path=/; Max-Age=0")])

    def launcher_token(self, script, session_id, session, body):
        if self.signed_in_user(script, session) is None:
            self.redirect("/login")
            return
        self.json_answer(200, {"csrf": session["csrf"]})

    def launcher_certificate(self, script, session_id, session, body):
        user = self.signed_in_user(script, session)
        if user is None:
            self.json_answer(401, {"error": "not signed in"})
            return
        fields = self.form_fields(body)
        if (fields is None or [k for k, _ in fields] != ["csrf_token", "public_key"]
                or not self.posted_from_this_site()
                or not same_text(fields[0][1], session["csrf"])):
            self.json_answer(400, {"error": "bad request"})
            return
        try:
            key = base64.b64decode(fields[1][1], validate=True)
        except (binascii.Error, ValueError):
            key = b""
        if len(key) != 32:
            self.json_answer(400, {"error": "bad public key"})
            return
        certificate = f"velmoran-certificate:{session['user']}:{fields[1][1]}"
        self.json_answer(200, {"certificate": certificate})

    def status(self, script, session_id, session, body):
        self.json_answer(200, {"online": True, "players": {"online": 7, "max": 100}})

    def redirect_chain(self, path):
        try:
            left = int(path[len("/redirect-chain/"):])
        except ValueError:
            left = -1
        if left < 0:
            self.page(404, "<p>Страница не найдена.</p>")
        elif left == 0:
            self.send_raw(200, [(b"Content-Type", b"text/plain; charset=utf-8")], b"end of chain")
        else:
            self.redirect(f"/redirect-chain/{left - 1}")


class SiteServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, context, script_path, log_path):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.script_path = script_path
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.sessions = Sessions()

    def get_request(self):
        # The handshake runs in the request's own thread, so a client that never finishes it
        # (or refuses the certificate) holds up nobody else.
        raw, address = self.socket.accept()
        return self.context.wrap_socket(raw, server_side=True,
                                        do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.settimeout(30)
            request.do_handshake()
        except (OSError, ssl.SSLError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script")
    parser.add_argument("--log")
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = SiteServer(context, args.script, args.log)
    sys.stdout.write(f"PORT {server.server_address[1]}\n")
    sys.stdout.flush()
    # The reading end is closed once the port is known; nothing is printed after this.
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    server.serve_forever()


if __name__ == "__main__":
    main()
