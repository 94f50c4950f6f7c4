/*
 * Describes the part of qpdf's C interface that is reached through pointers instead of linked
 * symbols. Callers fetch the table once through the accessor, test it for null, and then make
 * their qpdf calls through its fields; the message constant is there to report the null case.
 */
#pragma once

#include <qpdf/qpdf-c.h>

namespace fenru::scanner {

// The calls made into qpdf's C interface, loaded the first time a PDF is opened.
struct QpdfLibrary {
  // decltype only reads the declared type from qpdf's header and creates no reference to the
  // symbol, so nothing here has to be linked, yet each call is still checked against the real
  // signature.
  decltype(&::qpdf_init) init;
  decltype(&::qpdf_cleanup) cleanup;
  decltype(&::qpdf_silence_errors) silence_errors;
  decltype(&::qpdf_set_suppress_warnings) set_suppress_warnings;
  decltype(&::qpdf_set_attempt_recovery) set_attempt_recovery;
  decltype(&::qpdf_set_ignore_xref_streams) set_ignore_xref_streams;
  decltype(&::qpdf_read_memory) read_memory;
  decltype(&::qpdf_get_error) get_error;
  decltype(&::qpdf_get_error_message_detail) get_error_message_detail;
  decltype(&::qpdf_get_object_by_id) get_object_by_id;
  decltype(&::qpdf_oh_release) oh_release;
  decltype(&::qpdf_oh_is_null) oh_is_null;
  decltype(&::qpdf_oh_is_stream) oh_is_stream;
  decltype(&::qpdf_oh_is_dictionary) oh_is_dictionary;
  decltype(&::qpdf_oh_is_array) oh_is_array;
  decltype(&::qpdf_oh_is_name) oh_is_name;
  decltype(&::qpdf_oh_is_integer) oh_is_integer;
  decltype(&::qpdf_oh_is_string) oh_is_string;
  decltype(&::qpdf_oh_is_name_and_equals) oh_is_name_and_equals;
  decltype(&::qpdf_oh_get_dict) oh_get_dict;
  decltype(&::qpdf_oh_get_key) oh_get_key;
  decltype(&::qpdf_oh_has_key) oh_has_key;
  decltype(&::qpdf_oh_get_array_n_items) oh_get_array_n_items;
  decltype(&::qpdf_oh_get_array_item) oh_get_array_item;
  decltype(&::qpdf_oh_get_name) oh_get_name;
  decltype(&::qpdf_oh_get_int_value) oh_get_int_value;
  decltype(&::qpdf_oh_get_utf8_value) oh_get_utf8_value;
  decltype(&::qpdf_oh_get_object_id) oh_get_object_id;
  decltype(&::qpdf_oh_get_stream_data) oh_get_stream_data;
};
// Null when the library could not be opened or lacks one of the functions above.
const QpdfLibrary* qpdfLibrary();

inline constexpr const char* kNoQpdf = "cannot load the PDF library (qpdf)";

}  // namespace fenru::scanner
