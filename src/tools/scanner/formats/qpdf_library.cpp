/*
 * Binds the qpdf C functions by name at run time, so the program can start and run without the
 * library. The loader opens the shared library, fills one static table of function pointers and
 * returns its address, or null when the library or a needed function is missing. The accessor at
 * the end passes that loader to loadedOnce and returns what it gives.
 */
#include "tools/scanner/formats/qpdf_library.h"

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

const QpdfLibrary* load() {
  void* lib = openLibrary(FENRU_LIBQPDF);
  if (!lib) return nullptr;
  static QpdfLibrary calls;
  bool ok = true;
// The bind call stands before "&& ok" so that it runs for every name, even after an earlier one
// has failed; the other way round, the first miss would skip the rest.
#define FENRU_BIND(field, name) ok = bindCall(lib, name, calls.field) && ok
  FENRU_BIND(init, "qpdf_init");
  FENRU_BIND(cleanup, "qpdf_cleanup");
  FENRU_BIND(silence_errors, "qpdf_silence_errors");
  FENRU_BIND(set_suppress_warnings, "qpdf_set_suppress_warnings");
  FENRU_BIND(set_attempt_recovery, "qpdf_set_attempt_recovery");
  FENRU_BIND(set_ignore_xref_streams, "qpdf_set_ignore_xref_streams");
  FENRU_BIND(read_memory, "qpdf_read_memory");
  FENRU_BIND(get_error, "qpdf_get_error");
  FENRU_BIND(get_error_message_detail, "qpdf_get_error_message_detail");
  FENRU_BIND(get_object_by_id, "qpdf_get_object_by_id");
  FENRU_BIND(oh_release, "qpdf_oh_release");
  FENRU_BIND(oh_is_null, "qpdf_oh_is_null");
  FENRU_BIND(oh_is_stream, "qpdf_oh_is_stream");
  FENRU_BIND(oh_is_dictionary, "qpdf_oh_is_dictionary");
  FENRU_BIND(oh_is_array, "qpdf_oh_is_array");
  FENRU_BIND(oh_is_name, "qpdf_oh_is_name");
  FENRU_BIND(oh_is_integer, "qpdf_oh_is_integer");
  FENRU_BIND(oh_is_string, "qpdf_oh_is_string");
  FENRU_BIND(oh_is_name_and_equals, "qpdf_oh_is_name_and_equals");
  FENRU_BIND(oh_get_dict, "qpdf_oh_get_dict");
  FENRU_BIND(oh_get_key, "qpdf_oh_get_key");
  FENRU_BIND(oh_has_key, "qpdf_oh_has_key");
  FENRU_BIND(oh_get_array_n_items, "qpdf_oh_get_array_n_items");
  FENRU_BIND(oh_get_array_item, "qpdf_oh_get_array_item");
  FENRU_BIND(oh_get_name, "qpdf_oh_get_name");
  FENRU_BIND(oh_get_int_value, "qpdf_oh_get_int_value");
  FENRU_BIND(oh_get_utf8_value, "qpdf_oh_get_utf8_value");
  FENRU_BIND(oh_get_object_id, "qpdf_oh_get_object_id");
  FENRU_BIND(oh_get_stream_data, "qpdf_oh_get_stream_data");
#undef FENRU_BIND
  // One missing function rejects the whole table, so a caller with a non-null pointer can use any
  // field without checking it.
  return ok ? &calls : nullptr;
}

}  // namespace

const QpdfLibrary* qpdfLibrary() { return loadedOnce(&load); }

}  // namespace fenru::scanner
