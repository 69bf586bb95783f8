#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Run through fuzz/make-corpus.sh. Real inputs: audio encoded by FFmpeg
(mu-law, A-law, G.726, G.722, AAC ADTS and raw, MP2, MP3, L16, Opus), laid
out as records the way a host lays them out and stamps them; RTP datagrams
captured from FFmpeg's RTP sender on loopback; and a few controller
sequences written by hand. Only files named seed-* are replaced: inputs that
the fuzzers added, and kept crash inputs, stay.
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

HEADER_SIZE = 109
FFMPEG = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"]

# Codec ids and framings of the AudioEncDesc layout (docs/codecs.md).
PCMU, PCMA, G726, G722, AAC, MP2, MP3, L16, OPUS = range(1, 10)


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def audio_format(codec, rate=0, channels=0, bits=0, framing=0):
    """The 16 bytes of an AudioEncDesc: codec, rate, channels, bits per code
    word, framing, flags 0, version 1, 5 reserved bytes."""
    return struct.pack("<HIBBBBB5x", codec, rate, channels, bits, framing, 0, 1)


def guid(data1, data2=0x5EED, data3=0x0001, data4=b"\x80\x00\x00\x00\x00\x00\x00\x01"):
    return struct.pack("<IHH", data1, data2, data3) + data4


def record(payload, desc=b"", source=guid(1), index=0, timestamp=0, media_type=2,
           encoded=1, magic=0x6D, flags=0, frame_kind=0, control=0, ext=b"", stamp=True):
    """A record: the 109-byte header, the payload, the extension area.
    `control` goes into byte 5, which the library never reads and the record
    harness reads as its steering bits. With `stamp`, a watermark entry is
    appended as the library's StampWatermark would (a new area when `ext` is
    empty)."""
    head = bytearray(HEADER_SIZE)
    head[0:5] = bytes([magic, media_type, flags, frame_kind, encoded])
    head[5] = control
    head[8:8 + len(desc)] = desc
    head[57:73] = source
    head[73] = index
    struct.pack_into("<qII", head, 74, timestamp, len(payload), 0)
    if stamp:
        crc = crc32c(bytes(head[0:5]))
        crc = crc32c(bytes(head[8:56]), crc)
        crc = crc32c(bytes(head[57:86]), crc)
        crc = crc32c(payload, crc)
        entry = struct.pack("<HIB3xI", 2, 14, 1, crc)
        if ext:
            count = struct.unpack_from("<H", ext)[0]
            ext = struct.pack("<H", count + 1) + ext[2:] + entry
        else:
            ext = struct.pack("<HI", 1, 0) + entry
    struct.pack_into("<I", head, 86, len(ext))
    return bytes(head) + payload + ext


# --- Encoding with FFmpeg --------------------------------------------------

def signal(rate, channels, seconds):
    """A tone pair with a little noise, as FFmpeg's lavfi input arguments."""
    left = "0.35*sin(2*PI*440*t)+0.2*sin(2*PI*1250*t)+0.03*(random(0)-0.5)"
    right = "0.3*sin(2*PI*660*t)+0.15*sin(2*PI*2100*t)+0.03*(random(1)-0.5)"
    expr = left if channels == 1 else "|".join([left, right] + [left] * (channels - 2))
    return ["-f", "lavfi", "-i", f"aevalsrc={expr}:s={rate}:d={seconds}"]


def encode(tmp, name, rate, channels, codec_args, muxer, seconds=0.4):
    path = os.path.join(tmp, name)
    subprocess.run(FFMPEG + signal(rate, channels, seconds) + codec_args + ["-f", muxer, path],
                   check=True)
    with open(path, "rb") as f:
        return f.read()


def chunks(data, size, count):
    return [data[i:i + size] for i in range(0, min(len(data), size * count), size)]


def adts_frames(data):
    frames, at = [], 0
    while at + 7 <= len(data):
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        frames.append(data[at:at + length])
        at += length
    return frames


def adts_strip(frame):
    return frame[7 if frame[1] & 1 else 9:]


