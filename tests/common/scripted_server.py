#!/usr/bin/env python3
"""A one-connection HTTP peer for tests: answers exact bytes, in chosen pieces.

usage: scripted_server.py PORT RESPONSE_FILE REQUEST_OUT [options]
  --pieces N,N,...   send the response in pieces of these sizes (the rest in one piece)
  --pause SECONDS    pause between pieces
  --after MODE       what to do after the response: close (default), keep (hold the
                     connection open until the peer closes), reset (abortive close),
                     eof (with --tls: close the socket without ending the TLS session)
  --stall-at N       send the first N bytes, then hold the connection open
  --gate-at N --gate FILE
                     send the first N bytes, wait until FILE exists, then send the rest
  --connections K    serve K connections one after another (default 1, or one per
                     answer); a peer that leaves in the middle of the answer ends its
                     connection only
  --then FILE[;cut=N][;after=MODE]
                     the answer of the next connection (repeatable, in order; the last
                     one answers every later connection): the bytes of FILE, only its
                     first N with cut, then as --after says (keep holds the connection)
  --address A        listen on this loopback address (default 127.0.0.1)
  --tls CERT KEY     speak TLS with this certificate chain and key (a TLS close sends
                     close_notify first)
  --tls-max VERSION  the newest TLS version offered (TLSv1, TLSv1_1, TLSv1_2), older
                     ones allowed too
  --tls-ciphers LIST the cipher list for TLS 1.2 and older
Writes "ready" to stdout once listening. The request is read until its blank line.
"""
import argparse
import os
import socket
import ssl
import struct
import sys
import time


def serve_then(conn, answer):
    data = answer["data"]
    if answer["cut"] is not None:
        data = data[: answer["cut"]]
    conn.sendall(data)
    finish(conn, answer["after"])


def read_request(conn, args):
    req = b""
    conn.settimeout(10)
    try:
        while b"\r\n\r\n" not in req:
            chunk = conn.recv(65536)
            if not chunk:
                break
            req += chunk
    except socket.timeout:
        pass
    with open(args.request_out, "ab") as f:
        f.write(req)


def serve_one(conn, data, args):
    if args.stall_at is not None:
        conn.sendall(data[: args.stall_at])
        wait_for_close(conn)
        return
    pos = 0
    if args.gate_at is not None:
        conn.sendall(data[: args.gate_at])
        pos = args.gate_at
        while not os.path.exists(args.gate):
            time.sleep(0.02)
    sizes = [int(s) for s in args.pieces.split(",") if s] if args.pieces else []
    for n in sizes:
        if pos >= len(data):
            break
        conn.sendall(data[pos : pos + n])
        pos += n
        if args.pause:
            time.sleep(args.pause)
    if pos < len(data):
        conn.sendall(data[pos:])
    finish(conn, args.after)


def finish(conn, after):
    if after == "keep":
        wait_for_close(conn)
    elif after == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif after == "eof":
        # Drops the TLS layer and ends the socket: no close_notify.
        conn.shutdown(socket.SHUT_RDWR)
    elif isinstance(conn, ssl.SSLSocket):
        try:
            conn.settimeout(5)
            conn.unwrap()
        except (OSError, ValueError):
            pass


def wait_for_close(conn):
    conn.settimeout(120)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("response_file")
    p.add_argument("request_out")
    p.add_argument("--pieces", default="")
    p.add_argument("--pause", type=float, default=0)
    p.add_argument("--after", default="close", choices=["close", "keep", "reset", "eof"])
    p.add_argument("--stall-at", type=int, default=None)
    p.add_argument("--gate-at", type=int, default=None)
    p.add_argument("--gate", default="")
    p.add_argument("--connections", type=int, default=1)
    p.add_argument("--then", action="append", default=[])
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--tls-max", default=None)
    p.add_argument("--tls-ciphers", default=None)
    args = p.parse_args()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
        if args.tls_max:
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = getattr(ssl.TLSVersion, args.tls_max)
        if args.tls_ciphers:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ciphers(args.tls_ciphers)
    with open(args.response_file, "rb") as f:
        data = f.read()
    answers = []
    for later in args.then:
        parts = later.split(";")
        answer = {"cut": None, "after": "close"}
        with open(parts[0], "rb") as f:
            answer["data"] = f.read()
        for part in parts[1:]:
            key, value = part.split("=", 1)
            answer[key] = int(value) if key == "cut" else value
        answers.append(answer)
    if args.connections == 1 and answers:
        args.connections = 1 + len(answers)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args.address, args.port))
    srv.listen(4)
    print("ready", flush=True)
    for n in range(args.connections):
        conn, _ = srv.accept()
        if context:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        with conn:
            try:
                read_request(conn, args)
                if n == 0 or not answers:
                    serve_one(conn, data, args)
                else:
                    serve_then(conn, answers[min(n, len(answers)) - 1])
            except (BrokenPipeError, ConnectionResetError):
                pass  # the peer left in the middle (a cancel): on to the next connection
    srv.close()


if __name__ == "__main__":
    sys.exit(main())
