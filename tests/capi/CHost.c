/* A host written in C99 against Vantu/vantu.h alone: a client and a
 * controller fed from several threads, decoding through a stream manager
 * with a C allocator pair. It checks what the host can see: every accepted
 * record delivered once, per source in push order and across sources in time
 * order, to the right callback with the right handle or session id; every
 * refused record back with the host. That each record is released exactly
 * once, by the library or by the host, the sanitizer tree checks (a double
 * release, a release by the wrong allocator or a record never released
 * fails the run). Exits 0 when every check passed. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <Vantu/vantu.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#if !defined(_WIN32_WINNT)
#define _WIN32_WINNT 0x0600 /* condition variables */
#endif
#include <process.h>
#include <windows.h>
#else
#include <errno.h>
#include <pthread.h>
#include <time.h>
#endif

/* ---- Checks ---- */

static int failures = 0;

static void fail(const char* file, int line, const char* text) {
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, text);
  ++failures;
}

#define CHECK(condition)                                    \
  do {                                                      \
    if (!(condition)) fail(__FILE__, __LINE__, #condition); \
  } while (0)

#define CHECK_EQ(actual, expected)                                                       \
  do {                                                                                   \
    long long actualValue = (long long)(actual);                                         \
    long long expectedValue = (long long)(expected);                                     \
    if (actualValue != expectedValue) {                                                  \
      fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, \
              actualValue, expectedValue);                                               \
      ++failures;                                                                        \
    }                                                                                    \
  } while (0)

/* ---- Threads, locks and waits of the platform ---- */

/* Long enough for a loaded sanitizer build or Wine, short enough that a lost
 * record fails the run instead of hanging it. */
#define WAIT_MS 20000

typedef struct Monitor {
#if defined(_WIN32)
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE changed;
#else
  pthread_mutex_t lock;
  pthread_cond_t changed;
#endif
} Monitor;

static long long now_ms(void) {
#if defined(_WIN32)
  return (long long)GetTickCount64();
#else
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
#endif
}

static void monitor_init(Monitor* monitor) {
#if defined(_WIN32)
  InitializeCriticalSection(&monitor->lock);
  InitializeConditionVariable(&monitor->changed);
#else
  pthread_condattr_t attributes;
  pthread_mutex_init(&monitor->lock, NULL);
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&monitor->changed, &attributes);
  pthread_condattr_destroy(&attributes);
#endif
}

static void monitor_destroy(Monitor* monitor) {
#if defined(_WIN32)
  DeleteCriticalSection(&monitor->lock);
#else
  pthread_cond_destroy(&monitor->changed);
  pthread_mutex_destroy(&monitor->lock);
#endif
}

static void monitor_lock(Monitor* monitor) {
#if defined(_WIN32)
  EnterCriticalSection(&monitor->lock);
#else
  pthread_mutex_lock(&monitor->lock);
#endif
}

static void monitor_unlock(Monitor* monitor) {
#if defined(_WIN32)
  LeaveCriticalSection(&monitor->lock);
#else
  pthread_mutex_unlock(&monitor->lock);
#endif
}

static void monitor_notify(Monitor* monitor) {
#if defined(_WIN32)
  WakeAllConditionVariable(&monitor->changed);
#else
  pthread_cond_broadcast(&monitor->changed);
#endif
}

/* Waits, with the monitor held, until notified or `deadline` (now_ms) has
 * passed. */
static void monitor_wait(Monitor* monitor, long long deadline) {
  long long left = deadline - now_ms();
  if (left <= 0) return;
#if defined(_WIN32)
  SleepConditionVariableCS(&monitor->changed, &monitor->lock, (DWORD)left);
#else
  {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += (time_t)(left / 1000);
    until.tv_nsec += (long)(left % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&monitor->changed, &monitor->lock, &until);
  }
#endif
}

/* Only to give a fault time to show: no check relies on it for passing. */
static void sleep_ms(long milliseconds) {
#if defined(_WIN32)
  Sleep((DWORD)milliseconds);
#else
  struct timespec pause;
  pause.tv_sec = milliseconds / 1000;
  pause.tv_nsec = (milliseconds % 1000) * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
#endif
}

typedef void (*ThreadBody)(void* argument);

typedef struct Thread {
  ThreadBody body;
  void* argument;
#if defined(_WIN32)
  HANDLE handle;
#else
  pthread_t thread;
#endif
} Thread;

#if defined(_WIN32)
static unsigned __stdcall thread_entry(void* thread) {
  ((Thread*)thread)->body(((Thread*)thread)->argument);
  return 0;
}
#else
static void* thread_entry(void* thread) {
  ((Thread*)thread)->body(((Thread*)thread)->argument);
  return NULL;
}
#endif

static int thread_start(Thread* thread, ThreadBody body, void* argument) {
  thread->body = body;
  thread->argument = argument;
#if defined(_WIN32)
  thread->handle = (HANDLE)_beginthreadex(NULL, 0, thread_entry, thread, 0, NULL);
  return thread->handle != NULL;
#else
  return pthread_create(&thread->thread, NULL, thread_entry, thread) == 0;
#endif
}

static void thread_join(Thread* thread) {
#if defined(_WIN32)
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
#else
  pthread_join(thread->thread, NULL);
#endif
}

/* ---- Records ---- */

#define PAYLOAD_SIZE 8

static VantuGuid source_guid(uint32_t source) {
  VantuGuid guid;
  memset(&guid, 0, sizeof guid);
  guid.Data1 = 0x0CA3E7A0u;
  guid.Data2 = 1;
  guid.Data3 = 1;
  guid.Data4[7] = (uint8_t)source;
  return guid;
}

static VantuGuid output_guid(uint32_t number) {
  VantuGuid guid;
  memset(&guid, 0, sizeof guid);
  guid.Data1 = 0x5BEA4E70u;
  guid.Data4[7] = (uint8_t)number;
  return guid;
}

/* An audio record of `source` whose payload says which record it is, from
 * vantu_record_alloc as every pushed record must be; watermarked when asked.
 * Aborts when no memory can be had: nothing else would be tested. */
