/* The C interface of Vantu-Platform-AudioMediaClient: audio clients, the
 * session controller and decoding through a stream manager, for hosts that
 * cannot use the C++ classes (another compiler, another C++ runtime, another
 * language through its foreign-function interface). It compiles as C99 and
 * as C++; docs/c-interface.md is its guide.
 *
 * It is a thin layer over the C++ classes: every function calls the
 * operation of the same name and returns its result, and the rules of the
 * C++ headers hold here unchanged (threads: docs/threading.md and each
 * operation's line in AudioMediaClientImpl.h and AudioMediaClientController.h;
 * callbacks: AudioMediaClientObserver.h; memory: docs/allocation.md).
 *
 * Results: the result codes of <Vantu/Result.h>, the same numbers, as
 * VANTU_RESULT_* below. No exception ever leaves a function of this header:
 * where the C++ operation reports an allocation failure by throwing
 * std::bad_alloc, the function answers VANTU_RESULT_NO_MEMORY, and the
 * operation has changed nothing. Any other exception (the C++ operations
 * throw none) is answered with VANTU_RESULT_FAILED. Functions that return
 * nothing cannot fail.
 *
 * Null handles: a function given a null handle (or a null pointer where a
 * pointer is required) does nothing and answers VANTU_RESULT_INVALID_PARAM
 * when it returns a result code, 0 when it returns a predicate or a count,
 * and NULL when it returns a record.
 *
 * Records: the memory of a record that a host pushes is released by the
 * library with the C++ runtime's delete[] once it is delivered or discarded.
 * A C host cannot call delete[], so every record it pushes must come from
 * vantu_record_alloc; a record that the host keeps (any result but
 * VANTU_RESULT_OK) it releases with vantu_record_free. */
#ifndef VANTU_VANTU_H
#define VANTU_VANTU_H

#include <Vantu/AudioMediaClientExport.h>
#include <Vantu/AudioMediaClientVersion.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (<Vantu/Result.h> says what each means). */
#define VANTU_RESULT_OK 0
#define VANTU_RESULT_NO_MEMORY 102
#define VANTU_RESULT_INVALID_PARAM 104
#define VANTU_RESULT_FAILED 105
#define VANTU_RESULT_NOT_CREATED 122
#define VANTU_RESULT_NOT_STARTED 124
#define VANTU_RESULT_NOT_SUPPORTED 126
#define VANTU_RESULT_NO_CODEC 127
#define VANTU_RESULT_NOT_FOUND 128
#define VANTU_RESULT_BAD_STREAM 132
#define VANTU_RESULT_MEDIA_TYPE_MISMATCH 1703
#define VANTU_RESULT_DECODER_FAILED 1704
#define VANTU_RESULT_STREAM_DAMAGED 1709
#define VANTU_RESULT_FRAME_DAMAGED 1710
#define VANTU_RESULT_DECODER_FAULT 1711
#define VANTU_RESULT_TIMED_OUT 1712
#define VANTU_RESULT_QUEUE_FULL 1713

/* Record constants (<Vantu/Stream.h>, <Vantu/Watermarker.h>). */
#define VANTU_STREAM_MAGIC 0x6D
#define VANTU_MEDIA_TYPE_VIDEO 1
#define VANTU_MEDIA_TYPE_AUDIO 2
#define VANTU_FRAME_KIND_SYNC 3
#define VANTU_STREAM_HEADER_SIZE 109
#define VANTU_STREAM_EXT_WATERMARK 2
/* The extension bytes that vantu_record_stamp_watermark adds to a record
 * without an extension area. */
#define VANTU_WATERMARK_EXT_SIZE 20
/* The kind of client that vantu_client_get_media_type reports. */
#define VANTU_CLIENT_MEDIA_TYPE_AUDIO 5
/* A drain without time limit. */
#define VANTU_DRAIN_NO_LIMIT 0xFFFFFFFFu

