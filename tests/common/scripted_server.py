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
  --connections K    serve K connections one after another (default 1); a peer that
                     leaves in the middle of the answer ends its connection only
  --tls CERT KEY     speak TLS with this certificate chain and key (a TLS close sends
                     close_notify first)
Writes "ready" to stdout once listening. The request is read until its blank line.
"""
import argparse
import os
import socket
import ssl
import struct
import sys
import time


def serve_one(conn, data, args):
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
    if args.after == "keep":
        wait_for_close(conn)
    elif args.after == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif args.after == "eof":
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
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = p.parse_args()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
    with open(args.response_file, "rb") as f:
        data = f.read()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(4)
    print("ready", flush=True)
    for _ in range(args.connections):
        conn, _ = srv.accept()
        if context:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        with conn:
            try:
                serve_one(conn, data, args)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the peer left in the middle (a cancel): on to the next connection
    srv.close()


if __name__ == "__main__":
    sys.exit(main())
