#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace fenru::scanner {

// The files a text holds uuencoded: from a line "begin 644 name" (or "begin-base64 644 name")
// to "end" (or "===="). Each is handed to `visit` with its name, decoded up to `cap` bytes
// (cut says it went on); visit returns false to stop.
void forEachUuFile(std::string_view text, std::size_t cap,
                   const std::function<bool(std::string name, std::string data, bool cut)>& visit);

}  // namespace fenru::scanner
