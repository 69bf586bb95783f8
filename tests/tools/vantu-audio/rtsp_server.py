#!/usr/bin/python3
"""An RTSP server for the tests of vantu-audio, on the loopback address only.

Serves one pipeline, "( SOURCE ! ENCODER ! PAYLOADER name=pay0 )", at
rtsp://127.0.0.1:PORT/audio and prints "port PORT" once it listens. When
the pipeline plays it prints "origin US": the wall-clock time, in
microseconds since 1970, of the pipeline's running time 0; and for each of
the first 400 packets that the payloader makes after a client's PLAY,
"rtp TIMESTAMP US": its RTP timestamp and the wall-clock time at which its
first sample was captured (its buffer's running time). Its RTCP sender
reports agree with those times. It ends after --lifetime seconds.

With --reference FILE it serves nothing: it runs SOURCE ! ENCODER ! DECODER
for --seconds and writes what the decoder makes, at 8000 Hz mono, as a WAV
file: the reference decode of the same signal.
"""
import argparse
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

NTP_TO_UNIX_US = 2208988800 * 1000000  # 1900 to 1970


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--encoder", required=True)
    p.add_argument("--payloader", default="")
    p.add_argument("--decoder", default="")
    p.add_argument("--send-delay-ms", type=int, default=0,
                   help="hold the encoded stream this long before it is sent")
    p.add_argument("--clock", choices=["monotonic", "realtime"], default="monotonic")
    p.add_argument("--user", default="", help="user:password for basic authentication")
    p.add_argument("--lifetime", type=float, default=60)
    p.add_argument("--reference", default="")
    p.add_argument("--seconds", type=float, default=4)
    return p.parse_args()


