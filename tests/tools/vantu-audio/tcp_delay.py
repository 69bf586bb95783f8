#!/usr/bin/python3
"""A TCP relay on the loopback address that delays what the server sends.

Listens on a free port of 127.0.0.1 (printed as "port PORT"), and relays
each connection to 127.0.0.1:--to; what the server sends reaches the client
--delay-ms later (what the client sends goes at once). Ends after
--lifetime seconds.
"""
import argparse
import socket
import sys
import threading
import time


def relay(client, server_port, delay):
    server = socket.create_connection(("127.0.0.1", server_port))
    chunks = []
    ready = threading.Condition()

    def upstream():
        while True:
            data = client.recv(65536)
            if not data:
                server.shutdown(socket.SHUT_WR)
                return
            server.sendall(data)

    def downstream_reader():
        while True:
            data = server.recv(65536)
            with ready:
                chunks.append((time.monotonic() + delay, data))
                ready.notify()
            if not data:
                return

    def downstream_writer():
        while True:
            with ready:
                while not chunks:
                    ready.wait()
                due, data = chunks.pop(0)
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            if not data:
                client.shutdown(socket.SHUT_WR)
                return
            client.sendall(data)

    for target in (upstream, downstream_reader, downstream_writer):
        threading.Thread(target=target, daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--to", type=int, required=True)
    p.add_argument("--delay-ms", type=float, required=True)
    p.add_argument("--lifetime", type=float, default=60)
    args = p.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(0.5)
    print(f"port {listener.getsockname()[1]}", flush=True)
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        relay(client, args.to, args.delay_ms / 1000)
    return 0


if __name__ == "__main__":
    sys.exit(main())
