#!/usr/bin/env python3
"""Loopback update server for the updater's tests.

Serves what the test puts into --dir: routes.json maps a path to how it is answered
({"status": 204, "body": "...", "file": "name", "stall": true, "truncate": 10,
"redirect": "url"}); other paths serve files/<path>. Hostile answers never end by themselves:
"endless" sends its text again and again (with "length", announcing that many bytes), and
"drip" sends its text one byte every few hundredths of a second. Every request is appended to
requests.jsonl. Prints "PORT <n>" once listening and exits when its standard input closes,
so it never outlives the test that started it.
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    root = args.dir
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            with log_lock, open(os.path.join(root, "requests.jsonl"), "a") as log:
                log.write(json.dumps({"path": path, "accept": self.headers.get("Accept"),
                                      "user_agent": self.headers.get("User-Agent")}) + "\n")
            try:
                with open(os.path.join(root, "routes.json")) as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = {}
            route = routes.get(path, {"file": path.lstrip("/")})

            if route.get("stall"):
                time.sleep(3600)
                return
            status = route.get("status", 200)
            if "endless" in route or "drip" in route:
                self.send_hostile(route)
                return
            if "redirect" in route:
                self.send_response(status if status != 200 else 302)
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "body" in route:
                body = route["body"].encode()
            elif "file" in route:
                name = os.path.normpath(route["file"])
                full = os.path.join(root, "files", name)
                if name.startswith("..") or not os.path.isfile(full):
                    self.send_error(404)
                    return
                with open(full, "rb") as f:
                    body = f.read()
            else:
                body = b""
            self.send_response(status)
            self.send_header("Content-Type", route.get("content_type", "application/octet-stream"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body[: route.get("truncate", len(body))])

        def send_hostile(self, route):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if "length" in route:
                self.send_header("Content-Length", str(route["length"]))
            self.end_headers()
            try:
                if "endless" in route:
                    piece = (route["endless"] * (65536 // max(1, len(route["endless"])) + 1)).encode()
                    while True:
                        self.wfile.write(piece)
                else:
                    text = route["drip"].encode()
                    i = 0
                    while True:
                        self.wfile.write(text[i % len(text):i % len(text) + 1])
                        self.wfile.flush()
                        i += 1
                        time.sleep(0.05)
            except OSError:
                pass  # the client gave up, as it should

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # clients that refuse our certificate are expected

    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    def exit_with_parent():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=exit_with_parent, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
