"""An HTTPS file server for tests whose answers are scripted per path.

    python3 https_file_server.py --cert server.pem --key server.key --routes routes.json
                                 [--log requests.jsonl]

It listens on 127.0.0.1, port 0, and prints "PORT <n>" as its first and only line.

The routes file is read again for every request, so a test rewrites it between cases; when its
text changes, every path starts again at its first step. It maps a path (without the query) to
a route:

    {"/file.bin": {"file": "/abs/content", "steps": [STEP, ...]}}

Each request to the path is answered by the current step; a step with "count": n answers n
requests before the next one takes over, the last step answers every request after that. A
route without steps serves its file. Steps:

    {"serve": {...}}      the route's file (or "file" in the step). Honours "Range: bytes=N-"
                          with a 206 and "Content-Range: bytes N-<last>/<length>", and answers
                          416 when N is at or past the end. Options:
        "ignore_range": true     always 200 with the whole file
        "status": 206, "content_range": "...", "from": k
                                 answers this status and header text exactly, with the body
                                 from byte k (default: where the Range asked); "{start}",
                                 "{last}" and "{length}" in the header text are filled in
        "cut_after": n           declares the whole length, sends n bytes, drops the connection
        "short_by": n            declares and sends n bytes fewer than it should
        "extra": n               appends n bytes that are not in the file (declared)
        "stall_after": n, "stall": s
                                 sends n bytes, then waits s seconds before going on
        "head_delay": s          waits s seconds before the head
        "hold": "/path/fifo"     before the head, opens that FIFO and reads it to its end, so
                                 the answer waits until the test has opened and closed it
        "gate": n                holds the answer until n requests to gated steps have come
                                 since the routes last changed (a barrier the test's client
                                 must fill). A change of the routes opens it, and it gives up
                                 after 60 seconds, so a client that never sends them shows in
                                 the log instead of hanging the test.
        "piece": n, "piece_delay": s
                                 sends the body in pieces of n bytes, s seconds apart
    {"status": 503, "body": "...", "headers": {"Name": "value"}, "body_stall": s}
                          that status with that body (default: a short text); "body_stall"
                          sends the head, then waits s seconds before the body
    {"redirect": "location", "status": 302, "body": "...", "body_stall": s}
                          "{https}" and "{http}" in the location become this server's own
                          address with that scheme; "body_stall" sends part of the body and
                          then waits s seconds
    {"raw": "text"}       sends the text as it stands (a malformed head, say), then closes

A top-level "handshake_delay": s makes every connection wait s seconds before its TLS
handshake, as a slow or busy server's does.

Any step may also carry "hold_until": "/abs/path": the request is logged, then its answer
waits until that file exists, so a test decides when a request it has seen is answered. A path
with "*" in it waits for any file that matches it (a folder of a random name, say).

Every request is appended to the log as one JSON line before it is answered: method, path,
range, user_agent, cookie (each null when absent), in_flight, the number of requests this
server held at that moment whose answer had not yet begun, this one included (a request stops
counting when its status line goes out, so a client that has read an answer never finds it
still counted), and client_port, which tells the client's connections apart.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
import glob
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import server_log

PIECE = 65536



def has_arrived(path):
    return bool(glob.glob(path)) if "*" in path else os.path.exists(path)

class Routes:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.text = None
        self.identity = None  # (inode, size, modification time) of the text last read
        self.routes = {}
        self.served = {}  # path -> requests answered so far
        self.gate = threading.Condition()
        self.gate_arrived = 0  # requests that reached a gate since the routes changed
        self.generation = 0    # counts the changes of the routes; a change opens every gate

    def changed_text(self):
        """The routes file's text when it changed since the last look, else None. The test
        replaces the file by a rename, so a new text is a new file: looking at its identity
        spares reading and comparing every route for every request of a large build."""
        try:
            info = os.stat(self.path)
            identity = (info.st_ino, info.st_size, info.st_mtime_ns)
        except OSError:
            identity = None
        if identity is not None and identity == self.identity:
            return None
        self.identity = identity
        try:
            with open(self.path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = "{}"
        return text if text != self.text else None

    def refresh(self):
        """Takes in a changed routes text; the caller holds the lock."""
        text = self.changed_text()
        if text is not None:
            self.text = text
            self.routes = json.loads(text) if text.strip() else {}
            self.served = {}
            with self.gate:
                self.gate_arrived = 0
                self.generation += 1
                self.gate.notify_all()

    def handshake_delay(self):
        with self.lock:
            self.refresh()
            return self.routes.get("handshake_delay", 0)

    def next_step(self, path):
        with self.lock:
            self.refresh()
            route = self.routes.get(path)
            if route is None:
                return None, None
            index = self.served.get(path, 0)
            self.served[path] = index + 1
            steps = route.get("steps") or [{"serve": {}}]
            for step in steps:
                count = step.get("count", 1)
                if index < count:
                    return route, step
                index -= count
            return route, steps[-1]


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 128  # 24 and more connections may arrive at the same moment

    def __init__(self, address, context, routes, log_path):
        super().__init__(address, Handler)
        self.context = context
        self.routes = routes
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.in_flight = 0

    # The TLS handshake runs in the request's own thread, so a client that never finishes it
    # holds up nobody else.
    def finish_request(self, request, client_address):
        try:
            request.settimeout(30)
            # The head and the body go out in separate writes; without this, the body waits
            # for the client's delayed acknowledgement of the head.
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            delay = self.routes.handshake_delay()
            if delay:
                time.sleep(delay)
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-answer are part of the tests

    def record(self, entry):
        if not self.log_path:
            return
        with self.log_lock:
            server_log.append_line(self.log_path, json.dumps(entry))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        server = self.server
        path = self.path.split("?", 1)[0]
        with server.log_lock:
            server.in_flight += 1
            in_flight = server.in_flight
        self.counted = True
        try:
            server.record({
                "method": self.command,
                "path": path,
                "range": self.headers.get("Range"),
                "user_agent": self.headers.get("User-Agent"),
                "cookie": self.headers.get("Cookie"),
                "in_flight": in_flight,
                "client_port": self.client_address[1],
            })
            route, step = server.routes.next_step(path)
            if step is not None and "hold_until" in step:
                while not has_arrived(step["hold_until"]):
                    time.sleep(0.01)
            if route is None:
                self.answer_status(404, "not found", {})
            elif "serve" in step:
                self.serve(step.get("serve") or {}, step.get("file") or route.get("file"))
            elif "redirect" in step:
                self.redirect(step)
            elif "raw" in step:
                self.wfile.write(step["raw"].encode("latin-1"))
                self.wfile.flush()
                self.close_connection = True
            else:
                self.answer_status(step.get("status", 500), step.get("body", "scripted answer"),
                                   step.get("headers", {}), step.get("body_stall"))
        except (OSError, ssl.SSLError):
            self.close_connection = True
        finally:
            self.answer_begins()

    do_HEAD = do_GET

    def answer_begins(self):
        if getattr(self, "counted", False):
            self.counted = False
            with self.server.log_lock:
                self.server.in_flight -= 1

    def send_response(self, code, message=None):
        self.answer_begins()
        super().send_response(code, message)

    def wait_at_gate(self, needed):
        routes = self.server.routes
        with routes.gate:
            generation = routes.generation
            routes.gate_arrived += 1
            routes.gate.notify_all()
            routes.gate.wait_for(
                lambda: routes.gate_arrived >= needed or routes.generation != generation,
                timeout=60)

    def answer_status(self, status, body, headers, body_stall=None):
        data = body.encode("utf-8")
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body_stall is not None:
            self.wfile.flush()
            time.sleep(body_stall)
        self.wfile.write(data)

    def redirect(self, step):
        https = f"https://127.0.0.1:{self.server.server_address[1]}"
        http = f"http://127.0.0.1:{self.server.server_address[1]}"
        location = step["redirect"].replace("{https}", https).replace("{http}", http)
        body = step.get("body", "moved").encode("utf-8")
        self.send_response(step.get("status", 302))
        self.send_header("Location", location)
        for name, value in step.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "body_stall" in step:
            self.wfile.write(body[:1])
            self.wfile.flush()
            time.sleep(step["body_stall"])
            body = body[1:]
        self.wfile.write(body)

    def requested_start(self):
        value = self.headers.get("Range")
        if not value or not value.startswith("bytes=") or not value.endswith("-"):
            return None
        number = value[len("bytes="):-1]
        return int(number) if number.isdigit() else None

    def serve(self, options, file_path):
        with open(file_path, "rb") as f:
            content = f.read()
        length = len(content)
        start = None if options.get("ignore_range") else self.requested_start()
        headers = []
        if "status" in options:
            status = options["status"]
            begin = options.get("from", start or 0)
            if "content_range" in options:
                last = max(length - 1, 0)
                text = (options["content_range"].replace("{start}", str(begin))
                        .replace("{last}", str(last)).replace("{length}", str(length)))
                headers.append(("Content-Range", text))
        elif start is None:
            status, begin = 200, 0
        elif start >= length:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{length}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        else:
            status, begin = 206, start
            headers.append(("Content-Range", f"bytes {start}-{length - 1}/{length}"))
        # Slices of a view share the file's bytes: a large file is not copied once a piece.
        body = memoryview(content)[begin:]
        if options.get("extra"):
            body = memoryview(bytes(body) + b"\xa5" * options["extra"])
        if "short_by" in options:
            body = body[:max(len(body) - options["short_by"], 0)]
        declared = len(body)
        if "cut_after" in options:
            body = body[:options["cut_after"]]
        if "gate" in options:
            self.wait_at_gate(options["gate"])
        if "head_delay" in options:
            time.sleep(options["head_delay"])
        if "hold" in options:
            with open(options["hold"], "rb") as gate:
                gate.read()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(declared))
        self.end_headers()
        self.wfile.flush()
        piece = options.get("piece", PIECE)
        sent = 0
        stall_at = options.get("stall_after")
        while sent < len(body):
            end = min(sent + piece, len(body))
            if stall_at is not None and sent <= stall_at < end:
                end = stall_at
            if end > sent:
                self.wfile.write(body[sent:end])
                self.wfile.flush()
                sent = end
            if stall_at is not None and sent == stall_at:
                time.sleep(options.get("stall", 60))
                stall_at = None
            elif "piece_delay" in options and sent < len(body):
                time.sleep(options["piece_delay"])
        if "cut_after" in options:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", 0), context, Routes(args.routes), args.log)
    print(f"PORT {server.server_address[1]}", flush=True)
    # The reader of the port line goes away; later output must not end the server.
    sys.stdout = open("/dev/null", "w")
    server.serve_forever()


if __name__ == "__main__":
    main()