/* Audio formats (<Vantu/AudioFormat.h>, docs/codecs.md). */
#define VANTU_AUDIO_CODEC_NONE 0
#define VANTU_AUDIO_CODEC_PCMU 1
#define VANTU_AUDIO_CODEC_PCMA 2
#define VANTU_AUDIO_CODEC_G726 3
#define VANTU_AUDIO_CODEC_G722 4
#define VANTU_AUDIO_CODEC_AAC 5
#define VANTU_AUDIO_CODEC_MP2 6
#define VANTU_AUDIO_CODEC_MP3 7
#define VANTU_AUDIO_CODEC_L16 8
#define VANTU_AUDIO_CODEC_OPUS 9
#define VANTU_AUDIO_FRAMING_AAC_ADTS 0
#define VANTU_AUDIO_FRAMING_AAC_RAW 1
#define VANTU_AUDIO_FRAMING_G726_LSB_FIRST 0
#define VANTU_AUDIO_FRAMING_G726_MSB_FIRST 1
#define VANTU_AUDIO_FRAMING_L16_BIG_ENDIAN 0
#define VANTU_AUDIO_FRAMING_L16_LITTLE_ENDIAN 1
#define VANTU_AUDIO_FORMAT_VERSION 1

/* The wire structures, byte-packed (alignment 1) and little-endian exactly
 * as the C++ ones: same sizes, same offsets (the library checks both at
 * compile time against the C++ declarations, and this header checks the
 * sizes and offsets below with the host's own compiler). No field may be
 * assumed aligned. #pragma pack is understood by GCC, Clang and MSVC. */
#pragma pack(push, 1)

/* 16 bytes laid out like the Windows GUID; all zero means none. Ordered as
 * vantu_guid_compare says. */
typedef struct VantuGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} VantuGuid;

/* The key of a source stream: a Guid and the number of a sub-stream;
 * ordered by the Guid, then by `index`. */
typedef struct VantuStreamId {
  VantuGuid guid;
  uint8_t index;
} VantuStreamId;

/* Raw PCM: the descriptor of a record whose `encoded` is 0. */
typedef struct VantuAudioRawDesc {
  uint16_t channels;
  uint32_t sampleRate;
  uint16_t bitsPerSample;
} VantuAudioRawDesc;

/* Encoded audio: 16 bytes handed to the codec plug-ins as the format of the
 * payload, in the layout of VantuAudioFormat. */
typedef struct VantuAudioEncDesc {
  uint8_t data[16];
} VantuAudioEncDesc;

/* The layout of VantuAudioEncDesc that the codec plug-ins read; written by
 * vantu_record_set_audio_format. */
typedef struct VantuAudioFormat {
  uint16_t codec;      /* VANTU_AUDIO_CODEC_* */
  uint32_t sampleRate; /* 0: the codec's only rate, or given in band */
  uint8_t channels;    /* 0: one channel, or given in band */
  uint8_t bitsPerCodeWord;
  uint8_t framing; /* VANTU_AUDIO_FRAMING_* of the codec; else 0 */
  uint8_t flags;   /* must be 0 */
  uint8_t version; /* VANTU_AUDIO_FORMAT_VERSION */
  uint8_t reserved[5];
} VantuAudioFormat;

typedef struct VantuVideoDesc {
  uint8_t data[28];
} VantuVideoDesc;

typedef struct VantuVideoRawDesc {
  uint8_t data[34];
} VantuVideoRawDesc;

typedef struct VantuVideoEncDesc {
  uint8_t data[44];
  uint16_t videoFrameType;
  uint8_t reserved[2];
} VantuVideoEncDesc;

/* The 48-byte descriptor area at record offset 8. */
typedef union VantuStreamDesc {
  uint8_t bytes[48];
  VantuAudioRawDesc audioRaw;
  VantuAudioEncDesc audioEnc;
  VantuVideoDesc video;
  VantuVideoRawDesc videoRaw;
  VantuVideoEncDesc videoEnc;
} VantuStreamDesc;

/* The record header. The payload follows at offset 109, the extension area
 * behind the payload: one block of 109 + dataSize + extSize bytes. */
typedef struct VantuStream {
  uint8_t magic;     /* 0: VANTU_STREAM_MAGIC */
  uint8_t mediaType; /* 1: VANTU_MEDIA_TYPE_* */
  uint8_t flags;     /* 2: the host's */
  uint8_t frameKind; /* 3: VANTU_FRAME_KIND_SYNC marks a sync record */
  uint8_t encoded;   /* 4: 0 raw PCM (audioRaw), else encoded (audioEnc) */
  uint8_t reserved1[3];
  VantuStreamDesc desc;   /* 8 */
  uint8_t reserved2;      /* 56 */
  VantuStreamId streamId; /* 57: the source stream */
  int64_t timestamp;      /* 74: the delivery order; signed; the host's unit */
  uint32_t dataSize;      /* 82: payload length */
  uint32_t extSize;       /* 86: extension area length */
  uint8_t reserved3[19];
} VantuStream;

