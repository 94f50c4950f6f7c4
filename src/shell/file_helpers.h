#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dos/drive_map.h"

namespace fenru::shell {

namespace fs = std::filesystem;

// The drive and folder part of a path as typed ("C:\TEMPA\" of "C:\TEMPA\*.*", "" of "A.TXT").
std::string typedPrefix(std::string_view typed);

// The folder a resolved path names (its folder, with the last component when that is a folder).
dos::Location folderOf(const dos::Resolved& r);

// "C:\SUB\NAME.EXT": the full DOS path of an entry in a resolved folder, in upper case.
std::string dosPathOf(const dos::Location& folder, std::string_view name);

bool isReadOnly(const fs::path& host);             // no host write permission
bool sameFile(const fs::path& a, const fs::path& b);
bool isFile(const fs::path& host);                 // a regular file, links followed
bool isFolder(const fs::path& host);

// A new name from an old one and a pattern: '?' keeps the old character (REN *.TXT *.BAK).
std::string renamedName(std::string_view oldName, std::string_view pattern);

// Writes a whole new file dst with the bytes of src and the given permission bits; a link in
// dst's place is replaced, never written through.
bool copyBytes(const fs::path& src, const fs::path& dst, unsigned mode);
bool writeText(const fs::path& dst, std::string_view text);

// Answers Y or N to a question on in; anything else asks again. End of input is N.
bool askYesNo(int in, int out, std::string_view question);

}  // namespace fenru::shell
