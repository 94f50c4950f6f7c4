#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/result.h"

namespace fenru::carve {

// A set of pieces always has at least this many: the boot disk asks for three, and trailing
// empty pieces join harmlessly.
inline constexpr std::size_t kMinPieces = 3;
inline constexpr std::size_t kMaxPieces = 999;  // the extension holds three digits

// "1433600" or "1400K" (K = 1024 bytes); nullopt when not a positive size.
std::optional<std::uint64_t> parseSize(std::string_view text);

// Sizes of the pieces for a file of total bytes: full pieces, then the rest, then empty
// pieces up to kMinPieces.
std::vector<std::uint64_t> pieceSizes(std::uint64_t total, std::uint64_t maxPiece);

// True for a plain DOS 8.3 file name (no drive, no folder, no wildcard).
bool isPlainName(std::string_view name);

// "AV.ZIP", 1 -> "AV.001"; the name's base, upper-cased.
std::string pieceName(std::string_view file, std::size_t number);

// What a run did, one line each, for the user.
struct Report {
  std::vector<std::string> lines;
};

// /S: cuts file (in folder) into pieces of at most maxPiece bytes. Stale pieces numbered
// past the new set are removed, so a later join cannot pick them up.
Result<Report> split(const std::filesystem::path& folder, std::string_view file,
                     std::uint64_t maxPiece);
// /J: joins the pieces .001, .002, ... (up to the first number missing) into file.
Result<Report> join(const std::filesystem::path& folder, std::string_view file);

// The whole command line (without the program name): "/S AV.ZIP 1400K" or "/J AV.ZIP".
Result<Report> run(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Case-insensitive lookup of a name in folder, as DOS programs see it.
std::optional<std::string> findName(const std::filesystem::path& folder, std::string_view name);

}  // namespace fenru::carve