#pragma pack(pop)

/* Compile-time checks with the host's compiler. */
#if defined(__cplusplus)
#define VANTU_LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VANTU_LAYOUT_CHECK(name, condition) _Static_assert(condition, #name)
#else
#define VANTU_LAYOUT_CHECK(name, condition) \
  typedef char vantu_layout_check_##name[(condition) ? 1 : -1]
#endif
VANTU_LAYOUT_CHECK(guid_size, sizeof(VantuGuid) == 16);
VANTU_LAYOUT_CHECK(stream_id_size, sizeof(VantuStreamId) == 17);
VANTU_LAYOUT_CHECK(audio_format_size, sizeof(VantuAudioFormat) == 16);
VANTU_LAYOUT_CHECK(stream_desc_size, sizeof(VantuStreamDesc) == 48);
VANTU_LAYOUT_CHECK(stream_size, sizeof(VantuStream) == VANTU_STREAM_HEADER_SIZE);
VANTU_LAYOUT_CHECK(stream_desc_offset, offsetof(VantuStream, desc) == 8);
VANTU_LAYOUT_CHECK(stream_id_offset, offsetof(VantuStream, streamId) == 57);
VANTU_LAYOUT_CHECK(timestamp_offset, offsetof(VantuStream, timestamp) == 74);
VANTU_LAYOUT_CHECK(data_size_offset, offsetof(VantuStream, dataSize) == 82);
VANTU_LAYOUT_CHECK(ext_size_offset, offsetof(VantuStream, extSize) == 86);
#undef VANTU_LAYOUT_CHECK

/* ---- The library and its result codes ---------------------------------- */

/* The version that the loaded library was built as, in the encoding of
 * VANTU_AMC_VERSION (<Vantu/AudioMediaClientVersion.h>), which gives the
 * version of the headers that the host was compiled with. Any thread. */
VANTU_AMC_API uint32_t vantu_version(void);
/* The same as "major.minor.patch"; static storage, never NULL. Any thread. */
VANTU_AMC_API const char* vantu_version_string(void);
/* The name of the C++ constant of a result code, such as "ResultQueueFull"
 * for VANTU_RESULT_QUEUE_FULL, and what it means in one short English
 * sentence (ResultName and ResultMeaning of <Vantu/ResultText.h>). A value
 * that is no result code gets "UnknownResult" and "Not a result code of this
 * library.". Static storage, never NULL. Any thread. */
VANTU_AMC_API const char* vantu_result_name(int result);
VANTU_AMC_API const char* vantu_result_meaning(int result);

/* ---- Records ------------------------------------------------------------ */

/* A zeroed block of `size` bytes for a record, allocated exactly as the
 * library releases pushed records (new uint8_t[] of the library's C++
 * runtime). NULL when `size` is below VANTU_STREAM_HEADER_SIZE or no memory
 * can be had. Every record that a host pushes into a client, a controller or
 * a stream manager must come from here. Any thread. */
VANTU_AMC_API VantuStream* vantu_record_alloc(uint64_t size);
/* Releases a record of vantu_record_alloc, a record that a pop hands over
 * (vantu_stream_mgr_pop_stream) and a decoded record that was made while no
 * allocator was set; NULL does nothing. Never for a record the library
 * owns. Any thread. */
VANTU_AMC_API void vantu_record_free(VantuStream* record);
/* The record's payload, at offset VANTU_STREAM_HEADER_SIZE. */
VANTU_AMC_API uint8_t* vantu_record_payload(VantuStream* record);
/* Stamps the record with a watermark entry (docs/watermark.md); the record
 * stays the caller's. `bufferSize` is the size of the block that holds it
 * (as given to vantu_record_alloc); a record without an extension area needs
 * VANTU_WATERMARK_EXT_SIZE bytes of room behind its payload. Results:
 * VANTU_RESULT_OK, or VANTU_RESULT_INVALID_PARAM with the record unchanged
 * (the cases of StampWatermark in <Vantu/Watermarker.h>). Any thread, one
 * call per record at a time. */
VANTU_AMC_API int vantu_record_stamp_watermark(VantuStream* record, uint64_t bufferSize);
/* Writes a VantuAudioFormat into the record's descriptor (desc.audioEnc):
 * the version set, flags and reserved bytes 0. Checks nothing; NULL does
 * nothing. Any thread. */
