#!/usr/bin/env python3
"""A host in Python through ctypes, as a second language uses the C
interface (Vantu/vantu.h): a controller with a session whose callback is a
Python function, records pushed from several Python threads, the delivery
order checked; then a decode through a stream manager whose allocator pair is
Python's own memory.

    ctypes_host.py PATH_OF_THE_SHARED_LIBRARY

Exits 0 when every check passed."""

import ctypes
import sys
import threading

RESULT_OK = 0
RESULT_INVALID_PARAM = 104
RESULT_FAILED = 105
RESULT_NOT_STARTED = 124
RESULT_STREAM_DAMAGED = 1709
STREAM_MAGIC = 0x6D
MEDIA_TYPE_AUDIO = 2
STREAM_HEADER_SIZE = 109
WATERMARK_EXT_SIZE = 20
AUDIO_CODEC_PCMU = 1
WAIT_SECONDS = 20

u8, u16, u32 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32


# The wire structures, byte-packed like the C ones.
class Guid(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("Data1", u32), ("Data2", u16), ("Data3", u16), ("Data4", u8 * 8)]


class StreamId(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("guid", Guid), ("index", u8)]


class AudioRawDesc(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("channels", u16), ("sampleRate", u32), ("bitsPerSample", u16)]


class StreamDesc(ctypes.Union):
    _pack_ = 1
    _fields_ = [("bytes", u8 * 48), ("audioRaw", AudioRawDesc)]


class Stream(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("magic", u8), ("mediaType", u8), ("flags", u8), ("frameKind", u8),
                ("encoded", u8), ("reserved1", u8 * 3), ("desc", StreamDesc),
                ("reserved2", u8), ("streamId", StreamId), ("timestamp", ctypes.c_int64),
                ("dataSize", u32), ("extSize", u32), ("reserved3", u8 * 19)]


RecordPointer = ctypes.POINTER(Stream)
SessionCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64, RecordPointer)
MallocFunction = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64)
FreeFunction = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


def load(path):
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    prototypes = {
        "vantu_record_alloc": (RecordPointer, [ctypes.c_uint64]),
        "vantu_record_free": (None, [RecordPointer]),
        "vantu_record_payload": (ctypes.POINTER(u8), [RecordPointer]),
        "vantu_record_stamp_watermark": (ctypes.c_int, [RecordPointer, ctypes.c_uint64]),
        "vantu_record_set_audio_format": (None, [RecordPointer, u16, u32, u8, u8, u8]),
        "vantu_stream_id_compare": (ctypes.c_int, [ctypes.POINTER(StreamId)] * 2),
        "vantu_controller_new": (ctypes.c_int, [ctypes.POINTER(handle)]),
        "vantu_controller_delete": (None, [handle]),
        "vantu_controller_add_client": (ctypes.c_int,
                                        [handle, ctypes.c_uint64, SessionCallback, handle]),
        "vantu_controller_remove_client": (None, [handle, ctypes.c_uint64]),
        "vantu_controller_start": (ctypes.c_int, [handle, ctypes.c_uint64, ctypes.c_int,
                                                  ctypes.c_int, ctypes.POINTER(Guid),
                                                  ctypes.c_size_t]),
        "vantu_controller_stop": (None, [handle, ctypes.c_uint64]),
        "vantu_controller_is_started": (ctypes.c_int, [handle, ctypes.c_uint64]),
        "vantu_controller_drain": (ctypes.c_int, [handle, ctypes.c_uint64, ctypes.c_uint32]),
        "vantu_controller_push_stream": (ctypes.c_int,
                                         [handle, ctypes.c_uint64, RecordPointer]),
        "vantu_controller_get_audio_out_list": (ctypes.c_int,
                                                [handle, ctypes.c_uint64, ctypes.POINTER(Guid),
                                                 ctypes.POINTER(ctypes.c_size_t)]),
        "vantu_stream_mgr_new": (ctypes.c_int, [ctypes.POINTER(handle)]),
        "vantu_stream_mgr_delete": (None, [handle]),
        "vantu_stream_mgr_set_allocator": (ctypes.c_int,
                                           [handle, MallocFunction, FreeFunction, handle]),
        "vantu_stream_mgr_load_codecs": (None, [handle]),
        "vantu_stream_mgr_decode_stream": (ctypes.c_int, [handle, RecordPointer,
                                                          ctypes.POINTER(RecordPointer)]),
    }
    for name, (restype, argtypes) in prototypes.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("check failed:", what, file=sys.stderr)


