#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace fenru::scanner {

// The calls the scanner makes into libarchive. The library is loaded the first time an archive
// is opened: it and what it pulls in (XML, Unicode tables, a dozen compressors) take
// milliseconds at every start, and most runs never meet an archive.
struct ArchiveLibrary {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_filter_bzip2) read_support_filter_bzip2;
  decltype(&::archive_read_support_filter_xz) read_support_filter_xz;
  decltype(&::archive_read_support_format_zip) read_support_format_zip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_support_format_7zip) read_support_format_7zip;
  decltype(&::archive_read_support_format_rar) read_support_format_rar;
  decltype(&::archive_read_support_format_rar5) read_support_format_rar5;
  decltype(&::archive_read_support_format_raw) read_support_format_raw;
  decltype(&::archive_read_support_format_empty) read_support_format_empty;
  decltype(&::archive_read_support_filter_zstd) read_support_filter_zstd;
  decltype(&::archive_read_support_filter_lz4) read_support_filter_lz4;
  decltype(&::archive_read_support_filter_lzip) read_support_filter_lzip;
  decltype(&::archive_read_support_filter_compress) read_support_filter_compress;
  decltype(&::archive_read_support_filter_rpm) read_support_filter_rpm;
  decltype(&::archive_read_support_format_zip_streamable) read_support_format_zip_streamable;
  decltype(&::archive_read_support_format_cab) read_support_format_cab;
  decltype(&::archive_read_support_format_iso9660) read_support_format_iso9660;
  decltype(&::archive_read_support_format_cpio) read_support_format_cpio;
  decltype(&::archive_read_support_format_lha) read_support_format_lha;
  decltype(&::archive_read_support_format_xar) read_support_format_xar;
  decltype(&::archive_read_support_format_ar) read_support_format_ar;
  decltype(&::archive_read_set_read_callback) read_set_read_callback;
  decltype(&::archive_read_set_seek_callback) read_set_seek_callback;
  decltype(&::archive_read_set_skip_callback) read_set_skip_callback;
  decltype(&::archive_read_set_callback_data) read_set_callback_data;
  decltype(&::archive_read_open1) read_open1;
  decltype(&::archive_read_header_position) read_header_position;
  decltype(&::archive_filter_count) filter_count;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_open_fd) read_open_fd;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_is_encrypted) entry_is_encrypted;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8;
  decltype(&::archive_entry_size) entry_size;
  decltype(&::archive_entry_size_is_set) entry_size_is_set;
};

// Loaded once, from any thread; nullptr when the library or one of its calls is missing.
const ArchiveLibrary* archiveLibrary();

}  // namespace fenru::scanner