VANTU_AMC_API void vantu_record_set_audio_format(VantuStream* record, uint16_t codec,
                                                 uint32_t sampleRate, uint8_t channels,
                                                 uint8_t bitsPerCodeWord, uint8_t framing);
/* 0 when equal, negative when `a` orders first, positive otherwise: the
 * order in which the library delivers records of equal timestamps. A NULL
 * orders before everything. Any thread. */
VANTU_AMC_API int vantu_guid_compare(const VantuGuid* a, const VantuGuid* b);
VANTU_AMC_API int vantu_stream_id_compare(const VantuStreamId* a, const VantuStreamId* b);

/* ---- Audio client (AudioMediaClientImpl) -------------------------------- */

typedef struct VantuClient VantuClient;

/* Receives one delivered record, with the `user` pointer given to
 * vantu_client_set_observer and the client's own handle, as OnStream does;
 * the rules of OnStream hold (AudioMediaClientObserver.h). */
typedef void (*VantuClientCallback)(void* user, VantuClient* client, VantuStream* record);

/* A new, New client (CreateAudioMediaClient): VANTU_RESULT_OK and `*client`
 * set; VANTU_RESULT_NO_MEMORY with `*client` left as it was. The caller owns
 * the handle and ends it with vantu_client_delete. Any host thread. */
VANTU_AMC_API int vantu_client_new(VantuClient** client);
/* Stops the worker if it runs, releases the queued records and ends the
 * client and its handle. NULL does nothing. Any host thread, once no other
 * thread calls the client. Never from its callback. */
VANTU_AMC_API void vantu_client_delete(VantuClient* client);
/* Stores `sessionId` and enters Created: VANTU_RESULT_OK;
 * VANTU_RESULT_INVALID_PARAM for 0. On a Created or Running client it only
 * replaces the session id. Host threads, serialised by stateCs. */
VANTU_AMC_API int vantu_client_create(VantuClient* client, uint64_t sessionId);
/* Sets the receiver of delivered records, or none when `callback` is NULL
 * (records are then released undelivered). A long-term borrow: `user` must
 * stay valid while the callback may be called. A change takes effect from
 * the next record on. Any thread. */
VANTU_AMC_API void vantu_client_set_observer(VantuClient* client, VantuClientCallback callback,
                                             void* user);
/* Starts the worker: VANTU_RESULT_OK (also when it runs already),
 * VANTU_RESULT_NOT_CREATED, VANTU_RESULT_INVALID_PARAM without observer,
 * VANTU_RESULT_FAILED when the worker cannot be started. Host threads,
 * serialised by stateCs; not at the same time as vantu_client_stop. */
VANTU_AMC_API int vantu_client_start(VantuClient* client);
/* Ends the worker and waits for it; records still queued are released
 * undelivered. Any host thread; not at the same time as vantu_client_start;
 * never from the client's callback. */
VANTU_AMC_API void vantu_client_stop(VantuClient* client);
/* Stops the worker and leaves the Destroyed state; the session id keeps its
 * value. Host threads, serialised by stateCs; never from the callback. */
VANTU_AMC_API void vantu_client_destroy(VantuClient* client);
/* Nonzero from a successful create until destroy. Any thread. */
VANTU_AMC_API int vantu_client_is_created(VantuClient* client);
/* Nonzero while the worker runs. Any thread. */
VANTU_AMC_API int vantu_client_is_started(VantuClient* client);
/* The session id of the last successful create; 0 before. Any thread. */
VANTU_AMC_API uint64_t vantu_client_get_session_id(VantuClient* client);
/* The media id that the client holds for its life. Any thread. */
VANTU_AMC_API uint64_t vantu_client_get_media_id(VantuClient* client);
/* VANTU_CLIENT_MEDIA_TYPE_AUDIO. Any thread. */
VANTU_AMC_API unsigned char vantu_client_get_media_type(VantuClient* client);
/* Queues one record for delivery. On VANTU_RESULT_OK the client owns it and
 * releases it after delivery (or undelivered when the worker ends); on any
 * other result the caller keeps it. Results: VANTU_RESULT_OK,
 * VANTU_RESULT_INVALID_PARAM (NULL, or not audio), VANTU_RESULT_NOT_STARTED,
 * VANTU_RESULT_NO_MEMORY, VANTU_RESULT_STREAM_DAMAGED,
 * VANTU_RESULT_QUEUE_FULL. Any host thread; also from a callback. */