def source_guid(source):
    return Guid(0x0CA3E7A0, 1, 1, (u8 * 8)(0, 0, 0, 0, 0, 0, 0, source))


def make_record(lib, source, timestamp, payload, watermark):
    """A record from vantu_record_alloc: the host's until a push accepts it."""
    size = STREAM_HEADER_SIZE + len(payload) + (WATERMARK_EXT_SIZE if watermark else 0)
    record = lib.vantu_record_alloc(size)
    if not record:
        raise MemoryError("no record")
    header = record.contents
    header.magic = STREAM_MAGIC
    header.mediaType = MEDIA_TYPE_AUDIO
    header.encoded = 1
    lib.vantu_record_set_audio_format(record, AUDIO_CODEC_PCMU, 8000, 1, 0, 0)
    header.streamId.guid = source_guid(source)
    header.timestamp = timestamp
    header.dataSize = len(payload)
    ctypes.memmove(lib.vantu_record_payload(record), payload, len(payload))
    if watermark:
        check(lib.vantu_record_stamp_watermark(record, size) == RESULT_OK, "stamped")
    return record


def push(lib, controller, session, record):
    """Pushes; a refused record is still ours and is released here."""
    result = lib.vantu_controller_push_stream(controller, session, record)
    if result != RESULT_OK:
        lib.vantu_record_free(record)
    return result


class Deliveries:
    """What the session's callback saw. The record is valid only during the
    callback, so it copies out what it needs. While the gate is closed the
    first delivery waits in the callback."""

    def __init__(self):
        self.changed = threading.Condition()
        self.records = []  # (source, sequence, timestamp, StreamId)
        self.gate_closed = False
        self.in_gate = False

    def on_record(self, user, session, record):
        header = record.contents
        payload = ctypes.string_at(ctypes.addressof(header) + STREAM_HEADER_SIZE,
                                   header.dataSize)
        with self.changed:
            self.records.append((payload[0], int.from_bytes(payload[1:5], "little"),
                                 header.timestamp, StreamId.from_buffer_copy(header.streamId),
                                 session))
            self.changed.notify_all()
            if self.gate_closed:
                self.in_gate = True
                self.changed.notify_all()
                self.changed.wait_for(lambda: not self.gate_closed, WAIT_SECONDS)
                self.in_gate = False

    def wait(self, condition):
        with self.changed:
            return self.changed.wait_for(condition, WAIT_SECONDS)


