#!/usr/bin/env python3
"""A scripted WHIP answerer on 127.0.0.1 for the Windows program's HTTP client under Wine.

Serves plain HTTP and two HTTPS listeners (a certificate for 127.0.0.1, one for another name)
and answers by the room in "/obs/<room>/whip". The answers to "echo" rooms carry, as JSON,
what the server received, so the client's test can check its own request. Writes the ports
as JSON to the file named by --ports once it listens.
"""
import argparse
import re
import json
import socket
import socketserver
import ssl
import threading
import time

CAP = 1 << 20


def sdp_answer(offer):
    """A receive-only answer to a WHIP offer: each section's first H.264 or Opus format, one
    bundle, ICE and DTLS credentials of its own, a host candidate on loopback."""
    sections = re.split(r"\r\n(?=m=)", offer.strip())[1:]
    mids = []
    body = ""
    for section in sections:
        lines = section.split("\r\n")
        kind = lines[0].split(" ")[0][2:]
        mid = next(l[6:] for l in lines if l.startswith("a=mid:"))
        codec = "H264/90000" if kind == "video" else "opus/48000/2"
        pt = next(l.split(" ")[0][9:] for l in lines
                  if l.startswith("a=rtpmap:") and l.split(" ", 1)[1] == codec)
        fmtp = [l for l in lines if l.startswith(f"a=fmtp:{pt} ")]
        mids.append(mid)
        body += (f"m={kind} 9 UDP/TLS/RTP/SAVPF {pt}\r\nc=IN IP4 127.0.0.1\r\na=mid:{mid}\r\n"
                 "a=recvonly\r\na=rtcp-mux\r\na=ice-ufrag:wsan\r\n"
                 "a=ice-pwd:scriptedanswererpassword\r\n"
                 "a=fingerprint:sha-256 " + ":".join(["AB"] * 32) + "\r\n"
                 "a=setup:passive\r\n"
                 f"a=rtpmap:{pt} {codec}\r\n" + "".join(f + "\r\n" for f in fmtp) +
                 "a=candidate:1 1 UDP 2130706431 127.0.0.1 9 typ host\r\n")
    return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
            f"a=group:BUNDLE {' '.join(mids)}\r\n" + body)


def read_request(stream):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = stream.recv(4096)
        if not chunk:
            return None
        head += chunk
    head, rest = head.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    method, target, version = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name, value.strip()))
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            length = int(value)
    body = rest
    while len(body) < length:
        chunk = stream.recv(65536)
        if not chunk:
            break
        body += chunk
    return {"method": method, "target": target, "version": version, "headers": headers,
            "head": head.decode("latin-1") + "\r\n", "body": body.decode("utf-8", "replace")}


def reply(stream, status, body=b"", headers=(), length=True):
    reason = {200: "OK", 201: "Created", 204: "No Content", 307: "Temporary Redirect",
              308: "Permanent Redirect", 404: "Not Found", 405: "Method Not Allowed",
              418: "I'm a teapot", 500: "Internal Server Error"}.get(status, "Status")
    out = f"HTTP/1.1 {status} {reason}\r\n"
    for name, value in headers:
        out += f"{name}: {value}\r\n"
    if length:
        out += f"Content-Length: {len(body)}\r\n"
    out += "Connection: close\r\n\r\n"
    stream.sendall(out.encode("latin-1") + body)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        stream = self.request
        try:
            request = read_request(stream)
        except (OSError, ValueError, ssl.SSLError):
            return
        if request is None:
            return
        origin = self.server.origin
        if self.server.log is not None:
            with open(self.server.log, "a") as log:
                log.write(json.dumps(request) + "\n")
        parts = request["target"].split("/")
        room = parts[2] if len(parts) > 3 and parts[1] == "obs" else ""
        method = request["method"]
        if request["target"].startswith("/resource/"):
            if method != "DELETE" or request["body"]:
                return reply(stream, 405)
            name = request["target"][len("/resource/"):]
            return reply(stream, 418 if name == "teapot" else 204)
        if method != "POST":
            return reply(stream, 405)
        if room.startswith("echo"):
            seen = json.dumps(request).encode()
            return reply(stream, 201, seen, [("Content-Type", "application/sdp"),
                                             ("Location", f"/resource/{room}")])
        if room == "session":
            try:
                answer = sdp_answer(request["body"]).encode()
            except (StopIteration, IndexError):
                return reply(stream, 400, b"not an offer")
            return reply(stream, 201, answer, [("Content-Type", "application/sdp"),
                                               ("Location", "/resource/session")])
        if room == "noloc":
            return reply(stream, 201, b"v=0\r\n")
        if room == "notfound":
            return reply(stream, 404, b"  \r\n no such room \n")
        if room == "error500":
            return reply(stream, 500, b"boom")
        if room == "r307":
            return reply(stream, 307, b"", [("Location", "/obs/echo307/whip")])
        if room == "r308":
            return reply(stream, 308, b"", [("Location", f"{origin}/obs/echo308/whip")])
        if room == "downgrade":
            plain = self.server.peers["http"]
            return reply(stream, 307, b"", [("Location", f"{plain}/obs/echo/whip")])
        if room == "loop":
            return reply(stream, 307, b"", [("Location", "/obs/loop/whip")])
        if room == "atcap":
            return reply(stream, 201, b"a" * CAP)
        if room == "overcap":
            return reply(stream, 201, b"a" * (CAP + 1))
        if room == "overcapunsized":
            # No length: the body runs until the connection closes.
            return reply(stream, 201, b"a" * (CAP + 4096), length=False)
        if room == "silent":
            time.sleep(4)
            return None
        return reply(stream, 404, b"unknown room")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context, scheme):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.origin = f"{scheme}://127.0.0.1:{self.server_address[1]}"
        self.log = None

    def get_request(self):
        sock, address = super().get_request()
        if self.context is not None:
            sock.settimeout(5)
            try:
                sock = self.context.wrap_socket(sock, server_side=True)
            except (OSError, ssl.SSLError):
                sock.close()
                raise OSError("handshake failed")
        return sock, address

    def handle_error(self, request, client_address):
        pass


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ports", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--other-cert", required=True)
    parser.add_argument("--other-key", required=True)
    parser.add_argument("--log", help="each request as one JSON line")
    args = parser.parse_args()
    servers = {
        "http": Server(None, "http"),
        "https": Server(tls_context(args.cert, args.key), "https"),
        "https_other_name": Server(tls_context(args.other_cert, args.other_key), "https"),
    }
    for server in servers.values():
        server.peers = {k: s.origin for k, s in servers.items()}
        server.log = args.log
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(args.ports + ".tmp", "w") as f:
        json.dump({k: s.origin for k, s in servers.items()}, f)
    import os
    os.replace(args.ports + ".tmp", args.ports)
    threading.Event().wait()


if __name__ == "__main__":
    main()