VANTU_AMC_API int vantu_client_push_stream(VantuClient* client, VantuStream* record);
/* Waits until every record accepted before the call has been delivered and
 * released, at most `timeoutMilliseconds` (VANTU_DRAIN_NO_LIMIT: no limit)
 * (DrainAudioMediaClient): VANTU_RESULT_OK, VANTU_RESULT_TIMED_OUT,
 * VANTU_RESULT_NOT_STARTED (not running, or a stop discarded some of them),
 * VANTU_RESULT_NO_MEMORY. Any host thread; never from the client's
 * callback. */
VANTU_AMC_API int vantu_client_drain(VantuClient* client, uint32_t timeoutMilliseconds);
/* Refuses pushes with VANTU_RESULT_QUEUE_FULL while the client holds
 * `maxRecords` records or `maxBytes` bytes or more; 0 leaves a measure
 * unbounded (SetAudioMediaClientQueueLimit). VANTU_RESULT_OK. Any host
 * thread. */
VANTU_AMC_API int vantu_client_set_queue_limit(VantuClient* client, uint64_t maxRecords,
                                               uint64_t maxBytes);
/* Sets the ordering window, 0 for none (SetAudioMediaClientOrderingWindow:
 * records that arrive within it of each other are delivered in time order).
 * VANTU_RESULT_OK. Any host thread, also from a callback. */
VANTU_AMC_API int vantu_client_set_ordering_window(VantuClient* client, uint64_t microseconds);

/* Statistics (AudioMediaClientStats.h, docs/statistics.md): the same
 * structures, field for field. */
#define VANTU_LATENCY_BUCKET_COUNT 32
#define VANTU_LATENCY_SAMPLE_INTERVAL 32
typedef struct VantuRecordCounts {
  uint64_t acceptedRecords;
  uint64_t acceptedBytes;
  uint64_t refusedNotStarted;
  uint64_t refusedNotAudio;
  uint64_t refusedDamaged;
  uint64_t refusedNoMemory;
  uint64_t refusedQueueFull;
  uint64_t refusedBytes;
  uint64_t deliveredRecords;
  uint64_t deliveredBytes;
  uint64_t discardedRecords;
  uint64_t discardedBytes;
  uint64_t lateRecords;
  uint64_t maxLateness;
} VantuRecordCounts;
typedef struct VantuClientStats {
  VantuRecordCounts counts;
  uint64_t queuedRecords;
  uint64_t queuedBytes;
  uint64_t maxQueuedRecords;
  uint64_t maxQueuedBytes;
  uint64_t latencySamples;
  uint64_t latency[VANTU_LATENCY_BUCKET_COUNT];
} VantuClientStats;
typedef struct VantuSourceStats {
  VantuStreamId id;
  VantuRecordCounts counts;
} VantuSourceStats;
/* The client's statistics (GetAudioMediaClientStats). VANTU_RESULT_OK. Any
 * host thread, also from a callback. */
VANTU_AMC_API int vantu_client_get_stats(VantuClient* client, VantuClientStats* stats);
/* Each source's statistics in stream id order: the first `capacity` into
 * `sources` (NULL allowed when `capacity` is 0), and `*count` becomes the
 * number of sources (GetAudioMediaClientSourceStats). VANTU_RESULT_OK,
 * VANTU_RESULT_NO_MEMORY. Any host thread, also from a callback. */
VANTU_AMC_API int vantu_client_get_source_stats(VantuClient* client, VantuSourceStats* sources,
                                                size_t capacity, size_t* count);

/* ---- Session controller (AudioMediaClientController) -------------------- */

typedef struct VantuController VantuController;

/* Receives one delivered record of session `sessionId`, with the `user`
 * pointer given when the session was added, as OnStream does; the rules of
 * OnStream hold (AudioMediaClientObserver.h). */
typedef void (*VantuSessionCallback)(void* user, uint64_t sessionId, VantuStream* record);

/* An empty controller: VANTU_RESULT_OK and `*controller` set, or
 * VANTU_RESULT_NO_MEMORY with `*controller` left as it was. The caller owns
 * it and ends it with vantu_controller_delete. Any host thread. */
VANTU_AMC_API int vantu_controller_new(VantuController** controller);
/* A copy of `source` (the C++ copy constructor): its own flags, output lists
 * and holdings, and the same clients, shared with `source`, each with the
 * callback and user pointer it was added with. A client is ended by
 * whichever controller lets go of it last. VANTU_RESULT_OK, or
 * VANTU_RESULT_NO_MEMORY with `*copy` left as it was. Any host thread. */
