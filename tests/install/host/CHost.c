/* A host in C99 against the installed tree: <Vantu/vantu.h> alone, the
 * library by its CMake package or by pkg-config, the version of the headers
 * against the library's, decodes through the installed codec folder (the
 * platform's G.711 plug-in and the plug-in of tests/install/plugin, built
 * against the installed tree) and a controller session. Exits 0 when every
 * check passed. */
#include <Vantu/vantu.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

/* The codec number of the plug-in of tests/install/plugin. */
#define BYTE_CODEC_NUMBER 0x7E01

/* Decodes four bytes of 8-bit PCM through that plug-in, as source stream 1
 * (each source keeps the decoder of its first record). */
static void check_byte_codec(VantuStreamMgr* mgr) {
  static const uint8_t bytes[4] = {0, 128, 255, 64};
  static const int16_t expected[4] = {-32768, 0, 32512, -16384};
  VantuStream* in = vantu_record_alloc(VANTU_STREAM_HEADER_SIZE + sizeof bytes);
  VantuStream* out = NULL;
  int16_t samples[4];
  check(in != NULL, "record allocated");
  if (in == NULL) return;
  in->magic = VANTU_STREAM_MAGIC;
  in->mediaType = VANTU_MEDIA_TYPE_AUDIO;
  in->encoded = 1;
  in->streamId.index = 1;
  in->dataSize = sizeof bytes;
  vantu_record_set_audio_format(in, BYTE_CODEC_NUMBER, 8000, 1, 0, 0);
  memcpy(vantu_record_payload(in), bytes, sizeof bytes);
  check(vantu_stream_mgr_decode_stream(mgr, in, &out) == VANTU_RESULT_OK,
        "decoded through the plug-in built against the installed tree");
  if (out != NULL) {
    check(out->dataSize == sizeof samples, "two bytes of PCM per byte");
    memcpy(samples, vantu_record_payload(out), sizeof samples);
    check(memcmp(samples, expected, sizeof samples) == 0, "the plug-in's samples");
  }
  vantu_record_free(out);
  vantu_record_free(in);
}

static void on_record(void* user, uint64_t sessionId, VantuStream* record) {
  (void)user;
  (void)sessionId;
  (void)record;
}

int main(void) {
  VantuStreamMgr* mgr = NULL;
  VantuController* controller = NULL;
  VantuStream* in = vantu_record_alloc(VANTU_STREAM_HEADER_SIZE + 160);
  VantuStream* out = NULL;
  int16_t sample = 1;

  check(vantu_version() == VANTU_AMC_VERSION, "library of the headers' version");
  check(strcmp(vantu_version_string(), VANTU_AMC_VERSION_STRING) == 0, "version string");
  check(strcmp(vantu_result_name(VANTU_RESULT_QUEUE_FULL), "ResultQueueFull") == 0, "result name");

  check(in != NULL, "record allocated");
  if (in == NULL) return 1;
  in->magic = VANTU_STREAM_MAGIC;
  in->mediaType = VANTU_MEDIA_TYPE_AUDIO;
  in->encoded = 1;
  in->dataSize = 160;
  vantu_record_set_audio_format(in, VANTU_AUDIO_CODEC_PCMU, 8000, 1, 0, 0);
  memset(vantu_record_payload(in), 0xFF, 160);

  check(vantu_stream_mgr_new(&mgr) == VANTU_RESULT_OK, "stream manager made");
  vantu_stream_mgr_load_codecs(mgr);
  check(vantu_stream_mgr_decode_stream(mgr, in, &out) == VANTU_RESULT_OK,
        "decoded through the installed codec folder");
  if (out != NULL) {
    check(out->dataSize == 320, "320 bytes of PCM");
    memcpy(&sample, vantu_record_payload(out), sizeof sample);
    check(sample == 0, "mu-law silence");
  }
  vantu_record_free(out);
  vantu_record_free(in);
  check_byte_codec(mgr);
  vantu_stream_mgr_delete(mgr);

  check(vantu_controller_new(&controller) == VANTU_RESULT_OK, "controller made");
  check(vantu_controller_add_client(controller, 1, on_record, NULL) == VANTU_RESULT_OK,
        "session added");
  check(vantu_controller_start(controller, 1, 1, 0, NULL, 0) == VANTU_RESULT_OK, "session started");
  check(vantu_controller_is_started(controller, 1) != 0, "session runs");
  vantu_controller_delete(controller);

  if (failures != 0) return 1;
  printf("installed C host: ok\n");
  return 0;
}
