/*
 * Fills one static table with the addresses of the libarchive calls the scanner uses, looked up by
 * name in the library opened at run time. The public function hands load to loadedOnce and returns
 * the table's address, or nullptr when the library does not open or a call is absent. Callers
 * check that pointer once and then call through the fields.
 */
#include "tools/scanner/archive_library.h"

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

const ArchiveLibrary* load() {
  void* lib = openLibrary(FENRU_LIBARCHIVE);
  if (!lib) return nullptr;
  static ArchiveLibrary calls;
  bool ok = true;
// The field name makes the symbol name, so read_new is looked up as "archive_read_new"; a field
// spelled otherwise would not be found. bindCall stands before && so that it still runs after an
// earlier failure.
#define FENRU_BIND(field) ok = bindCall(lib, "archive_" #field, calls.field) && ok
  FENRU_BIND(read_new);
  FENRU_BIND(read_free);
  FENRU_BIND(read_support_filter_gzip);
  FENRU_BIND(read_support_filter_bzip2);
  FENRU_BIND(read_support_filter_xz);
  FENRU_BIND(read_support_format_zip);
  FENRU_BIND(read_support_format_tar);
  FENRU_BIND(read_support_format_7zip);
  FENRU_BIND(read_support_format_rar);
  FENRU_BIND(read_support_format_rar5);
  FENRU_BIND(read_support_format_raw);
  FENRU_BIND(read_support_format_empty);
  FENRU_BIND(read_support_filter_zstd);
  FENRU_BIND(read_support_filter_lz4);
  FENRU_BIND(read_support_filter_lzip);
  FENRU_BIND(read_support_filter_compress);
  FENRU_BIND(read_support_filter_rpm);
  FENRU_BIND(read_support_format_zip_streamable);
  FENRU_BIND(read_support_format_cab);
  FENRU_BIND(read_support_format_iso9660);
  FENRU_BIND(read_support_format_cpio);
  FENRU_BIND(read_support_format_lha);
  FENRU_BIND(read_support_format_xar);
  FENRU_BIND(read_support_format_ar);
  FENRU_BIND(read_set_read_callback);
  FENRU_BIND(read_set_seek_callback);
  FENRU_BIND(read_set_skip_callback);
  FENRU_BIND(read_set_callback_data);
  FENRU_BIND(read_open1);
  FENRU_BIND(read_header_position);
  FENRU_BIND(filter_count);
  FENRU_BIND(read_open_memory);
  FENRU_BIND(read_open_fd);
  FENRU_BIND(read_next_header);
  FENRU_BIND(read_data);
  FENRU_BIND(error_string);
  FENRU_BIND(entry_filetype);
  FENRU_BIND(entry_is_encrypted);
  FENRU_BIND(entry_pathname);
  FENRU_BIND(entry_pathname_utf8);
  FENRU_BIND(entry_size);
  FENRU_BIND(entry_size_is_set);
#undef FENRU_BIND
  // One failed lookup withholds the whole table, so no caller meets a half-filled one.
  return ok ? &calls : nullptr;
}

}  // namespace

const ArchiveLibrary* archiveLibrary() { return loadedOnce(&load); }

}  // namespace fenru::scanner