VANTU_AMC_API int vantu_controller_copy(const VantuController* source, VantuController** copy);
/* `target` becomes a copy of `source` (the C++ assignment): the sessions of
 * `target` are dropped (each client that no other controller holds is
 * ended). Assigning a controller to itself changes nothing.
 * VANTU_RESULT_OK, or VANTU_RESULT_NO_MEMORY with `target` unchanged. Any
 * host thread; never from a callback of either. */
VANTU_AMC_API int vantu_controller_assign(VantuController* target, const VantuController* source);
/* Removes every session (ending the clients that no copy holds) and ends
 * the controller. NULL does nothing. Any host thread, once no other thread
 * calls it; never from a callback of its sessions. */
VANTU_AMC_API void vantu_controller_delete(VantuController* controller);
/* Registers `sessionId` with a new client that hands its records to
 * `callback` with `user` (a long-term borrow: valid as long as the session's
 * client may call it; a NULL callback makes the start fail with
 * VANTU_RESULT_INVALID_PARAM). Results: VANTU_RESULT_OK (also when the id is
 * registered already: then nothing changes, the session keeps its
 * callback), VANTU_RESULT_NO_MEMORY, VANTU_RESULT_INVALID_PARAM for id 0.
 * Any host thread; never from a callback. */
VANTU_AMC_API int vantu_controller_add_client(VantuController* controller, uint64_t sessionId,
                                              VantuSessionCallback callback, void* user);
/* Unregisters the session and lets go of its client; its output holdings
 * stay recorded. An unregistered id: nothing happens. Any host thread;
 * never from a callback; waits for the worker. */
VANTU_AMC_API void vantu_controller_remove_client(VantuController* controller, uint64_t sessionId);
/* As vantu_controller_remove_client for every session, in ascending id
 * order. */
VANTU_AMC_API void vantu_controller_remove_all_clients(VantuController* controller);
/* VANTU_RESULT_OK when the session is registered, else
 * VANTU_RESULT_NOT_FOUND. Like GetAudioMediaClient it hands out no client. */
VANTU_AMC_API int vantu_controller_get_client(VantuController* controller, uint64_t sessionId);
/* The client's is-started (nonzero while it runs), or VANTU_RESULT_NOT_FOUND
 * (also nonzero) for an unregistered id. */
VANTU_AMC_API int vantu_controller_is_started(VantuController* controller, uint64_t sessionId);
/* The session client's push result (ownership as vantu_client_push_stream
 * says), or VANTU_RESULT_NOT_FOUND for an unregistered id. Any host thread;
 * never from a callback of this controller's sessions. */
VANTU_AMC_API int vantu_controller_push_stream(VantuController* controller, uint64_t sessionId,
                                               VantuStream* record);
/* vantu_client_drain, vantu_client_set_queue_limit and
 * vantu_client_set_ordering_window for the session's client;
 * VANTU_RESULT_NOT_FOUND for an unregistered id. The controller is held
 * only to find the session. Any host thread; never from a callback of this
 * controller's sessions (the drain: of that session). */
VANTU_AMC_API int vantu_controller_drain(VantuController* controller, uint64_t sessionId,
                                         uint32_t timeoutMilliseconds);
VANTU_AMC_API int vantu_controller_set_queue_limit(VantuController* controller, uint64_t sessionId,
                                                   uint64_t maxRecords, uint64_t maxBytes);
VANTU_AMC_API int vantu_controller_set_ordering_window(VantuController* controller,
                                                       uint64_t sessionId, uint64_t microseconds);
VANTU_AMC_API int vantu_controller_get_stats(VantuController* controller, uint64_t sessionId,
                                             VantuClientStats* stats);
VANTU_AMC_API int vantu_controller_get_source_stats(VantuController* controller, uint64_t sessionId,
                                                    VantuSourceStats* sources, size_t capacity,
                                                    size_t* count);
/* The stored talk and to-server values as given; 0 for an unregistered id. */
VANTU_AMC_API int vantu_controller_is_talk(VantuController* controller, uint64_t sessionId);
VANTU_AMC_API int vantu_controller_is_to_server(VantuController* controller, uint64_t sessionId);
/* Starts (or restarts with new values) the session with the `count` outputs
 * of `outputs` (NULL allowed when `count` is 0; read only). Results:
 * VANTU_RESULT_OK, VANTU_RESULT_NOT_FOUND, VANTU_RESULT_FAILED (an output is
 * held by another session id), the client's start result,
 * VANTU_RESULT_NO_MEMORY (nothing changed), VANTU_RESULT_INVALID_PARAM for a
 * NULL `outputs` with a nonzero `count`. Every output held under `sessionId`
 * is released first, also when the start is then refused. Any host thread;
 * never from a callback. */
