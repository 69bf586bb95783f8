/* A host in C99 against the installed tree: <Vantu/vantu.h> alone, the
 * library by its CMake package, a decode through the installed codec folder
 * and a controller session. Exits 0 when every check passed. */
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