static VantuStream* make_record(uint32_t source, uint32_t sequence, int64_t timestamp,
                                int watermark) {
  const uint64_t size =
      VANTU_STREAM_HEADER_SIZE + PAYLOAD_SIZE + (watermark ? VANTU_WATERMARK_EXT_SIZE : 0);
  VantuStream* record = vantu_record_alloc(size);
  if (record == NULL) {
    fprintf(stderr, "no memory for a record\n");
    abort();
  }
  record->magic = VANTU_STREAM_MAGIC;
  record->mediaType = VANTU_MEDIA_TYPE_AUDIO;
  record->encoded = 1;
  vantu_record_set_audio_format(record, VANTU_AUDIO_CODEC_PCMU, 8000, 1, 0, 0);
  record->streamId.guid = source_guid(source);
  record->streamId.index = 0;
  record->timestamp = timestamp;
  record->dataSize = PAYLOAD_SIZE;
  memcpy(vantu_record_payload(record), &source, 4);
  memcpy(vantu_record_payload(record) + 4, &sequence, 4);
  if (watermark && vantu_record_stamp_watermark(record, size) != VANTU_RESULT_OK) {
    fprintf(stderr, "the watermark could not be stamped\n");
    abort();
  }
  return record;
}

/* ---- What the callbacks see ---- */

#define MAX_SOURCES 16
#define MAX_SEQUENCE 4096

typedef struct Delivery {
  uint32_t source;
  uint32_t sequence;
  int64_t timestamp;
  VantuStreamId id;
} Delivery;

typedef struct Collector {
  Monitor monitor;
  /* What the callback must be given: the client's handle, or the session id. */
  VantuClient* client;
  uint64_t session;
  Delivery* deliveries;
  size_t count;
  size_t capacity;
  unsigned char seen[MAX_SOURCES][MAX_SEQUENCE];
  /* Faults seen on the worker, checked by the main thread. */
  int duplicates;
  int wrongHandles;
  int malformed;
  /* While `gateClosed`, a delivery waits in the callback (`inGate` set). */
  int gateClosed;
  int inGate;
} Collector;

static void collector_init(Collector* collector) {
  memset(collector, 0, sizeof *collector);
  monitor_init(&collector->monitor);
}

static void collector_destroy(Collector* collector) {
  free(collector->deliveries);
  monitor_destroy(&collector->monitor);
}

static void collect(Collector* collector, const VantuStream* record, int rightHandle) {
  Delivery delivery;
  const uint8_t* payload = (const uint8_t*)record + VANTU_STREAM_HEADER_SIZE;
  memset(&delivery, 0, sizeof delivery);
  monitor_lock(&collector->monitor);
  if (!rightHandle) ++collector->wrongHandles;
  if (record->magic != VANTU_STREAM_MAGIC || record->mediaType != VANTU_MEDIA_TYPE_AUDIO ||
      record->dataSize != PAYLOAD_SIZE) {
    ++collector->malformed;
  } else {
    memcpy(&delivery.source, payload, 4);
    memcpy(&delivery.sequence, payload + 4, 4);
    delivery.timestamp = record->timestamp;
    delivery.id = record->streamId;
    if (delivery.source >= MAX_SOURCES || delivery.sequence >= MAX_SEQUENCE ||
        record->streamId.guid.Data4[7] != delivery.source) {
      ++collector->malformed;
    } else if (collector->seen[delivery.source][delivery.sequence]) {
      ++collector->duplicates;
    } else {
      collector->seen[delivery.source][delivery.sequence] = 1;
    }
    if (collector->count == collector->capacity) {
      size_t capacity = collector->capacity == 0 ? 1024 : collector->capacity * 2;
      Delivery* grown = (Delivery*)realloc(collector->deliveries, capacity * sizeof *grown);
      if (grown == NULL) abort();
      collector->deliveries = grown;
      collector->capacity = capacity;
    }
    collector->deliveries[collector->count++] = delivery;
  }
  monitor_notify(&collector->monitor);
  if (collector->gateClosed) {
    const long long deadline = now_ms() + WAIT_MS;
    collector->inGate = 1;
    monitor_notify(&collector->monitor);
    while (collector->gateClosed && now_ms() < deadline) {
      monitor_wait(&collector->monitor, deadline);
    }
    collector->inGate = 0;
  }
  monitor_unlock(&collector->monitor);
}

static void on_client_record(void* user, VantuClient* client, VantuStream* record) {
  Collector* collector = (Collector*)user;
  collect(collector, record, client == collector->client);
}

static void on_session_record(void* user, uint64_t session, VantuStream* record) {
  Collector* collector = (Collector*)user;
  collect(collector, record, session == collector->session);
}

static size_t collector_count(Collector* collector) {
  size_t count;
  monitor_lock(&collector->monitor);
  count = collector->count;
  monitor_unlock(&collector->monitor);
  return count;
}

/* Waits until at least `count` records were delivered; nonzero when they
 * were. */
static int wait_for_count(Collector* collector, size_t count) {
  const long long deadline = now_ms() + WAIT_MS;
  int reached;
  monitor_lock(&collector->monitor);
  while (collector->count < count && now_ms() < deadline) {
    monitor_wait(&collector->monitor, deadline);
  }
  reached = collector->count >= count;
  monitor_unlock(&collector->monitor);
  return reached;
}

static void close_gate(Collector* collector) {
  monitor_lock(&collector->monitor);
  collector->gateClosed = 1;
  monitor_unlock(&collector->monitor);
}

static int wait_in_gate(Collector* collector) {
  const long long deadline = now_ms() + WAIT_MS;
  int inGate;
  monitor_lock(&collector->monitor);
  while (!collector->inGate && now_ms() < deadline) monitor_wait(&collector->monitor, deadline);
  inGate = collector->inGate;
  monitor_unlock(&collector->monitor);
  return inGate;
}

static void open_gate(Collector* collector) {
  monitor_lock(&collector->monitor);
  collector->gateClosed = 0;
  monitor_notify(&collector->monitor);
  monitor_unlock(&collector->monitor);
}

/* The faults that the callbacks counted. */
static void check_faults(Collector* collector) {
  monitor_lock(&collector->monitor);
  CHECK_EQ(collector->duplicates, 0);
  CHECK_EQ(collector->wrongHandles, 0);
  CHECK_EQ(collector->malformed, 0);
  monitor_unlock(&collector->monitor);
}

/* Records of one source came in push order: their sequence numbers rise. */
static void check_source_order(Collector* collector) {
  uint32_t next[MAX_SOURCES];
  size_t i;
  int outOfOrder = 0;
  memset(next, 0, sizeof next);
  monitor_lock(&collector->monitor);
  for (i = 0; i < collector->count; ++i) {
    const Delivery* delivery = &collector->deliveries[i];
    if (delivery->sequence < next[delivery->source]) ++outOfOrder;
    next[delivery->source] = delivery->sequence + 1;
  }
  monitor_unlock(&collector->monitor);
  CHECK_EQ(outOfOrder, 0);
}