VANTU_AMC_API int vantu_controller_start(VantuController* controller, uint64_t sessionId, int talk,
                                         int toServer, const VantuGuid* outputs, size_t count);
/* The partial stop: a nonzero `talk` or `toServer` clears that flag; the
 * `count` outputs of `outputs` are removed from the session's list (by one
 * ordered merge: exact when both lists ascend) and released wherever this id
 * holds them; with no flag and no output left the client is stopped.
 * VANTU_RESULT_OK, VANTU_RESULT_NO_MEMORY (nothing changed), or
 * VANTU_RESULT_INVALID_PARAM for a NULL `outputs` with a nonzero `count`.
 * Any host thread; never from a callback; waits for the worker. */
VANTU_AMC_API int vantu_controller_stop_partial(VantuController* controller, uint64_t sessionId,
                                                int talk, int toServer, const VantuGuid* outputs,
                                                size_t count);
/* The whole stop: both flags and the list cleared, the client stopped,
 * every output held under `sessionId` released (also for an unregistered
 * id). */
VANTU_AMC_API void vantu_controller_stop(VantuController* controller, uint64_t sessionId);
/* Stops every client and releases every output; flags and lists stay. */
VANTU_AMC_API void vantu_controller_stop_all(VantuController* controller);
/* The session's outputs, in stored order. On entry `*count` is the number
 * of elements `outputs` has room for (`outputs` may be NULL when it is 0).
 * For a registered session `*count` becomes the number of outputs in its
 * list, and then:
 *   VANTU_RESULT_OK             they fitted and are written
 *   VANTU_RESULT_INVALID_PARAM  they did not fit: nothing is written; call
 *                               again with room for `*count` (the list may
 *                               have changed meanwhile)
 * VANTU_RESULT_NOT_FOUND for an unregistered id, VANTU_RESULT_NO_MEMORY:
 * `*count` and `outputs` left alone. VANTU_RESULT_INVALID_PARAM for a NULL
 * `count`. */
VANTU_AMC_API int vantu_controller_get_audio_out_list(VantuController* controller,
                                                      uint64_t sessionId, VantuGuid* outputs,
                                                      size_t* count);

/* ---- Stream manager (StreamMgr) ----------------------------------------- */

typedef struct VantuStreamMgr VantuStreamMgr;

/* The host's allocator for records that the manager makes (decoded
 * records) and gives back (decode outputs that it drops, and queued records
 * that clear, reset, skip or its end discard): the pair of MallocObserver.
 * The malloc function returns at least `size` writable bytes, or NULL; the
 * free function takes back such a block, or a discarded record that was
 * pushed, which came from vantu_record_alloc. A host that pushes records
 * into a manager with an allocator either tells the two apart or uses
 * vantu_record_alloc and vantu_record_free as its pair. Called on the
 * thread that calls the manager. */
typedef void* (*VantuMallocFunction)(void* user, uint64_t size);
typedef void (*VantuFreeFunction)(void* user, void* record);

/* A new audio stream manager (CreateAudioStreamMgr): VANTU_RESULT_OK and
 * `*mgr` set, or VANTU_RESULT_NO_MEMORY with `*mgr` left as it was. The
 * caller owns it and ends it with vantu_stream_mgr_delete. The manager takes
 * no lock: its user serialises every call on it. */
VANTU_AMC_API int vantu_stream_mgr_new(VantuStreamMgr** mgr);
/* Releases what the manager holds (queued records as clear does) and ends
 * it. NULL does nothing. */
VANTU_AMC_API void vantu_stream_mgr_delete(VantuStreamMgr* mgr);
/* Sets the allocator pair (`user` is passed to both), or removes it when
 * both are NULL: then decoded records come from the library and are
 * released with vantu_record_free, and discarded records are released as
 * vantu_record_free does. VANTU_RESULT_OK, or VANTU_RESULT_INVALID_PARAM
 * when only one of the two is NULL. A long-term borrow: the functions and
 * `user` must stay valid while the manager lives. */
VANTU_AMC_API int vantu_stream_mgr_set_allocator(VantuStreamMgr* mgr,
                                                 VantuMallocFunction mallocFunction,
                                                 VantuFreeFunction freeFunction, void* user);