MPEG_KBPS = {
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (2, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (2, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}


def mpeg_frames(data):
    """Splits MPEG audio layer II or III frames by their headers."""
    frames, at = [], 0
    while at + 4 <= len(data):
        h = data[at:at + 4]
        if h[0] != 0xFF or (h[1] & 0xE0) != 0xE0:
            break
        version = (h[1] >> 3) & 3  # 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        layer = 4 - ((h[1] >> 1) & 3)
        rate = [44100, 48000, 32000][(h[2] >> 2) & 3] >> {3: 0, 2: 1, 0: 2}[version]
        kbps = MPEG_KBPS[(1 if version == 3 else 2, layer)][h[2] >> 4]
        samples = 576 if layer == 3 and version != 3 else 1152
        length = samples // 8 * kbps * 1000 // rate + ((h[2] >> 1) & 1)
        frames.append(data[at:at + length])
        at += length
    return frames


def ogg_packets(data):
    """The packets of an Ogg stream, the two Opus header packets left out."""
    packets, current, at = [], b"", 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        table = data[at + 27:at + 27 + segments]
        body = at + 27 + segments
        for lace in table:
            current += data[body:body + lace]
            body += lace
            if lace < 255:
                packets.append(current)
                current = b""
        at = body
    return packets[2:]


# --- RTP capture -------------------------------------------------------------

def capture_rtp(rate, channels, codec_args, payload_type, seconds=0.5, limit=24):
    """Datagrams that FFmpeg's RTP muxer sends to a loopback socket, each
    with the milliseconds since the previous one arrived."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.2)
    port = sock.getsockname()[1]
    args = FFMPEG + ["-re"] + signal(rate, channels, seconds) + codec_args
    if payload_type is not None:
        args += ["-payload_type", str(payload_type)]
    sender = subprocess.Popen(args + ["-f", "rtp", f"rtp://127.0.0.1:{port}"],
                              stdout=subprocess.DEVNULL)
    datagrams, last = [], None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            if sender.poll() is not None:
                break
            continue
        now = time.monotonic()
        delta = 0 if last is None else min(255, int(round((now - last) * 1000)))
        last = now
        datagrams.append((delta, data))
    sender.wait()
    sock.close()
    if sender.returncode != 0 or not datagrams:
        sys.exit(f"make-corpus: FFmpeg's RTP sender failed for {codec_args}")
    return datagrams[:limit]


def rtp_input(datagrams):
    return b"".join(struct.pack("<HB", len(d), delta) + d for delta, d in datagrams)


def rtp_variant(datagram, csrc=0, extension=None, padding=0):
    """A captured packet rewritten with CSRCs, a header extension or padding."""
    first, rest = datagram[0], datagram[1:12]
    payload = datagram[12 + 4 * (first & 0x0F):]
    out = bytes([0x80 | (0x20 if padding else 0) | (0x10 if extension is not None else 0) | csrc])
    out += rest + b"".join(struct.pack(">I", 0x1000 + i) for i in range(csrc))
    if extension is not None:
        out += struct.pack(">HH", 0xBEDE, len(extension) // 4) + extension
    out += payload
    if padding:
        out += bytes(padding - 1) + bytes([padding])
    return out


# --- Controller sequences ------------------------------------------------------

SESSION = {1: 0, 2: 1, 3: 2, 0: 3}
FLAG = {0: 0, 1: 1, 7: 2, -1: 3}
OUTPUT = {"A": 0, "B": 1, "C": 2, "D": 3}
OPCODE = {"add": 0, "remove": 1, "removeall": 2, "start": 3, "partial": 4, "stop": 5,
          "stopall": 6, "getlist": 7, "push": 8}
PUSH_KIND = {"plain": 0, "stamped": 1, "damaged": 2, "video": 3, "null": 4}


def controller_ops(*ops):
    """Assembles operations in the controller target's input format."""
    out = bytearray()
    for op in ops:
        name, args = op[0], op[1:]
        session = SESSION[args[0]] if args else 0
        if name == "add":
            a = session | (4 if len(args) > 1 and args[1] == "null" else 0)
            out += bytes([OPCODE[name], a])
        elif name in ("start", "partial"):
            _, talk, to_server, outputs = args
            a = session | FLAG[talk] << 2 | FLAG[to_server] << 4
            l = len(outputs)
            for i, o in enumerate(outputs):
                l |= OUTPUT[o] << (2 + 2 * i)
            out += bytes([OPCODE[name], a, l])
        elif name == "push":
            out += bytes([OPCODE[name], session | PUSH_KIND[args[1]] << 2])
        else:
            out += bytes([OPCODE[name], session])
    return bytes(out)


CONTROLLER_SEEDS = {
    "conflict": controller_ops(
        ("add", 1), ("add", 2), ("start", 1, 1, 0, "A"), ("start", 2, 0, 1, "A"),
        ("stop", 1), ("start", 2, 0, 1, "A"), ("getlist", 2), ("stopall",)),
    "null-observer": controller_ops(
        ("add", 1, "null"), ("start", 1, 1, 1, "AB"), ("getlist", 1), ("add", 2),
        ("start", 2, 0, 0, "A"), ("stop", 2)),
    "partial-stops": controller_ops(
        ("add", 1), ("start", 1, 0, 0, "AB"), ("partial", 1, 0, 0, "A"), ("getlist", 1),
        ("partial", 1, 0, 0, "B"), ("start", 1, 7, 0, ""), ("partial", 1, 1, 0, "")),
    "removed-holder": controller_ops(
        ("add", 1), ("start", 1, 1, 0, "C"), ("remove", 1), ("add", 2),
        ("start", 2, 1, 0, "C"), ("stop", 1), ("start", 2, 1, 0, "C"), ("removeall",)),
    "duplicates": controller_ops(
        ("add", 3), ("start", 3, 0, -1, "AAD"), ("partial", 3, 0, 0, "A"), ("getlist", 3),
        ("partial", 3, 0, 1, "AD"), ("stop", 3)),
    "unordered": controller_ops(
        ("add", 1), ("start", 1, 0, 0, "DBA"), ("partial", 1, 0, 0, "AB"), ("getlist", 1),
        ("partial", 1, 0, 0, "BAD"), ("stop", 1)),
    "restart-refused": controller_ops(
        ("add", 1), ("add", 2), ("add", 3), ("start", 1, 1, 0, "A"), ("start", 2, 1, 0, "B"),
        ("start", 1, 1, 0, "B"), ("getlist", 1), ("start", 3, 0, 1, "A"), ("stopall",),
        ("getlist", 1), ("start", 2, 0, 0, "BC")),
    "pushes": controller_ops(
        ("add", 1), ("push", 1, "plain"), ("start", 1, 1, 0, "A"), ("push", 1, "plain"),
        ("push", 1, "stamped"), ("push", 1, "damaged"), ("push", 1, "video"),
        ("push", 1, "null"), ("push", 2, "plain"), ("stop", 1), ("push", 1, "stamped")),
    "session-zero": controller_ops(
        ("add", 0), ("start", 0, 1, 1, "A"), ("push", 0, "plain"), ("stop", 0), ("remove", 0),
        ("add", 1), ("add", 1, "null"), ("start", 1, 1, 0, "")),
}


def main():
    root = sys.argv[1]
    dirs = {t: os.path.join(root, t) for t in ("record", "decode", "rtp", "controller")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
        for name in os.listdir(d):
            if name.startswith("seed-"):
                os.remove(os.path.join(d, name))

    def write(target, name, data):
        with open(os.path.join(dirs[target], "seed-" + name), "wb") as f:
            f.write(data)

    with tempfile.TemporaryDirectory() as tmp:
        ulaw = encode(tmp, "ulaw", 8000, 1, ["-c:a", "pcm_mulaw"], "mulaw")
        alaw = encode(tmp, "alaw", 8000, 1, ["-c:a", "pcm_alaw"], "alaw")
        ulaw16 = encode(tmp, "ulaw16", 16000, 2, ["-c:a", "pcm_mulaw"], "mulaw")
        alaw1k = encode(tmp, "alaw1k", 1000, 1, ["-c:a", "pcm_alaw"], "alaw", seconds=2)
        g726 = {}
        for bits in (2, 3, 4, 5):
            for muxer in ("g726le", "g726"):
                g726[(bits, muxer)] = encode(tmp, f"g726-{bits}-{muxer}", 8000, 1,
                                             ["-c:a", muxer, "-b:a", f"{8 * bits}k"], muxer)
        g722 = encode(tmp, "g722", 16000, 1, ["-c:a", "g722"], "g722")
        aac48 = adts_frames(encode(tmp, "aac48", 48000, 1, ["-c:a", "aac", "-b:a", "64k"], "adts"))
        aac16 = adts_frames(encode(tmp, "aac16", 16000, 1, ["-c:a", "aac", "-b:a", "32k"], "adts"))
        aac48s = adts_frames(encode(tmp, "aac48s", 48000, 2, ["-c:a", "aac", "-b:a", "96k"],
                                    "adts"))
        aac8x8 = adts_frames(encode(tmp, "aac8x8", 8000, 8, ["-c:a", "aac", "-b:a", "96k"],
                                    "adts"))
        mp2 = mpeg_frames(encode(tmp, "mp2", 48000, 1, ["-c:a", "mp2", "-b:a", "128k"], "mp2"))
        mp2s = mpeg_frames(encode(tmp, "mp2s", 24000, 2, ["-c:a", "mp2", "-b:a", "64k"], "mp2"))
        mp3args = ["-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"]
        mp3 = mpeg_frames(encode(tmp, "mp3", 48000, 1, mp3args + ["-b:a", "64k"], "mp3"))
        mp3s = mpeg_frames(encode(tmp, "mp3s", 22050, 2, mp3args + ["-b:a", "48k"], "mp3"))
        l16 = encode(tmp, "l16", 8000, 1, ["-c:a", "pcm_s16be"], "s16be")
        l16s = encode(tmp, "l16s", 44100, 2, ["-c:a", "pcm_s16le"], "s16le")
        l16x8 = encode(tmp, "l16x8", 1000, 8, ["-c:a", "pcm_s16be"], "s16be")
        l16hi = encode(tmp, "l16hi", 192000, 1, ["-c:a", "pcm_s16le"], "s16le", seconds=0.05)
        opus = ogg_packets(encode(tmp, "opus", 48000, 1, ["-c:a", "libopus", "-b:a", "24k"], "ogg"))
        opus2 = ogg_packets(encode(tmp, "opus2", 48000, 2, ["-c:a", "libopus", "-b:a", "64k"],
                                   "ogg"))

    # decode: the format selector (the index in the target's table), then
    # payloads, each with its length and its repeat byte (2^r copies; 255:
    # one).
    def decode_input(selector, payloads, desc=b""):
        out = bytes([selector]) + desc
        for p in payloads:
            data, repeat = p if isinstance(p, tuple) else (p, 255)
            out += struct.pack("<HB", len(data), repeat) + data
        return out

    decode_seeds = {
        "mulaw": (0, chunks(ulaw, 160, 6)),
        "alaw": (1, chunks(alaw, 160, 6)),
        "mulaw-16k-stereo": (2, chunks(ulaw16, 640, 4)),
        "alaw-1k": (3, chunks(alaw1k, 400, 4)),
        # Up to and past the 512000-byte room of a decoded record: 32000 codes
        # at 1000 Hz, 256000 at 8000 Hz, 512000 bytes of L16 at 8000 Hz.
        "alaw-1k-room": (3, [(alaw1k[:125], 8), alaw1k[125:225]]),
        "alaw-1k-past-room": (3, [(alaw1k[:127], 8)]),
        "mulaw-room": (0, [(ulaw[:125], 11), (ulaw[:160], 0)]),
        "mulaw-past-room": (0, [(ulaw[:126], 11)]),
        "l16-room": (18, [(l16[:250], 11), (l16[:320], 0)]),
        "g726-16-room": (4, [(g726[(2, "g726le")][:125], 9), g726[(2, "g726le")][:40]]),
        "g726-16-lsb": (4, chunks(g726[(2, "g726le")], 40, 6)),
        "g726-24-msb": (5, chunks(g726[(3, "g726")], 60, 6)),
        "g726-32-lsb": (6, chunks(g726[(4, "g726le")], 80, 6)),
        "g726-40-msb": (7, chunks(g726[(5, "g726")], 100, 6)),
        "g722": (8, chunks(g722, 160, 6)),
        "g722-rtp-rate": (9, chunks(g722, 80, 6)),
        "aac-adts": (10, [aac48[0] + aac48[1]] + aac48[2:8]),
        "aac-raw-16k": (11, [adts_strip(f) for f in aac16[:8]]),
        "aac-raw-48k-stereo": (12, [adts_strip(f) for f in aac48s[:6]]),
        "aac-raw-8k-8ch": (13, [adts_strip(f) for f in aac8x8[:4]]),
        "mp2": (14, [mp2[0] + mp2[1]] + mp2[2:6]),
        "mp2-24k-stereo": (15, mp2s[:5]),
        "mp3": (16, [mp3[0] + mp3[1]] + mp3[2:6]),
        "mp3-22k-stereo": (17, mp3s[:5]),
        "l16": (18, chunks(l16, 320, 5)),
        "l16-44k-stereo": (19, chunks(l16s, 3528, 3)),
        "l16-1k-8ch": (20, chunks(l16x8, 320, 3)),
        "l16-192k": (21, chunks(l16hi, 7680, 2)),
        "opus": (22, opus[:8]),
        "opus-stereo": (23, opus2[:6]),
        "opus-8k": (24, opus[:4]),
    }
    for name, (selector, payloads) in decode_seeds.items():
        write("decode", name, decode_input(selector, payloads))
    # The choice after the table's 25 entries reads the descriptor from the
    # input: formats at the edges of what the plug-ins accept, and one they
    # refuse.
    write("decode", "desc-aac-raw-7350", decode_input(25, [adts_strip(f) for f in aac16[:3]],
                                                      audio_format(AAC, 7350, 1, 0, 1)))
    write("decode", "desc-l16-8ch-96k", decode_input(25, chunks(l16x8, 1600, 2),
                                                     audio_format(L16, 96000, 8, 0, 0)))
    write("decode", "desc-opus-12k", decode_input(25, opus[:3], audio_format(OPUS, 12000, 2)))
    write("decode", "desc-mp3-hint", decode_input(25, mp3[:3], audio_format(MP3, 48000, 2)))
    write("decode", "desc-refused", decode_input(25, chunks(ulaw, 160, 2),
                                                 audio_format(PCMU, 8000, 1)[:10] + b"\x02" +
                                                 bytes(5)))

    # record: runs of records as a host builds them from encoded frames.
    desc_ulaw = audio_format(PCMU, 8000, 1)
    src_a, src_b = guid(0x0A), guid(0x0B)
    write("record", "mulaw-stamped", b"".join(
        record(c, desc_ulaw, src_a, 0, 20 * i) for i, c in enumerate(chunks(ulaw, 160, 4))))
    write("record", "two-sources-interleaved", b"".join(
        record(c, audio_format(PCMA, 8000, 1), src_a if i % 2 else src_b, i % 3, 50 - 10 * i)
        for i, c in enumerate(chunks(alaw, 80, 6))))
    write("record", "opus-stamped-popped", b"".join(
        record(p, audio_format(OPUS, 48000, 1), src_a, 1, 20 * i, control=4)
        for i, p in enumerate(opus[:5])))
    write("record", "aac-harness-stamp", b"".join(
        record(f, audio_format(AAC, 48000, 1), src_b, 0, 21 * i, control=1, stamp=False)
        for i, f in enumerate(aac48[:3])))
    write("record", "mp2-damaged", record(mp2[0], audio_format(MP2), src_a, 0, 0, control=3,
                                          stamp=False) +
          record(mp2[1], audio_format(MP2), src_a, 0, 24, control=0))
    g726_32 = g726[(4, "g726le")]
    write("record", "g726-entries-before-watermark",
          record(g726_32[:80], audio_format(G726, 8000, 1, 4, 0), src_b, 2, -5,
                 ext=struct.pack("<HIHI4s", 1, 0, 1, 10, b"host")))
    write("record", "g722-raw-and-video",
          record(g722[:160], audio_format(G722, 16000, 1), src_a, 0, 7, stamp=False) +
          record(b"\x00\x00\x00\x01\x67", b"", src_b, 0, 7, media_type=1, encoded=1,
                 stamp=False) +
          record(l16[:320], struct.pack("<HIH", 1, 8000, 16), src_a, 5, 7, encoded=0))
    write("record", "no-magic-and-short-area",
          record(ulaw[:40], desc_ulaw, src_a, 0, 1, magic=0x4D, stamp=False) +
          record(ulaw[40:80], desc_ulaw, src_a, 0, 2, stamp=False, ext=b"\x01\x00\x00\x00\x00"))
    broken = record(ulaw[80:120], desc_ulaw, src_b, 0, 3, stamp=False,
                    ext=struct.pack("<HIHI", 2, 0, 1, 3))
    write("record", "broken-area", broken)
    write("record", "empty-payload", record(b"", desc_ulaw, src_b, 9, 0))

    # rtp: what FFmpeg's RTP sender puts on the wire, with the payload types
    # that the target maps.
    rtp_seeds = {
        "pcmu": capture_rtp(8000, 1, ["-c:a", "pcm_mulaw"], None),
        "pcma": capture_rtp(8000, 1, ["-c:a", "pcm_alaw"], None),
        "g722": capture_rtp(16000, 1, ["-c:a", "g722"], None),
        "opus": capture_rtp(48000, 1, ["-c:a", "libopus", "-b:a", "24k"], 96),
        "aac-16k": capture_rtp(16000, 1, ["-c:a", "aac", "-b:a", "32k"], 97),
        "g726-32": capture_rtp(8000, 1, ["-c:a", "g726le", "-b:a", "32k"], 98),
        "l16-8k": capture_rtp(8000, 1, ["-c:a", "pcm_s16be"], 99),
        "aac-48k-stereo": capture_rtp(48000, 2, ["-c:a", "aac", "-b:a", "96k"], 100, limit=12),
        "opus-stereo": capture_rtp(48000, 2, ["-c:a", "libopus", "-b:a", "48k"], 102),
        "l16-44k-stereo": capture_rtp(44100, 2, ["-c:a", "pcm_s16be"], 103, limit=8),
    }
    for name, datagrams in rtp_seeds.items():
        write("rtp", name, rtp_input(datagrams))
    pcmu = rtp_seeds["pcmu"]
    write("rtp", "pcmu-csrc-extension-padding", rtp_input(
        [(0, rtp_variant(pcmu[0][1], csrc=2)),
         (20, rtp_variant(pcmu[1][1], extension=b"\x10\xAA\x00\x00")),
         (20, rtp_variant(pcmu[2][1], padding=4)),
         (20, rtp_variant(pcmu[3][1], csrc=1, extension=b"", padding=1))]))
    rtcp_sr = struct.pack(">BBHIIIIII", 0x80, 200, 6, 0x1234, 0, 0, 0, 0, 0)
    write("rtp", "rtcp-and-sources", rtp_input(
        [(0, rtcp_sr), pcmu[0], rtp_seeds["opus"][0], rtp_seeds["g722"][0],
         rtp_seeds["aac-16k"][0], rtp_seeds["l16-8k"][0], pcmu[1]]))

    for name, data in CONTROLLER_SEEDS.items():
        write("controller", name, data)


if __name__ == "__main__":
    main()
