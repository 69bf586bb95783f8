/* Vantu/vantu.h on its own in strict C99 (-std=c99 -pedantic, warnings as
 * errors), with no feature macros, and every function that it declares
 * taken by address, so that the program links only when the library exports
 * each of them. */
#include <Vantu/vantu.h>

/* A host's own record type check, as a C99 host without static assertions
 * writes it. */
typedef char header_check_record_size[sizeof(VantuStream) == VANTU_STREAM_HEADER_SIZE ? 1 : -1];

typedef void (*AnyFunction)(void);

#define FUNCTION(name) (AnyFunction) name

/* Read by the C++ part, so that nothing here is unused. */
const AnyFunction headerCheckFunctions[] = {
    FUNCTION(vantu_version),
    FUNCTION(vantu_version_string),
    FUNCTION(vantu_result_name),
    FUNCTION(vantu_result_meaning),
    FUNCTION(vantu_record_alloc),
    FUNCTION(vantu_record_free),
    FUNCTION(vantu_record_payload),
    FUNCTION(vantu_record_stamp_watermark),
    FUNCTION(vantu_record_set_audio_format),
    FUNCTION(vantu_guid_compare),
    FUNCTION(vantu_stream_id_compare),
    FUNCTION(vantu_client_new),
    FUNCTION(vantu_client_delete),
    FUNCTION(vantu_client_create),
    FUNCTION(vantu_client_set_observer),
    FUNCTION(vantu_client_start),
    FUNCTION(vantu_client_stop),
    FUNCTION(vantu_client_destroy),
    FUNCTION(vantu_client_is_created),
    FUNCTION(vantu_client_is_started),
    FUNCTION(vantu_client_get_session_id),
    FUNCTION(vantu_client_get_media_id),
    FUNCTION(vantu_client_get_media_type),
    FUNCTION(vantu_client_push_stream),
    FUNCTION(vantu_client_drain),
    FUNCTION(vantu_client_set_queue_limit),
    FUNCTION(vantu_client_set_ordering_window),
    FUNCTION(vantu_controller_new),
    FUNCTION(vantu_controller_copy),
    FUNCTION(vantu_controller_assign),
    FUNCTION(vantu_controller_delete),
    FUNCTION(vantu_controller_add_client),
    FUNCTION(vantu_controller_remove_client),
    FUNCTION(vantu_controller_remove_all_clients),
    FUNCTION(vantu_controller_get_client),
    FUNCTION(vantu_controller_is_started),
    FUNCTION(vantu_controller_push_stream),
    FUNCTION(vantu_controller_drain),
    FUNCTION(vantu_controller_set_queue_limit),
    FUNCTION(vantu_controller_set_ordering_window),
    FUNCTION(vantu_controller_is_talk),
    FUNCTION(vantu_controller_is_to_server),
    FUNCTION(vantu_controller_start),
    FUNCTION(vantu_controller_stop_partial),
    FUNCTION(vantu_controller_stop),
    FUNCTION(vantu_controller_stop_all),
    FUNCTION(vantu_controller_get_audio_out_list),
    FUNCTION(vantu_stream_mgr_new),
    FUNCTION(vantu_stream_mgr_delete),
    FUNCTION(vantu_stream_mgr_set_allocator),
    FUNCTION(vantu_stream_mgr_load_codecs),
    FUNCTION(vantu_stream_mgr_reset),
    FUNCTION(vantu_stream_mgr_push_stream),
    FUNCTION(vantu_stream_mgr_remove_stream),
    FUNCTION(vantu_stream_mgr_pop_stream),
    FUNCTION(vantu_stream_mgr_decode_stream),
    FUNCTION(vantu_stream_mgr_get_stream_count),
    FUNCTION(vantu_stream_mgr_get_source_stream_count),
    FUNCTION(vantu_stream_mgr_is_empty),
    FUNCTION(vantu_stream_mgr_block_stream),
    FUNCTION(vantu_stream_mgr_clear),
    FUNCTION(vantu_stream_mgr_skip_stream_to),
    FUNCTION(vantu_stream_mgr_peek_stream),
    FUNCTION(vantu_stream_mgr_advance_stream),
};
const unsigned headerCheckFunctionCount =
    (unsigned)(sizeof headerCheckFunctions / sizeof headerCheckFunctions[0]);