/* Loads the codec plug-ins from the Plugins/Codec folder beside the library
 * (a failed load leaves none loaded: decoding answers
 * VANTU_RESULT_DECODER_FAILED). */
VANTU_AMC_API void vantu_stream_mgr_load_codecs(VantuStreamMgr* mgr);
/* Clear, then the block list emptied, every decoder released and the
 * plug-ins unloaded; decoding needs vantu_stream_mgr_load_codecs again. */
VANTU_AMC_API void vantu_stream_mgr_reset(VantuStreamMgr* mgr);
/* Accepts one record of vantu_record_alloc: on VANTU_RESULT_OK the manager
 * owns it until a pop or peek-and-advance hands it back (or it is
 * discarded); VANTU_RESULT_INVALID_PARAM, VANTU_RESULT_BAD_STREAM (not
 * audio), VANTU_RESULT_STREAM_DAMAGED and VANTU_RESULT_NO_MEMORY leave it
 * the caller's. */
VANTU_AMC_API int vantu_stream_mgr_push_stream(VantuStreamMgr* mgr, VantuStream* record);
/* Forgets one source: its queued records (released as vantu_record_free
 * does, whatever the allocator), its block-list entry, its decoder. */
VANTU_AMC_API void vantu_stream_mgr_remove_stream(VantuStreamMgr* mgr, const VantuStreamId* id);
/* The next record in delivery order (earliest timestamp, ties to the
 * smaller stream id; one source in push order), owned by the caller; NULL
 * when empty. */
VANTU_AMC_API VantuStream* vantu_stream_mgr_pop_stream(VantuStreamMgr* mgr);
/* Decodes an encoded audio record into a new 16-bit 8000 Hz mono PCM
 * record. On VANTU_RESULT_OK `*out` is the new record, the caller's: made
 * by the allocator's malloc and released with its free, or, without an
 * allocator, released with vantu_record_free. `in` stays the caller's.
 * Results as StreamMgr::DecodeStream (<Vantu/StreamMgr.h>):
 * VANTU_RESULT_INVALID_PARAM, VANTU_RESULT_MEDIA_TYPE_MISMATCH,
 * VANTU_RESULT_NO_MEMORY, VANTU_RESULT_DECODER_FAILED,
 * VANTU_RESULT_DECODER_FAULT, or the decoder's own result such as
 * VANTU_RESULT_FRAME_DAMAGED; on every other result `*out` is NULL (it is
 * written on every call with a non-NULL `out`). */
VANTU_AMC_API int vantu_stream_mgr_decode_stream(VantuStreamMgr* mgr, const VantuStream* in,
                                                 VantuStream** out);
/* Records queued over all sources; of one source (0 for a NULL id). */
VANTU_AMC_API uint64_t vantu_stream_mgr_get_stream_count(VantuStreamMgr* mgr);
VANTU_AMC_API uint64_t vantu_stream_mgr_get_source_stream_count(VantuStreamMgr* mgr,
                                                                const VantuStreamId* id);
/* Nonzero when nothing is queued. */
VANTU_AMC_API int vantu_stream_mgr_is_empty(VantuStreamMgr* mgr);
/* Enters the source in the block list and discards its queued records (as
 * vantu_stream_mgr_remove_stream releases them). */
VANTU_AMC_API void vantu_stream_mgr_block_stream(VantuStreamMgr* mgr, const VantuStreamId* id);
/* Discards every queued record (to the allocator's free when one is set)
 * and empties the block list. */
VANTU_AMC_API void vantu_stream_mgr_clear(VantuStreamMgr* mgr);
/* Enters the source in the block list and discards its records from the
 * oldest on while their timestamp is not later than `time` (to the
 * allocator's free when one is set). */
VANTU_AMC_API void vantu_stream_mgr_skip_stream_to(VantuStreamMgr* mgr, const VantuStreamId* id,
                                                   int64_t time);
/* The next record without removing it (still the manager's), or NULL. */
VANTU_AMC_API VantuStream* vantu_stream_mgr_peek_stream(VantuStreamMgr* mgr);
/* Unlinks the next record without releasing it: the caller of
 * vantu_stream_mgr_peek_stream then owns it. */
VANTU_AMC_API void vantu_stream_mgr_advance_stream(VantuStreamMgr* mgr);

#ifdef __cplusplus
}
#endif

#endif /* VANTU_VANTU_H */