/* From delivery `first` on, by timestamp, ties by stream id: the order of
 * records that were all queued before the first of them was taken. */
static void check_time_order(Collector* collector, size_t first) {
  size_t i;
  int outOfOrder = 0;
  monitor_lock(&collector->monitor);
  for (i = first + 1; i < collector->count; ++i) {
    const Delivery* before = &collector->deliveries[i - 1];
    const Delivery* after = &collector->deliveries[i];
    if (before->timestamp > after->timestamp ||
        (before->timestamp == after->timestamp &&
         vantu_stream_id_compare(&before->id, &after->id) > 0)) {
      ++outOfOrder;
    }
  }
  monitor_unlock(&collector->monitor);
  CHECK_EQ(outOfOrder, 0);
}

/* ---- Pushing threads ---- */

typedef int (*PushFunction)(void* target, VantuStream* record);

typedef struct Pusher {
  PushFunction push;
  void* target;
  uint32_t source;
  uint32_t count;
  int64_t step;
  /* Results. */
  uint32_t accepted;
  uint32_t refused;
  int lastRefusal;
  /* Accepted after a refusal. */
  uint32_t acceptedAfterRefusal;
} Pusher;

static void push_all(void* argument) {
  Pusher* pusher = (Pusher*)argument;
  uint32_t sequence;
  for (sequence = 0; sequence < pusher->count; ++sequence) {
    /* Every other record watermarked: both kinds are accepted. */
    VantuStream* record = make_record(pusher->source, sequence, (int64_t)sequence * pusher->step,
                                      (int)(sequence % 2));
    const int result = pusher->push(pusher->target, record);
    if (result == VANTU_RESULT_OK) {
      ++pusher->accepted; /* the library's now */
      if (pusher->refused != 0) ++pusher->acceptedAfterRefusal;
    } else {
      ++pusher->refused;
      pusher->lastRefusal = result;
      vantu_record_free(record); /* still ours */
    }
  }
}

static int push_to_client(void* target, VantuStream* record) {
  return vantu_client_push_stream((VantuClient*)target, record);
}

typedef struct SessionTarget {
  VantuController* controller;
  uint64_t session;
} SessionTarget;

static int push_to_session(void* target, VantuStream* record) {
  const SessionTarget* session = (const SessionTarget*)target;
  return vantu_controller_push_stream(session->controller, session->session, record);
}

/* Pushes one record and hands it back when it was refused; the result. */
static int push_one(PushFunction push, void* target, uint32_t source, uint32_t sequence,
                    int64_t timestamp) {
  VantuStream* record = make_record(source, sequence, timestamp, 1);
  const int result = push(target, record);
  if (result != VANTU_RESULT_OK) vantu_record_free(record);
  return result;
}

/* ---- The client ---- */

