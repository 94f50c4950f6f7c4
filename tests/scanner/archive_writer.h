#pragma once

// Archives written in memory with libarchive, for the scanner's tests to open.

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fenru::scanner::test {

using Bytes = std::vector<std::uint8_t>;

// format: as libarchive names it ("zip", "7zip", "ustar", "newc", "iso9660", "raw", ...);
// options: its write options, or nullptr; filter: a compression on top ("gzip", "zstd", ...),
// or nullptr.
inline Bytes writeArchive(const char* format, const char* options, const char* filter,
                          const std::vector<std::pair<std::string, Bytes>>& entries) {
  Bytes out;
  archive* a = archive_write_new();
  archive_write_set_format_by_name(a, format);
  if (options) archive_write_set_options(a, options);
  if (filter) archive_write_add_filter_by_name(a, filter);
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open2(
      a, &out, nullptr,
      [](archive*, void* ctx, const void* buf, size_t n) -> la_ssize_t {
        auto* o = static_cast<Bytes*>(ctx);
        o->insert(o->end(), static_cast<const std::uint8_t*>(buf), static_cast<const std::uint8_t*>(buf) + n);
        return la_ssize_t(n);
      },
      nullptr, nullptr);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace fenru::scanner::test
