#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fenru {

// The SHA-256 of a file's bytes as 64 lower-case hex digits; nullopt when it cannot be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& file);

// True for 64 hex digits, either case.
bool isSha256Text(std::string_view text);
// Compares two digests in hex, ignoring case.
bool sameDigest(std::string_view a, std::string_view b);

}  // namespace fenru
