/*
 * Finds uuencoded and base64 blocks in a text and decodes them in one forward pass. Lines are
 * taken one at a time through a shared position; a valid start line opens a block, and the lines
 * after it are decoded until the end mark or, for uuencoding, a line that does not fit. A block
 * that the text cuts off is still handed over with what was decoded, and the search then goes on
 * after it.
 */
#include "tools/scanner/formats/uuencode.h"

#include <cctype>
#include <cstdint>
#include <optional>

namespace fenru::scanner {

namespace {

// Moves pos past the newline, or to the end of the text when there is none, so a loop on pos
// always ends. A trailing '\r' is dropped, which lets "end" match in CRLF text too.
std::string_view nextLine(std::string_view text, std::size_t& pos) {
  const auto nl = text.find('\n', pos);
  const auto end = nl == std::string_view::npos ? text.size() : nl;
  auto line = text.substr(pos, end - pos);
  pos = nl == std::string_view::npos ? text.size() : nl + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "begin 644 name": the name, or nothing when the line is no such start.
std::optional<std::string> beginLine(std::string_view line, bool& base64) {
  // rfind with position 0 is a prefix test; it does not search the rest of the line.
  base64 = line.rfind("begin-base64 ", 0) == 0;
  std::size_t p = base64 ? 13 : line.rfind("begin ", 0) == 0 ? 6 : std::string_view::npos;
  if (p == std::string_view::npos) return std::nullopt;
  std::size_t digits = 0;
  while (p < line.size() && line[p] >= '0' && line[p] <= '7') ++p, ++digits;
  // The mode must be three or four octal digits and a space, so prose such as "begin with" does
  // not start a block.
  if (digits < 3 || digits > 4 || p >= line.size() || line[p] != ' ') return std::nullopt;
  std::string name(line.substr(p + 1));
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  return name.empty() ? std::string("uuencoded") : name;
}

// One uuencoded line: its length in its first character, then four characters per three bytes.
// False when the line is not one (the block ends).
bool uuLine(std::string_view line, std::string& out) {
  if (line.empty()) return true;
  for (char c : line)
    if (c < ' ' || c > '`') return false;
  // 'M' is 77, so 77 - 32 = 45 bytes, which need (45 * 4 + 2) / 3 = 60 characters. Both a space
  // and '`' give 0, since 64 & 63 is 0.
  const unsigned n = (unsigned(line[0]) - 32) & 63;
  if (line.size() - 1 < (n * 4 + 2) / 3) return false;
  std::size_t made = 0;
  for (std::size_t i = 1; made < n; i += 4) {
    unsigned v[4];
    // The last group may be short: one byte needs only two characters, and the missing ones count
    // as zero.
    for (int k = 0; k < 4; ++k) v[k] = i + std::size_t(k) < line.size() ? (unsigned(line[i + std::size_t(k)]) - 32) & 63 : 0;
    const unsigned char b[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                static_cast<unsigned char>(v[1] << 4 | v[2] >> 2),
                                static_cast<unsigned char>(v[2] << 6 | v[3])};
    for (int k = 0; k < 3 && made < n; ++k, ++made) out.push_back(char(b[k]));
  }
  return true;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void forEachUuFile(std::string_view text, std::size_t cap,
                   const std::function<bool(std::string, std::string, bool)>& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool base64 = false;
    auto name = beginLine(nextLine(text, pos), base64);
    if (!name) continue;
    std::string data;
    bool cut = false;
    std::uint32_t acc = 0;
    int bits = 0;
    while (pos < text.size()) {
      const auto line = nextLine(text, pos);
      if (base64 ? line == "====" : line == "end") break;
      // Past the cap the lines are still read, but not decoded, so that the search resumes after
      // this block and not inside it.
      if (data.size() > cap) {
        cut = true;
        continue;
      }
      if (base64) {
        for (char c : line) {
          const int v = base64Value(c);
          // Padding and stray characters are skipped. "TWE=" gives 18 bits: two bytes come out and
          // the last two bits are dropped.
          if (v < 0) continue;
          acc = acc << 6 | unsigned(v);
          bits += 6;
          if (bits >= 8) {
            bits -= 8;
            data.push_back(char(acc >> bits & 0xff));
          }
        }
      } else if (!uuLine(line, data)) {
        break;
      }
    }
    // The check above runs before a line is decoded, so data can overshoot by one line; exactly
    // cap bytes does not count as cut.
    if (data.size() > cap) {
      data.resize(cap);
      cut = true;
    }
    if (!visit(std::move(*name), std::move(data), cut)) return;
  }
}

}  // namespace fenru::scanner
