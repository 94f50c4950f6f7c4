/*
 * Decides which list entries may be used as file names, and makes any entry fit to show. A name
 * passes by what is allowed, not by what is forbidden: a character outside the fixed set, such as
 * a blank, colon or wildcard, refuses it.
 */
#include "update/list_entry.h"

#include <array>
#include <cctype>

#include "dos/drive_map.h"

namespace fenru {

namespace {

constexpr std::string_view kNameSymbols = "_$~!#&@'(){}^`-";

constexpr std::array<std::string_view, 12> kDevices{
    "AUX", "CLOCK$", "COM1", "COM2", "COM3", "COM4", "CON", "LPT1", "LPT2", "LPT3", "NUL", "PRN"};

bool nameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || kNameSymbols.find(c) != std::string_view::npos;
}

bool part(std::string_view s, std::size_t maxLength, bool mayBeEmpty) {
  if (s.size() > maxLength || (s.empty() && !mayBeEmpty)) return false;
  for (char c : s)
    if (!nameChar(c)) return false;
  return true;
}

}  // namespace

bool isPlainListEntry(std::string_view entry) {
  // Splits at the first dot, so a second one lands in the extension and is refused there: A.B.C
  // gives the extension B.C.
  std::size_t dot = entry.find('.');
  std::string_view base = entry.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : entry.substr(dot + 1);
  if (!part(base, 8, false) || !part(ext, 3, true)) return false;
  // Only the base is compared, since DOS takes CON.AVC for the device as well.
  for (std::string_view device : kDevices)
    if (dos::upperCase(base) == device) return false;
  return dos::isValid83(entry);
}

std::string printableEntry(std::string_view entry, std::size_t width) {
  std::string out;
  for (char c : entry) {
    if (out.size() == width) break;
    unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  // At width 76, an entry of 80 characters shows its first 73 and the dots.
  if (entry.size() > width && width >= 3) out.replace(width - 3, 3, "...");
  return out;
}

}  // namespace fenru
