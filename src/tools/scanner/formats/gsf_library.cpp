/*
 * Binds the libgsf and GLib calls at run time into one static table, which is handed out complete
 * or not at all. The loader also silences GLib's default log output and initialises libgsf before
 * a caller sees the table.
 */
#include "tools/scanner/formats/gsf_library.h"

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

// The library says what it thinks of a damaged file on stderr, which is the user's screen;
// the report says it instead.
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

const GsfLibrary* load() {
  void* lib = openLibrary(FENRU_LIBGSF);
  if (!lib) return nullptr;
  static GsfLibrary calls;
  decltype(&::gsf_init) init = nullptr;
  decltype(&::g_log_set_default_handler) setLogHandler = nullptr;
  bool ok = bindCall(lib, "gsf_init", init);
  // The bind stands before "&& ok", so each name is still looked up after an earlier one failed;
  // one failure keeps ok false.
  ok = bindCall(lib, "g_log_set_default_handler", setLogHandler) && ok;
#define FENRU_BIND(field, name) ok = bindCall(lib, name, calls.field) && ok
  FENRU_BIND(input_memory_new, "gsf_input_memory_new");
  FENRU_BIND(infile_msole_new, "gsf_infile_msole_new");
  FENRU_BIND(infile_num_children, "gsf_infile_num_children");
  FENRU_BIND(infile_name_by_index, "gsf_infile_name_by_index");
  FENRU_BIND(infile_child_by_index, "gsf_infile_child_by_index");
  FENRU_BIND(input_size, "gsf_input_size");
  FENRU_BIND(input_read, "gsf_input_read");
  FENRU_BIND(object_unref, "g_object_unref");
  FENRU_BIND(error_free, "g_error_free");
#undef FENRU_BIND
  if (!ok) return nullptr;
  // Set before init(), so that what the library logs while starting is dropped too.
  setLogHandler(&quiet, nullptr);
  init();
  return &calls;
}

}  // namespace

const GsfLibrary* gsfLibrary() { return loadedOnce(&load); }

}  // namespace fenru::scanner
