#!/usr/bin/python3
"""A UDP relay on the loopback address that does to RTP what a network does.

Takes RTP on --listen (and RTCP on the port above it) and passes it on to
--to (RTCP to the port above), doing to each RTP packet from the
--first-packet-th on, up to --last-packet (exclusive), with the
probabilities given and the fixed --seed, one of:
  drop       not passed on;
  duplicate  passed on twice;
  swap       passed on after the packet that follows it (which is then left
             alone);
  late       passed on --late-ms later;
  damage     its Opus payload made one that a decoder must refuse (frame
             count code 3 with no frames).
RTCP is passed on as it is. After --lifetime seconds, or on SIGTERM, it
writes what it did as JSON to --report and ends.
"""
import argparse
import json
import random
import select
import signal
import socket
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--listen", type=int, required=True)
    p.add_argument("--to", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--drop", type=float, default=0)
    p.add_argument("--duplicate", type=float, default=0)
    p.add_argument("--swap", type=float, default=0)
    p.add_argument("--late", type=float, default=0)
    p.add_argument("--late-ms", type=float, default=300)
    p.add_argument("--damage", type=float, default=0)
    p.add_argument("--first-packet", type=int, default=5)
    p.add_argument("--last-packet", type=int, default=1 << 30)
    p.add_argument("--lifetime", type=float, default=30)
    p.add_argument("--report", required=True)
    args = p.parse_args()

    rng = random.Random(args.seed)
    rtp_in = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp_in.bind(("127.0.0.1", args.listen))
    rtcp_in = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp_in.bind(("127.0.0.1", args.listen + 1))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp_to = ("127.0.0.1", args.to)
    rtcp_to = ("127.0.0.1", args.to + 1)

    did = {"packets": 0, "sent": 0, "dropped": 0, "duplicated": 0, "swapped": 0, "late": 0,
           "damaged": 0, "rtcp": 0}
    held_swap = None
    delayed = []  # (due, packet)
    index = 0
    stop = [False]
    signal.signal(signal.SIGTERM, lambda *_: stop.__setitem__(0, True))
    end = time.monotonic() + args.lifetime
    print("ready", flush=True)

    def send(packet):
        out.sendto(packet, rtp_to)
        did["sent"] += 1

    while not stop[0] and time.monotonic() < end:
        timeout = 0.05
        if delayed:
            timeout = max(0.0, min(timeout, delayed[0][0] - time.monotonic()))
        ready, _, _ = select.select([rtp_in, rtcp_in], [], [], timeout)
        now = time.monotonic()
        while delayed and delayed[0][0] <= now:
            send(delayed.pop(0)[1])
        for s in ready:
            packet = s.recv(65536)
            if s is rtcp_in:
                out.sendto(packet, rtcp_to)
                did["rtcp"] += 1
                continue
            did["packets"] += 1
            i = index
            index += 1
            if held_swap is not None:
                # The packet after a swapped one goes first, as it is.
                send(packet)
                send(held_swap)
                held_swap = None
                continue
            action = None
            if args.first_packet <= i < args.last_packet:
                r = rng.random()
                for name, rate in (("drop", args.drop), ("duplicate", args.duplicate),
                                   ("swap", args.swap), ("late", args.late),
                                   ("damage", args.damage)):
                    if r < rate:
                        action = name
                        break
                    r -= rate
            if action == "drop":
                did["dropped"] += 1
            elif action == "duplicate":
                did["duplicated"] += 1
                send(packet)
                send(packet)
            elif action == "swap":
                did["swapped"] += 1
                held_swap = packet
            elif action == "late":
                did["late"] += 1
                delayed.append((now + args.late_ms / 1000, packet))
            elif action == "damage":
                did["damaged"] += 1
                header = 12 + 4 * (packet[0] & 0x0F)
                damaged = bytearray(packet)
                damaged[header] = (damaged[header] & 0xFC) | 0x03
                damaged[header + 1] = 0x00
                send(bytes(damaged))
            else:
                send(packet)
    for _, packet in delayed:
        send(packet)
    if held_swap is not None:
        send(held_swap)
    with open(args.report, "w") as f:
        json.dump(did, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