def controller_host(lib):
    controller = ctypes.c_void_p()
    check(lib.vantu_controller_new(ctypes.byref(controller)) == RESULT_OK, "controller made")
    deliveries = Deliveries()
    # Kept referenced as long as the session may call it.
    callback = SessionCallback(deliveries.on_record)
    check(lib.vantu_controller_add_client(controller, 1, callback, None) == RESULT_OK, "added 1")
    check(lib.vantu_controller_add_client(controller, 2, callback, None) == RESULT_OK, "added 2")

    outputs = (Guid * 2)(Guid(0x5BEA4E70, 0, 0, (u8 * 8)(0, 0, 0, 0, 0, 0, 0, 1)),
                         Guid(0x5BEA4E70, 0, 0, (u8 * 8)(0, 0, 0, 0, 0, 0, 0, 2)))
    check(lib.vantu_controller_start(controller, 1, 1, 0, outputs, 2) == RESULT_OK, "started")
    check(lib.vantu_controller_start(controller, 2, 0, 0, outputs, 1) == RESULT_FAILED,
          "an output of session 1 refused to session 2")

    # The list: first ask how many, then fetch them.
    count = ctypes.c_size_t(0)
    check(lib.vantu_controller_get_audio_out_list(controller, 1, None, ctypes.byref(count))
          == RESULT_INVALID_PARAM and count.value == 2, "the count asked for")
    held = (Guid * count.value)()
    check(lib.vantu_controller_get_audio_out_list(controller, 1, held, ctypes.byref(count))
          == RESULT_OK and [g.Data4[7] for g in held] == [1, 2], "the outputs fetched")

    # The worker waits in the callback of a first record while three threads
    # push: all of it is then queued before the next record is taken, and
    # must come out by timestamp, equal ones by stream id.
    with deliveries.changed:
        deliveries.gate_closed = True
    check(push(lib, controller, 1, make_record(lib, 9, -1, b"\x09\0\0\0\0", True)) == RESULT_OK,
          "first record pushed")
    check(deliveries.wait(lambda: deliveries.in_gate), "the worker waits in the callback")

    per_thread = 50
    refused = []

    def pusher(source):
        for sequence in range(per_thread):
            payload = bytes([source]) + sequence.to_bytes(4, "little")
            record = make_record(lib, source, 2 * sequence, payload, sequence % 2 == 0)
            result = push(lib, controller, 1, record)
            if result != RESULT_OK:
                refused.append(result)

    threads = [threading.Thread(target=pusher, args=(source,)) for source in (3, 1, 2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    check(not refused, "every push accepted: %r" % refused)

    # Changed after stamping: refused as damaged, and still ours.
    damaged = make_record(lib, 1, 5, b"\x01\xff\0\0\0", True)
    lib.vantu_record_payload(damaged)[4] ^= 1
    check(push(lib, controller, 1, damaged) == RESULT_STREAM_DAMAGED, "damaged record refused")

    with deliveries.changed:
        deliveries.gate_closed = False
        deliveries.changed.notify_all()
    total = 1 + 3 * per_thread
    check(lib.vantu_controller_drain(controller, 1, WAIT_SECONDS * 1000) == RESULT_OK, "drained")
    with deliveries.changed:
        check(len(deliveries.records) == total, "every record delivered by the drain")

    with deliveries.changed:
        records = list(deliveries.records)
    check(len(records) == total, "each record once: %d of %d" % (len(records), total))
    check(all(r[4] == 1 for r in records), "every record to session 1")
    for source in (1, 2, 3):
        sequences = [r[1] for r in records if r[0] == source]
        check(sequences == list(range(per_thread)), "source %d in push order" % source)
    for before, after in zip(records[1:], records[2:]):
        order = (before[2] > after[2] or
                 (before[2] == after[2] and
                  lib.vantu_stream_id_compare(ctypes.byref(before[3]),
                                              ctypes.byref(after[3])) > 0))
        check(not order, "time order at %r then %r" % (before[:3], after[:3]))

    lib.vantu_controller_stop(controller, 1)
    check(lib.vantu_controller_is_started(controller, 1) == 0, "stopped")
    check(push(lib, controller, 1, make_record(lib, 1, 99, b"\x01\0\0\0\0", False))
          == RESULT_NOT_STARTED, "refused after the stop")
    lib.vantu_controller_remove_client(controller, 1)
    lib.vantu_controller_remove_client(controller, 2)
    lib.vantu_controller_delete(controller)


def decoding_host(lib):
    # The allocator pair: blocks of Python's memory, kept alive while the
    # library or the host holds them.
    blocks = {}

    def py_malloc(user, size):
        block = ctypes.create_string_buffer(size)
        blocks[ctypes.addressof(block)] = block
        return ctypes.addressof(block)

    def py_free(user, address):
        blocks.pop(address)

    malloc_function = MallocFunction(py_malloc)
    free_function = FreeFunction(py_free)

    mgr = ctypes.c_void_p()
    check(lib.vantu_stream_mgr_new(ctypes.byref(mgr)) == RESULT_OK, "manager made")
    check(lib.vantu_stream_mgr_set_allocator(mgr, malloc_function, free_function, None)
          == RESULT_OK, "allocator set")
    lib.vantu_stream_mgr_load_codecs(mgr)

    encoded = make_record(lib, 1, 1234, bytes([0xFF, 0x00, 0x80, 0x7F]) * 40, False)
    decoded = RecordPointer()
    check(lib.vantu_stream_mgr_decode_stream(mgr, encoded, ctypes.byref(decoded)) == RESULT_OK,
          "decoded")
    lib.vantu_record_free(encoded)  # the input stays ours
    if decoded:
        header = decoded.contents
        check(ctypes.addressof(header) in blocks, "decoded into our block")
        check(header.encoded == 0 and header.timestamp == 1234 and header.dataSize == 320,
              "a PCM record of the source's time")
        check(header.desc.audioRaw.sampleRate == 8000, "8000 Hz")
        samples = (ctypes.c_int16 * 4).from_address(ctypes.addressof(header) + STREAM_HEADER_SIZE)
        check(list(samples) == [0, -32124, 32124, 0], "mu-law decoded: %r" % list(samples))
        py_free(None, ctypes.addressof(header))  # ours: our free
    check(not blocks, "every block given back")
    lib.vantu_stream_mgr_delete(mgr)


def main():
    check(ctypes.sizeof(Stream) == STREAM_HEADER_SIZE, "the record header is 109 bytes")
    check(Stream.timestamp.offset == 74 and Stream.streamId.offset == 57, "field offsets")
    lib = load(sys.argv[1])
    controller_host(lib)
    decoding_host(lib)
    if failures:
        print("%d checks failed" % len(failures), file=sys.stderr)
        return 1
    print("Python host: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
