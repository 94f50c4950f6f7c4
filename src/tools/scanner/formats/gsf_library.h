#pragma once

#include <gsf/gsf.h>

namespace fenru::scanner {

// The calls made into libgsf (and the GLib calls its objects need), loaded the first time an
// OLE2 document is opened.
struct GsfLibrary {
  decltype(&::gsf_input_memory_new) input_memory_new;
  decltype(&::gsf_infile_msole_new) infile_msole_new;
  decltype(&::gsf_infile_num_children) infile_num_children;
  decltype(&::gsf_infile_name_by_index) infile_name_by_index;
  decltype(&::gsf_infile_child_by_index) infile_child_by_index;
  decltype(&::gsf_input_size) input_size;
  decltype(&::gsf_input_read) input_read;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_error_free) error_free;
};
const GsfLibrary* gsfLibrary();

inline constexpr const char* kNoGsf = "cannot load the OLE2 library (libgsf)";

}  // namespace fenru::scanner