static void test_client_states(void) {
  VantuClient* client = NULL;
  VantuClient* other = NULL;
  VantuStream* record;
  Collector collector;
  collector_init(&collector);

  CHECK_EQ(vantu_client_new(&client), VANTU_RESULT_OK);
  CHECK_EQ(vantu_client_new(&other), VANTU_RESULT_OK);
  if (client == NULL || other == NULL) return;
  collector.client = client;
  CHECK_EQ(vantu_client_is_created(client), 0);
  CHECK_EQ(vantu_client_is_started(client), 0);
  CHECK_EQ(vantu_client_get_session_id(client), 0);
  CHECK_EQ(vantu_client_get_media_type(client), VANTU_CLIENT_MEDIA_TYPE_AUDIO);
  CHECK(vantu_client_get_media_id(client) != 0);
  CHECK(vantu_client_get_media_id(client) != vantu_client_get_media_id(other));

  CHECK_EQ(vantu_client_start(client), VANTU_RESULT_NOT_CREATED);
  CHECK_EQ(vantu_client_create(client, 0), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_client_is_created(client), 0);
  CHECK_EQ(vantu_client_create(client, 7), VANTU_RESULT_OK);
  /* A callback set and taken away again: no observer, so no start. */
  vantu_client_set_observer(client, on_client_record, &collector);
  vantu_client_set_observer(client, NULL, &collector);
  CHECK_EQ(vantu_client_start(client), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(push_one(push_to_client, client, 1, 0, 0), VANTU_RESULT_NOT_STARTED);
  CHECK_EQ(vantu_client_push_stream(client, NULL), VANTU_RESULT_INVALID_PARAM);

  vantu_client_set_observer(client, on_client_record, &collector);
  CHECK_EQ(vantu_client_start(client), VANTU_RESULT_OK);
  CHECK(vantu_client_is_started(client) != 0);

  record = make_record(1, 100, 0, 0);
  record->mediaType = VANTU_MEDIA_TYPE_VIDEO;
  CHECK_EQ(vantu_client_push_stream(client, record), VANTU_RESULT_INVALID_PARAM);
  vantu_record_free(record);
  /* Changed after stamping: refused as damaged, and still ours. */
  record = make_record(1, 101, 0, 1);
  vantu_record_payload(record)[0] ^= 0x40;
  CHECK_EQ(vantu_client_push_stream(client, record), VANTU_RESULT_STREAM_DAMAGED);
  vantu_record_free(record);

  CHECK_EQ(push_one(push_to_client, client, 1, 0, 30), VANTU_RESULT_OK);
  CHECK_EQ(push_one(push_to_client, client, 1, 1, 10), VANTU_RESULT_OK);
  CHECK_EQ(push_one(push_to_client, client, 1, 2, 20), VANTU_RESULT_OK);
  CHECK(wait_for_count(&collector, 3));
  check_source_order(&collector);

  CHECK_EQ(vantu_client_create(client, 9), VANTU_RESULT_OK);
  CHECK_EQ(vantu_client_get_session_id(client), 9);
  CHECK(vantu_client_is_started(client) != 0);

  vantu_client_destroy(client);
  CHECK_EQ(vantu_client_is_created(client), 0);
  CHECK_EQ(vantu_client_is_started(client), 0);
  CHECK_EQ(vantu_client_get_session_id(client), 9);
  CHECK_EQ(push_one(push_to_client, client, 1, 3, 40), VANTU_RESULT_NOT_STARTED);
  CHECK_EQ(vantu_client_start(client), VANTU_RESULT_NOT_CREATED);

  vantu_client_delete(client);
  vantu_client_delete(other);
  CHECK_EQ(collector_count(&collector), 3);
  check_faults(&collector);
  collector_destroy(&collector);
}

#define PUSHERS 4
#define RECORDS_PER_PUSHER 200

static void test_client_threads(void) {
  VantuClient* client = NULL;
  Collector* collector = (Collector*)malloc(sizeof(Collector));
  Pusher pushers[PUSHERS];
  Thread threads[PUSHERS];
  size_t i;
  size_t atStop;
  uint32_t accepted = 0;
  if (collector == NULL) abort();
  collector_init(collector);

  CHECK_EQ(vantu_client_new(&client), VANTU_RESULT_OK);
  if (client == NULL) return;
  collector->client = client;
  vantu_client_set_observer(client, on_client_record, collector);
  CHECK_EQ(vantu_client_create(client, 1), VANTU_RESULT_OK);
  CHECK_EQ(vantu_client_start(client), VANTU_RESULT_OK);

  /* The worker waits in the callback of a first record while the threads
   * push: then everything is queued before the next record is taken, and the
   * rest must come out in time order across the sources. Equal timestamps
   * across sources (the same step) go to the smaller stream id. */
  close_gate(collector);
  CHECK_EQ(push_one(push_to_client, client, 0, 0, -1000), VANTU_RESULT_OK);
  CHECK(wait_in_gate(collector));
  for (i = 0; i < PUSHERS; ++i) {
    memset(&pushers[i], 0, sizeof pushers[i]);
    pushers[i].push = push_to_client;
    pushers[i].target = client;
    pushers[i].source = (uint32_t)(PUSHERS - i); /* not in id order */
    pushers[i].count = RECORDS_PER_PUSHER;
    pushers[i].step = 3;
    CHECK(thread_start(&threads[i], push_all, &pushers[i]));
  }
  for (i = 0; i < PUSHERS; ++i) thread_join(&threads[i]);
  for (i = 0; i < PUSHERS; ++i) CHECK_EQ(pushers[i].accepted, RECORDS_PER_PUSHER);
  open_gate(collector);
  CHECK(wait_for_count(collector, 1 + PUSHERS * RECORDS_PER_PUSHER));
  check_source_order(collector);
  check_time_order(collector, 1);
  check_faults(collector);

  /* Pushes against a stop: each is accepted (delivered, or released
   * undelivered by the library) or refused as not started (and released by
   * the pusher), and none is accepted after a refusal. Once the stop has
   * returned, nothing more is delivered. */
  {
    const size_t before = collector_count(collector);
    for (i = 0; i < PUSHERS; ++i) {
      memset(&pushers[i], 0, sizeof pushers[i]);
      pushers[i].push = push_to_client;
      pushers[i].target = client;
      pushers[i].source = (uint32_t)(PUSHERS + 1 + i);
      pushers[i].count = MAX_SEQUENCE;
      pushers[i].step = 1;
      CHECK(thread_start(&threads[i], push_all, &pushers[i]));
    }
    CHECK(wait_for_count(collector, before + 100));
    vantu_client_stop(client);
    atStop = collector_count(collector);
    for (i = 0; i < PUSHERS; ++i) thread_join(&threads[i]);
    for (i = 0; i < PUSHERS; ++i) {
      accepted += pushers[i].accepted;
      CHECK_EQ(pushers[i].acceptedAfterRefusal, 0);
      if (pushers[i].refused != 0) CHECK_EQ(pushers[i].lastRefusal, VANTU_RESULT_NOT_STARTED);
    }
    CHECK_EQ(collector_count(collector), atStop);
    CHECK(atStop - before <= accepted);
    CHECK_EQ(vantu_client_is_started(client), 0);
    check_source_order(collector);
    check_faults(collector);
  }

  vantu_client_delete(client);
  collector_destroy(collector);
  free(collector);
}

/* A drain waits for what was accepted; a queue limit refuses the push that
 * would go over it (the record stays ours); an ordering window holds a
 * record back so that later ones of other sources are ordered before it. */
static void test_client_drain_limit_window(void) {
  VantuClient* client = NULL;
  Collector* collector = (Collector*)malloc(sizeof(Collector));
  uint32_t sequence;
  size_t first;
  if (collector == NULL) abort();
  collector_init(collector);
  CHECK_EQ(vantu_client_new(&client), VANTU_RESULT_OK);
  if (client == NULL) return;
  collector->client = client;
  vantu_client_set_observer(client, on_client_record, collector);
  CHECK_EQ(vantu_client_create(client, 3), VANTU_RESULT_OK);
  CHECK_EQ(vantu_client_drain(client, 0), VANTU_RESULT_NOT_STARTED);
  CHECK_EQ(vantu_client_start(client), VANTU_RESULT_OK);

  for (sequence = 0; sequence < 50; ++sequence) {
    CHECK_EQ(push_one(push_to_client, client, 1, sequence, sequence), VANTU_RESULT_OK);
  }
  CHECK_EQ(vantu_client_drain(client, VANTU_DRAIN_NO_LIMIT), VANTU_RESULT_OK);
  CHECK_EQ(collector_count(collector), 50);

  /* The record in the callback counts as held: with a limit of 3, two more
   * are taken and the next is refused. */
  close_gate(collector);
  CHECK_EQ(push_one(push_to_client, client, 2, 0, 100), VANTU_RESULT_OK);
  CHECK(wait_in_gate(collector));
  CHECK_EQ(vantu_client_set_queue_limit(client, 3, 0), VANTU_RESULT_OK);
  CHECK_EQ(push_one(push_to_client, client, 2, 1, 101), VANTU_RESULT_OK);
  CHECK_EQ(push_one(push_to_client, client, 2, 2, 102), VANTU_RESULT_OK);
  CHECK_EQ(push_one(push_to_client, client, 2, 3, 103), VANTU_RESULT_QUEUE_FULL);
  open_gate(collector);
  CHECK_EQ(vantu_client_drain(client, WAIT_MS), VANTU_RESULT_OK);
  CHECK_EQ(collector_count(collector), 53);
  CHECK_EQ(vantu_client_set_queue_limit(client, 0, 0), VANTU_RESULT_OK);

  /* Pushed latest first, a while apart: a window of a minute holds them back
   * until the drain, which delivers them in time order. (Without the window
   * the worker would deliver each as it came.) */
  CHECK_EQ(vantu_client_set_ordering_window(client, 60000000), VANTU_RESULT_OK);
  first = collector_count(collector);
  CHECK_EQ(push_one(push_to_client, client, 5, 0, 300), VANTU_RESULT_OK);
  sleep_ms(100);
  CHECK_EQ(push_one(push_to_client, client, 4, 0, 200), VANTU_RESULT_OK);
  sleep_ms(100);
  CHECK_EQ(push_one(push_to_client, client, 3, 0, 100), VANTU_RESULT_OK);
  CHECK_EQ(vantu_client_drain(client, WAIT_MS), VANTU_RESULT_OK);
  CHECK_EQ(collector_count(collector), first + 3);
  check_time_order(collector, first);
  monitor_lock(&collector->monitor);
  CHECK_EQ(collector->deliveries[first].timestamp, 100);
  monitor_unlock(&collector->monitor);

  /* The statistics agree with what the callback saw: one refusal for the
   * queue limit, everything else delivered, nothing queued. */
  {
    VantuClientStats stats;
    VantuSourceStats sources[8];
    size_t count = 0;
    size_t total = 0;
    size_t i;
    CHECK_EQ(vantu_client_get_stats(client, &stats), VANTU_RESULT_OK);
    CHECK_EQ(stats.counts.deliveredRecords, collector_count(collector));
    CHECK_EQ(stats.counts.refusedQueueFull, 1);
    CHECK_EQ(stats.queuedRecords, 0);
    CHECK_EQ(vantu_client_get_source_stats(client, sources, 8, &count), VANTU_RESULT_OK);
    CHECK(count > 0 && count <= 8);
    for (i = 0; i < count && i < 8; ++i) total += (size_t)sources[i].counts.deliveredRecords;
    CHECK_EQ(total, collector_count(collector));
  }

  check_source_order(collector);
  check_faults(collector);
  vantu_client_delete(client);
  collector_destroy(collector);
  free(collector);
}

/* ---- The controller ---- */

static void check_out_list(VantuController* controller, uint64_t session, const VantuGuid* expected,
                           size_t expectedCount) {
  VantuGuid outputs[4];
  size_t count = 4;
  size_t i;
  CHECK_EQ(vantu_controller_get_audio_out_list(controller, session, outputs, &count),
           VANTU_RESULT_OK);
  CHECK_EQ(count, expectedCount);
  for (i = 0; i < count && i < expectedCount; ++i) {
    CHECK(vantu_guid_compare(&outputs[i], &expected[i]) == 0);
  }
}

static void test_controller_out_list_room(void) {
  VantuController* controller = NULL;
  Collector collector;
  const VantuGuid sentinel = output_guid(0xEE);
  VantuGuid both[2];
  VantuGuid outputs[3];
  size_t count;
  /* Room on entry: the result, the count after, whether anything was
   * written. */
  static const struct {
    size_t room;
    int withArray;
    int result;
    size_t countAfter;
    int written;
  } rows[] = {
      {0, 0, VANTU_RESULT_INVALID_PARAM, 2, 0},
      {0, 1, VANTU_RESULT_INVALID_PARAM, 2, 0},
      {1, 1, VANTU_RESULT_INVALID_PARAM, 2, 0},
      {2, 0, VANTU_RESULT_INVALID_PARAM, 2, 0},
      {2, 1, VANTU_RESULT_OK, 2, 1},
      {3, 1, VANTU_RESULT_OK, 2, 1},
  };
  size_t row;
  collector_init(&collector);
  collector.session = 1;
  both[0] = output_guid(2); /* not ascending: the stored order is kept */
  both[1] = output_guid(1);

  CHECK_EQ(vantu_controller_new(&controller), VANTU_RESULT_OK);
  if (controller == NULL) return;
  CHECK_EQ(vantu_controller_add_client(controller, 1, on_session_record, &collector),
           VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_start(controller, 1, 0, 0, both, 2), VANTU_RESULT_OK);
  for (row = 0; row < sizeof rows / sizeof rows[0]; ++row) {
    outputs[0] = outputs[1] = outputs[2] = sentinel;
    count = rows[row].room;
    CHECK_EQ(vantu_controller_get_audio_out_list(controller, 1,
                                                 rows[row].withArray ? outputs : NULL, &count),
             rows[row].result);
    CHECK_EQ(count, rows[row].countAfter);
    CHECK_EQ(vantu_guid_compare(&outputs[0], &both[0]) == 0, rows[row].written);
    CHECK_EQ(vantu_guid_compare(&outputs[1], &both[1]) == 0, rows[row].written);
    CHECK(vantu_guid_compare(&outputs[2], &sentinel) == 0);
  }
  /* An unregistered session: the count and the array are left alone. */
  count = 3;
  outputs[0] = sentinel;
  CHECK_EQ(vantu_controller_get_audio_out_list(controller, 99, outputs, &count),
           VANTU_RESULT_NOT_FOUND);
  CHECK_EQ(count, 3);
  CHECK(vantu_guid_compare(&outputs[0], &sentinel) == 0);
  CHECK_EQ(vantu_controller_get_audio_out_list(controller, 1, outputs, NULL),
           VANTU_RESULT_INVALID_PARAM);

  vantu_controller_delete(controller);
  collector_destroy(&collector);
}

static void start_pushers(Pusher* pushers, Thread* threads, SessionTarget* targets, size_t count) {
  size_t i;
  for (i = 0; i < count; ++i) {
    memset(&pushers[i], 0, sizeof pushers[i]);
    pushers[i].push = push_to_session;
    pushers[i].target = &targets[i];
    pushers[i].source = (uint32_t)(i + 1);
    pushers[i].count = RECORDS_PER_PUSHER;
    pushers[i].step = 2;
    CHECK(thread_start(&threads[i], push_all, &pushers[i]));
  }
}

static void test_controller_sessions(void) {
  VantuController* controller = NULL;
  Collector* first = (Collector*)malloc(sizeof(Collector));
  Collector* second = (Collector*)malloc(sizeof(Collector));
  const VantuGuid a = output_guid(1);
  const VantuGuid b = output_guid(2);
  const VantuGuid c = output_guid(3);
  VantuGuid outputs[2];
  SessionTarget targets[PUSHERS];
  Pusher pushers[PUSHERS];
  Thread threads[PUSHERS];
  size_t i;
  if (first == NULL || second == NULL) abort();
  collector_init(first);
  collector_init(second);
  first->session = 1;
  second->session = 2;

  CHECK_EQ(vantu_controller_new(&controller), VANTU_RESULT_OK);
  if (controller == NULL) return;
  CHECK_EQ(vantu_controller_add_client(controller, 1, on_session_record, first), VANTU_RESULT_OK);
  /* Registered already: the session keeps its first callback and user. */
  CHECK_EQ(vantu_controller_add_client(controller, 1, on_session_record, second), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_add_client(controller, 0, on_session_record, first),
           VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_controller_add_client(controller, 2, on_session_record, second), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_get_client(controller, 2), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_get_client(controller, 0), VANTU_RESULT_NOT_FOUND);
  CHECK_EQ(vantu_controller_get_client(controller, 3), VANTU_RESULT_NOT_FOUND);
  CHECK_EQ(vantu_controller_is_started(controller, 3), VANTU_RESULT_NOT_FOUND);

  outputs[0] = a;
  outputs[1] = b;
  CHECK_EQ(vantu_controller_start(controller, 1, 1, 0, outputs, 2), VANTU_RESULT_OK);
  outputs[0] = b;
  CHECK_EQ(vantu_controller_start(controller, 2, 0, 0, outputs, 1), VANTU_RESULT_FAILED);
  CHECK_EQ(vantu_controller_start(controller, 2, 0, 0, NULL, 1), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_controller_start(controller, 2, 0, 0, &c, 1), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_start(controller, 9, 0, 0, NULL, 0), VANTU_RESULT_NOT_FOUND);
  CHECK_EQ(vantu_controller_is_talk(controller, 1), 1);
  CHECK_EQ(vantu_controller_is_to_server(controller, 1), 0);
  CHECK_EQ(vantu_controller_is_talk(controller, 9), 0);
  CHECK(vantu_controller_is_started(controller, 1) != 0);
  outputs[0] = a;
  outputs[1] = b;
  check_out_list(controller, 1, outputs, 2);

  /* Two threads per session, each with a source of its own. */
  for (i = 0; i < PUSHERS; ++i) {
    targets[i].controller = controller;
    targets[i].session = i < PUSHERS / 2 ? 1 : 2;
  }
  start_pushers(pushers, threads, targets, PUSHERS);
  for (i = 0; i < PUSHERS; ++i) thread_join(&threads[i]);
  for (i = 0; i < PUSHERS; ++i) CHECK_EQ(pushers[i].accepted, RECORDS_PER_PUSHER);
  CHECK_EQ(vantu_controller_drain(controller, 1, WAIT_MS), VANTU_RESULT_OK);
  CHECK_EQ(collector_count(first), PUSHERS / 2 * RECORDS_PER_PUSHER);
  CHECK(wait_for_count(second, PUSHERS / 2 * RECORDS_PER_PUSHER));
  CHECK_EQ(vantu_controller_drain(controller, 9, 0), VANTU_RESULT_NOT_FOUND);
  {
    VantuClientStats stats;
    CHECK_EQ(vantu_controller_get_stats(controller, 9, &stats), VANTU_RESULT_NOT_FOUND);
    CHECK_EQ(vantu_controller_get_stats(controller, 1, &stats), VANTU_RESULT_OK);
    CHECK(stats.counts.deliveredRecords > 0);
  }
  CHECK_EQ(vantu_controller_set_queue_limit(controller, 9, 1, 0), VANTU_RESULT_NOT_FOUND);
  CHECK_EQ(vantu_controller_set_ordering_window(controller, 9, 1), VANTU_RESULT_NOT_FOUND);
  for (i = 0; i < PUSHERS; ++i) {
    Collector* mine = i < PUSHERS / 2 ? first : second;
    Collector* others = i < PUSHERS / 2 ? second : first;
    CHECK(mine->seen[i + 1][RECORDS_PER_PUSHER - 1]);
    CHECK(!others->seen[i + 1][0]);
  }
  check_source_order(first);
  check_source_order(second);
  check_faults(first);
  check_faults(second);

  /* Partial stops: the talk flag and A first (B left, still running, A free
   * for another session), then B (nothing left: stopped). */
  CHECK_EQ(vantu_controller_stop_partial(controller, 1, 1, 0, &a, 1), VANTU_RESULT_OK);
  check_out_list(controller, 1, &b, 1);
  CHECK_EQ(vantu_controller_is_talk(controller, 1), 0);
  CHECK(vantu_controller_is_started(controller, 1) != 0);
  CHECK_EQ(vantu_controller_start(controller, 2, 0, 0, &a, 1), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_stop_partial(controller, 1, 0, 0, &b, 1), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_is_started(controller, 1), 0);
  CHECK_EQ(vantu_controller_stop_partial(controller, 1, 0, 0, NULL, 1), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(push_one(push_to_session, &targets[0], 1, RECORDS_PER_PUSHER, 0),
           VANTU_RESULT_NOT_STARTED);
  /* A limit of one record on the running session 2, whose worker is free:
   * each push is taken once the one before has been delivered. */
  CHECK_EQ(vantu_controller_set_queue_limit(controller, 2, 1, 0), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_set_ordering_window(controller, 2, 0), VANTU_RESULT_OK);
  CHECK_EQ(push_one(push_to_session, &targets[PUSHERS - 1], PUSHERS, RECORDS_PER_PUSHER, 1000),
           VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_drain(controller, 2, WAIT_MS), VANTU_RESULT_OK);
  CHECK_EQ(collector_count(second), PUSHERS / 2 * RECORDS_PER_PUSHER + 1);

  vantu_controller_stop(controller, 2);
  CHECK_EQ(vantu_controller_is_started(controller, 2), 0);
  check_out_list(controller, 2, NULL, 0);
  vantu_controller_remove_client(controller, 1);
  CHECK_EQ(vantu_controller_get_client(controller, 1), VANTU_RESULT_NOT_FOUND);
  vantu_controller_remove_all_clients(controller);
  CHECK_EQ(vantu_controller_get_client(controller, 2), VANTU_RESULT_NOT_FOUND);
  vantu_controller_delete(controller);
  check_faults(first);
  check_faults(second);
  collector_destroy(first);
  collector_destroy(second);
  free(first);
  free(second);
}

/* Copies share the clients, and each session's callback lives as long as
 * any copy holds its client: here it delivers after the controller that it
 * was added to has been deleted, and after an assignment's source has. */
static void test_controller_copies(void) {
  VantuController* original = NULL;
  VantuController* copy = NULL;
  VantuController* target = NULL;
  Collector* shared = (Collector*)malloc(sizeof(Collector));
  Collector* dropped = (Collector*)malloc(sizeof(Collector));
  SessionTarget session;
  const VantuGuid a = output_guid(1);
  if (shared == NULL || dropped == NULL) abort();
  collector_init(shared);
  collector_init(dropped);
  shared->session = 2;
  dropped->session = 5;

  CHECK_EQ(vantu_controller_new(&original), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_new(&target), VANTU_RESULT_OK);
  if (original == NULL || target == NULL) return;
  CHECK_EQ(vantu_controller_add_client(original, 2, on_session_record, shared), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_start(original, 2, 0, 1, &a, 1), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_copy(original, &copy), VANTU_RESULT_OK);
  if (copy == NULL) return;

  /* Removed from the original, the session runs on in the copy. */
  vantu_controller_remove_client(original, 2);
  CHECK_EQ(vantu_controller_get_client(original, 2), VANTU_RESULT_NOT_FOUND);
  CHECK(vantu_controller_is_started(copy, 2) != 0);
  CHECK_EQ(vantu_controller_is_to_server(copy, 2), 1);
  check_out_list(copy, 2, &a, 1);
  vantu_controller_delete(original);
  session.controller = copy;
  session.session = 2;
  CHECK_EQ(push_one(push_to_session, &session, 1, 0, 0), VANTU_RESULT_OK);
  CHECK(wait_for_count(shared, 1));

  /* Assigned over: the target's own session goes, the copy's comes. */
  CHECK_EQ(vantu_controller_add_client(target, 5, on_session_record, dropped), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_start(target, 5, 0, 0, NULL, 0), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_assign(target, copy), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_assign(target, target), VANTU_RESULT_OK);
  CHECK_EQ(vantu_controller_get_client(target, 5), VANTU_RESULT_NOT_FOUND);
  CHECK_EQ(vantu_controller_get_client(target, 2), VANTU_RESULT_OK);
  vantu_controller_delete(copy);
  session.controller = target;
  CHECK_EQ(push_one(push_to_session, &session, 1, 1, 1), VANTU_RESULT_OK);
  CHECK(wait_for_count(shared, 2));

  vantu_controller_stop_all(target);
  CHECK_EQ(vantu_controller_is_started(target, 2), 0);
  check_out_list(target, 2, &a, 1);
  vantu_controller_delete(target);
  CHECK_EQ(collector_count(shared), 2);
  CHECK_EQ(collector_count(dropped), 0);
  check_source_order(shared);
  check_faults(shared);
  collector_destroy(shared);
  collector_destroy(dropped);
  free(shared);
  free(dropped);
}

/* ---- The stream manager ---- */

typedef struct Allocations {
  int mallocs;
  int frees;
  void* lastMalloc;
} Allocations;

/* The pair that a host that also pushes into the manager can use: every
 * block, decoded or pushed, is one of vantu_record_alloc. */
static void* counted_malloc(void* user, uint64_t size) {
  Allocations* allocations = (Allocations*)user;
  ++allocations->mallocs;
  allocations->lastMalloc = vantu_record_alloc(size);
  return allocations->lastMalloc;
}

static void counted_free(void* user, void* record) {
  ++((Allocations*)user)->frees;
  vantu_record_free((VantuStream*)record);
}

/* 160 bytes of mu-law: 0xFF, 0x00, 0x80 and 0x7F again and again. */
static VantuStream* make_pcmu_record(uint32_t source, int64_t timestamp) {
  static const uint8_t pattern[4] = {0xFF, 0x00, 0x80, 0x7F};
  const uint32_t size = 160;
  VantuStream* record = vantu_record_alloc(VANTU_STREAM_HEADER_SIZE + size);
  uint32_t i;
  if (record == NULL) abort();
  record->magic = VANTU_STREAM_MAGIC;
  record->mediaType = VANTU_MEDIA_TYPE_AUDIO;
  record->encoded = 1;
  vantu_record_set_audio_format(record, VANTU_AUDIO_CODEC_PCMU, 8000, 1, 0, 0);
  record->streamId.guid = source_guid(source);
  record->streamId.index = 3;
  record->timestamp = timestamp;
  record->dataSize = size;
  for (i = 0; i < size; ++i) vantu_record_payload(record)[i] = pattern[i % 4];
  return record;
}

static void check_decoded(const VantuStream* in, VantuStream* out) {
  static const int16_t expected[4] = {0, -32124, 32124, 0};
  int16_t sample;
  uint32_t i;
  int wrong = 0;
  CHECK_EQ(out->magic, VANTU_STREAM_MAGIC);
  CHECK_EQ(out->encoded, 0);
  CHECK_EQ(out->dataSize, 320);
  CHECK_EQ(out->desc.audioRaw.sampleRate, 8000);
  CHECK_EQ(out->desc.audioRaw.channels, 1);
  CHECK_EQ(out->desc.audioRaw.bitsPerSample, 16);
  CHECK_EQ(out->timestamp, in->timestamp);
  CHECK(vantu_stream_id_compare(&out->streamId, &in->streamId) == 0);
  for (i = 0; i < 160 && out->dataSize == 320; ++i) {
    memcpy(&sample, vantu_record_payload(out) + 2 * i, 2);
    if (sample != expected[i % 4]) ++wrong;
  }
  CHECK_EQ(wrong, 0);
}

static void test_stream_mgr_decode(void) {
  VantuStreamMgr* mgr = NULL;
  Allocations allocations;
  VantuStream* in = make_pcmu_record(1, 77);
  VantuStream* out = in; /* must be overwritten */
  memset(&allocations, 0, sizeof allocations);

  CHECK_EQ(vantu_stream_mgr_new(&mgr), VANTU_RESULT_OK);
  if (mgr == NULL) return;
  CHECK_EQ(vantu_stream_mgr_set_allocator(mgr, counted_malloc, NULL, &allocations),
           VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_stream_mgr_set_allocator(mgr, counted_malloc, counted_free, &allocations),
           VANTU_RESULT_OK);

  /* Before the codecs are loaded: a buffer is taken and given back. */
  CHECK_EQ(vantu_stream_mgr_decode_stream(mgr, in, &out), VANTU_RESULT_DECODER_FAILED);
  CHECK(out == NULL);
  CHECK_EQ(allocations.mallocs, 1);
  CHECK_EQ(allocations.frees, 1);
  out = in;
  CHECK_EQ(vantu_stream_mgr_decode_stream(mgr, NULL, &out), VANTU_RESULT_INVALID_PARAM);
  CHECK(out == NULL);
  in->mediaType = VANTU_MEDIA_TYPE_VIDEO;
  CHECK_EQ(vantu_stream_mgr_decode_stream(mgr, in, &out), VANTU_RESULT_MEDIA_TYPE_MISMATCH);
  in->mediaType = VANTU_MEDIA_TYPE_AUDIO;

  vantu_stream_mgr_load_codecs(mgr);
  CHECK_EQ(vantu_stream_mgr_decode_stream(mgr, in, &out), VANTU_RESULT_OK);
  if (out != NULL) {
    CHECK(out == allocations.lastMalloc);
    check_decoded(in, out);
    counted_free(&allocations, out); /* from our malloc: our free */
  }
  CHECK_EQ(allocations.mallocs, 2);
  CHECK_EQ(allocations.frees, 2);

  /* Without an allocator the library makes the record, and the host
   * releases it with vantu_record_free. */
  CHECK_EQ(vantu_stream_mgr_set_allocator(mgr, NULL, NULL, NULL), VANTU_RESULT_OK);
  out = NULL;
  CHECK_EQ(vantu_stream_mgr_decode_stream(mgr, in, &out), VANTU_RESULT_OK);
  if (out != NULL) check_decoded(in, out);
  vantu_record_free(out);
  CHECK_EQ(allocations.mallocs, 2);

  vantu_stream_mgr_delete(mgr);
  vantu_record_free(in);
}

static void test_stream_mgr_queue(void) {
  /* Pushed in this order; popped by timestamp, ties to the smaller id. */
  static const struct {
    uint32_t source;
    int64_t timestamp;
    int popped; /* position in the pop order */
  } rows[] = {
      {2, 5, 2},
      {1, 3, 0},
      {2, 9, 3},
      {1, 5, 1},
  };
  const size_t count = sizeof rows / sizeof rows[0];
  VantuStreamMgr* mgr = NULL;
  Allocations allocations;
  VantuStream* pushed[4];
  VantuStreamId first;
  size_t i;
  memset(&allocations, 0, sizeof allocations);

  CHECK_EQ(vantu_stream_mgr_new(&mgr), VANTU_RESULT_OK);
  if (mgr == NULL) return;
  CHECK(vantu_stream_mgr_is_empty(mgr) != 0);
  CHECK(vantu_stream_mgr_pop_stream(mgr) == NULL);
  CHECK_EQ(vantu_stream_mgr_push_stream(mgr, NULL), VANTU_RESULT_INVALID_PARAM);
  for (i = 0; i < count; ++i) {
    pushed[i] = make_record(rows[i].source, (uint32_t)i, rows[i].timestamp, 1);
    CHECK_EQ(vantu_stream_mgr_push_stream(mgr, pushed[i]), VANTU_RESULT_OK);
  }
  CHECK_EQ(vantu_stream_mgr_get_stream_count(mgr), count);
  first.guid = source_guid(1);
  first.index = 0;
  CHECK_EQ(vantu_stream_mgr_get_source_stream_count(mgr, &first), 2);
  CHECK(vantu_stream_mgr_peek_stream(mgr) == pushed[1]);
  for (i = 0; i < count; ++i) {
    size_t expected = 0;
    size_t row;
    VantuStream* popped = vantu_stream_mgr_pop_stream(mgr);
    for (row = 0; row < count; ++row) {
      if (rows[row].popped == (int)i) expected = row;
    }
    CHECK(popped == pushed[expected]);
    vantu_record_free(popped); /* a popped record is the caller's */
  }
  CHECK(vantu_stream_mgr_pop_stream(mgr) == NULL);

  /* Queued records that the manager discards go to the allocator's free. */
  CHECK_EQ(vantu_stream_mgr_set_allocator(mgr, counted_malloc, counted_free, &allocations),
           VANTU_RESULT_OK);
  for (i = 0; i < count; ++i) {
    CHECK_EQ(vantu_stream_mgr_push_stream(
                 mgr, make_record(rows[i].source, (uint32_t)i, rows[i].timestamp, 0)),
             VANTU_RESULT_OK);
  }
  vantu_stream_mgr_skip_stream_to(mgr, &first, 3);
  CHECK_EQ(allocations.frees, 1);
  vantu_stream_mgr_reset(mgr);
  CHECK_EQ(allocations.frees, (int)count);
  CHECK(vantu_stream_mgr_is_empty(mgr) != 0);
  CHECK_EQ(vantu_stream_mgr_push_stream(mgr, make_record(1, 9, 9, 0)), VANTU_RESULT_OK);
  vantu_stream_mgr_delete(mgr);
  CHECK_EQ(allocations.frees, (int)count + 1);
  CHECK_EQ(allocations.mallocs, 0);
}

/* Every function given no handle: nothing happens, and the answer says so. */
static void test_null_handles(void) {
  VantuStreamId id;
  size_t count = 1;
  VantuStream* out = NULL;
  memset(&id, 0, sizeof id);
  CHECK_EQ(vantu_client_new(NULL), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_client_create(NULL, 1), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_client_start(NULL), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_client_push_stream(NULL, NULL), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_client_is_started(NULL), 0);
  CHECK_EQ(vantu_client_get_session_id(NULL), 0);
  vantu_client_set_observer(NULL, on_client_record, NULL);
  vantu_client_stop(NULL);
  vantu_client_destroy(NULL);
  vantu_client_delete(NULL);
  CHECK_EQ(vantu_controller_new(NULL), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_controller_copy(NULL, NULL), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_controller_assign(NULL, NULL), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_controller_add_client(NULL, 1, on_session_record, NULL),
           VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_controller_start(NULL, 1, 0, 0, NULL, 0), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_controller_get_audio_out_list(NULL, 1, NULL, &count), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(count, 1);
  CHECK_EQ(vantu_controller_is_talk(NULL, 1), 0);
  vantu_controller_stop(NULL, 1);
  vantu_controller_stop_all(NULL);
  vantu_controller_remove_client(NULL, 1);
  vantu_controller_remove_all_clients(NULL);
  vantu_controller_delete(NULL);
  CHECK_EQ(vantu_stream_mgr_new(NULL), VANTU_RESULT_INVALID_PARAM);
  CHECK_EQ(vantu_stream_mgr_decode_stream(NULL, NULL, &out), VANTU_RESULT_INVALID_PARAM);
  CHECK(vantu_stream_mgr_pop_stream(NULL) == NULL);
  CHECK_EQ(vantu_stream_mgr_get_source_stream_count(NULL, &id), 0);
  vantu_stream_mgr_load_codecs(NULL);
  vantu_stream_mgr_delete(NULL);
  CHECK(vantu_record_alloc(VANTU_STREAM_HEADER_SIZE - 1) == NULL);
  CHECK(vantu_record_payload(NULL) == NULL);
  CHECK_EQ(vantu_record_stamp_watermark(NULL, 200), VANTU_RESULT_INVALID_PARAM);
  vantu_record_free(NULL);
}

int main(void) {
  test_null_handles();
  test_client_states();
  test_client_threads();
  test_client_drain_limit_window();
  test_controller_out_list_room();
  test_controller_sessions();
  test_controller_copies();
  test_stream_mgr_decode();
  test_stream_mgr_queue();
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("C host: every check passed\n");
  return 0;
}