def write_reference(args):
    rate = 8000
    pipeline = Gst.parse_launch(
        f"{args.source} ! {args.encoder} ! {args.decoder} ! audioconvert ! audioresample ! "
        f"audio/x-raw,format=S16LE,rate={rate},channels=1 ! wavenc ! "
        f"filesink location={args.reference}")
    # A live source is not needed for the reference: the same samples, as
    # fast as they can be made, for the asked length.
    src = pipeline.get_by_name("src")
    if src is not None:
        src.set_property("is-live", False)
        src.set_property("num-buffers", int(args.seconds * 50))
    pipeline.set_state(Gst.State.PLAYING)
    bus = pipeline.get_bus()
    msg = bus.timed_pop_filtered(120 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if msg is None or msg.type == Gst.MessageType.ERROR:
        print("reference failed:", msg.parse_error() if msg else "timeout", file=sys.stderr)
        return 1
    return 0


def serve(args):
    delay = ""
    if args.send_delay_ms > 0:
        ns = args.send_delay_ms * 1000000
        delay = (f"queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 "
                 f"min-threshold-time={ns} ! ")
    launch = f"( {args.source} ! {args.encoder} ! {delay}{args.payloader} name=pay0 )"
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)
    clock = Gst.SystemClock.obtain() if args.clock == "monotonic" else None
    if args.clock == "realtime":
        clock = Gst.SystemClock(clock_type=Gst.ClockType.REALTIME)
    factory.set_clock(clock)

    def on_configure(_factory, media):
        def on_state(m, state):
            if state != Gst.State.PLAYING:
                return
            pipeline = m.get_element().get_parent()
            now_clock = pipeline.get_clock().get_time()
            running = now_clock - pipeline.get_base_time()
            origin_us = (time.time_ns() - running) // 1000
            print(f"origin {origin_us}", flush=True)

        media.connect("new-state", on_state)

        # When the audio of each packet was captured: its RTP timestamp and
        # the wall-clock time of its running time (its buffer's time).
        pay = media.get_element().get_by_name("pay0")
        sent = [0]

        # The first packet made after PLAY: RTP timestamp, capture time (us),
        # RTP clock rate.
        first_sent = []

        def on_packet(pad, info):
            if not played[0] or sent[0] >= 400:
                return Gst.PadProbeReturn.OK
            sent[0] += 1
            # Some payloaders push lists of packets: the first tells the time.
            buffer_list = info.get_buffer_list()
            buffer = buffer_list.get(0) if buffer_list is not None else info.get_buffer()
            ok, mapped = buffer.map(Gst.MapFlags.READ)
            if ok:
                timestamp = int.from_bytes(bytes(mapped.data[4:8]), "big")
                buffer.unmap(mapped)
                pipeline = media.get_element().get_parent()
                running_now = pipeline.get_clock().get_time() - pipeline.get_base_time()
                origin_ns = time.time_ns() - running_now
                captured_us = (origin_ns + buffer.pts) // 1000
                if not first_sent:
                    _, rate = pad.get_current_caps().get_structure(0).get_int("clock-rate")
                    first_sent.extend([timestamp, captured_us, rate])
                print(f"rtp {timestamp} {captured_us}", flush=True)
            return Gst.PadProbeReturn.OK

        pay.get_static_pad("src").add_probe(
            Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, on_packet)

        # Before PLAY the pipeline runs only to preroll; PLAY starts it again
        # from the same RTP timestamp at a later time, and the reports made
        # until the session has seen a packet of the new run still tie the
        # RTP clock to the preroll's time. A camera's reports agree with its
        # packets: a report that is more than 2 ms away from the packets'
        # capture times is not sent.
        def on_rtcp(_pad, info):
            if not first_sent:
                return Gst.PadProbeReturn.DROP
            buffer = info.get_buffer()
            ok, mapped = buffer.map(Gst.MapFlags.READ)
            if not ok:
                return Gst.PadProbeReturn.DROP
            data = bytes(mapped.data)
            buffer.unmap(mapped)
            if len(data) < 20 or data[1] != 200:  # no sender report first
                return Gst.PadProbeReturn.OK
            ntp = int.from_bytes(data[8:16], "big")
            report_us = ((ntp >> 32) * 1000000 + ((ntp & 0xFFFFFFFF) * 1000000 >> 32)
                         - NTP_TO_UNIX_US)
            ticks = (int.from_bytes(data[16:20], "big") - first_sent[0] + 2**31) % 2**32 - 2**31
            expected_us = first_sent[1] + ticks * 1000000 // first_sent[2]
            if abs(report_us - expected_us) > 2000:
                return Gst.PadProbeReturn.DROP
            return Gst.PadProbeReturn.OK

        def on_rtpbin_pad(_rtpbin, pad):
            if pad.get_name().startswith("send_rtcp_src"):
                pad.add_probe(Gst.PadProbeType.BUFFER, on_rtcp)

        # Sender reports tie the RTP time to the time of capture (the
        # buffers' running time), not to the time of sending; and the first
        # comes within a second or so (RTCP's 5 s minimum interval is shortened
        # to 1 s), so that a short test sees it.
        def on_element(_bin, element):
            factory_of = element.get_factory()
            name = factory_of.get_name() if factory_of else ""
            if name == "rtpbin":
                element.set_property("rtcp-sync-send-time", False)
                element.connect("pad-added", on_rtpbin_pad)
            if name == "rtpsession":
                element.set_property("rtcp-min-interval", Gst.SECOND)

        media.get_element().get_parent().connect("deep-element-added", lambda b, s, e: on_element(b, e))

    factory.connect("media-configure", on_configure)
    # Set once a client's PLAY is handled: what the pipeline makes from then
    # on is what is sent.
    played = [False]

    def on_client(_server, client):
        client.connect("play-request", lambda _client, _context: played.__setitem__(0, True))

    server.connect("client-connected", on_client)
    if args.user:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        user, password = args.user.split(":", 1)
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("user", "media.factory.access", True)
        permissions.add_permission_for_role("user", "media.factory.construct", True)
        factory.set_permissions(permissions)
    server.get_mount_points().add_factory("/audio", factory)
    if server.attach(None) == 0:
        print("cannot attach the server", file=sys.stderr)
        return 1
    print(f"port {server.get_bound_port()}", flush=True)

    loop = GLib.MainLoop()
    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)
    loop.run()
    return 0


def main():
    Gst.init(None)
    args = parse_args()
    return write_reference(args) if args.reference else serve(args)


if __name__ == "__main__":
    sys.exit(main())
