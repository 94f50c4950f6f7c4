/*
 * Finds and decodes BinHex 4.0 text. decodeBinHex turns the characters between two colons into
 * bytes, expanding runs as it goes, then reads the header from those bytes and cuts out the two
 * forks behind it. The first error met is the one kept, and work goes on with what was decoded, so
 * a result with an error may still hold a name and data.
 */
#include "tools/scanner/formats/binhex.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace fenru::scanner {

namespace {

constexpr std::string_view kBanner = "(This file must be converted with BinHex";
constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// Message bits enter at the bottom, and 0x1021 is applied when a set bit leaves the top. The two
// zero bytes at the end push the last 16 bits through; without them the result would not match the
// stored value.
std::uint16_t crc(std::string_view b, std::size_t from, std::size_t n) {
  std::uint16_t c = 0;
  auto step = [&](std::uint8_t byte) {
    for (int i = 7; i >= 0; --i) {
      const bool top = c & 0x8000;
      c = std::uint16_t(c << 1 | (byte >> i & 1));
      if (top) c ^= 0x1021;
    }
  };
  for (std::size_t i = 0; i < n; ++i) step(std::uint8_t(b[from + i]));
  step(0);
  step(0);
  return c;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint8_t(b[at + 1]) << 16 |
         std::uint8_t(b[at + 2]) << 8 | std::uint8_t(b[at + 3]);
}
std::uint16_t be16(std::string_view b, std::size_t at) {
  return std::uint16_t(std::uint8_t(b[at]) << 8 | std::uint8_t(b[at + 1]));
}

}  // namespace

std::size_t findBinHex(std::string_view text) { return text.find(kBanner); }

BinHexFile decodeBinHex(std::string_view text, std::size_t cap) {
  BinHexFile f;
  // The encoded data: from the ':' that starts a line after the banner, to the next ':'.
  std::size_t at = text.find(kBanner);
  at = at == std::string_view::npos ? 0 : at + kBanner.size();
  for (;;) {
    at = text.find(':', at);
    if (at == std::string_view::npos) {
      f.error = "no data";
      return f;
    }
    // A colon within a line is passed over, since the text before the data may hold some.
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') break;
    ++at;
  }
  static const auto values = [] {
    std::array<std::int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; kAlphabet[i]; ++i) v[std::uint8_t(kAlphabet[i])] = std::int8_t(i);
    return v;
  }();
  // Six bits per character, then runs: 0x90 n repeats the byte before it n times in all.
  const std::size_t most = cap + 4096;  // the forks and the header
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  bool marker = false, ended = false;
  std::uint8_t last = 0;
  for (std::size_t i = at + 1; i < text.size() && out.size() <= most; ++i) {
    const char c = text[i];
    if (c == ':') {
      ended = true;
      break;
    }
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    const int v = values[std::uint8_t(c)];
    if (v < 0) {
      f.error = "not a BinHex character";
      break;
    }
    acc = acc << 6 | unsigned(v);
    bits += 6;
    if (bits < 8) continue;
    bits -= 8;
    const std::uint8_t byte = std::uint8_t(acc >> bits);
    if (marker) {
      marker = false;
      if (byte == 0) {
        out.push_back(char(0x90));
        last = 0x90;
      } else {
        // The byte is already out once, so n adds n - 1: after an A, 0x90 4 appends three more.
        // The other bound holds out at most + 1 bytes, which ends the loop.
        out.append(std::min<std::size_t>(byte - 1, most + 1 - std::min(out.size(), most + 1)), char(last));
      }
    } else if (byte == 0x90) {
      marker = true;
    } else {
      out.push_back(char(byte));
      last = byte;
    }
  }
  if (!ended && f.error.empty() && out.size() <= most) f.error = "cut short";
  // name length, name, version, type, creator, flags, data length, resource length, CRC
  if (out.empty() || out.size() < std::size_t(std::uint8_t(out[0])) + 22) {
    if (f.error.empty()) f.error = "cut short";
    return f;
  }
  const std::size_t nameLength = std::uint8_t(out[0]);
  f.name = out.substr(1, nameLength);
  // With an 8-byte name the fork lengths start at 20, the checksum is at 28 and the data fork at
  // 30.
  const std::size_t h = 1 + nameLength + 1 + 4 + 4 + 2;
  const std::uint64_t dataLength = be32(out, h), resourceLength = be32(out, h + 4);
  if (crc(out, 0, h + 8) != be16(out, h + 8) && f.error.empty()) f.error = "header checksum wrong";
  std::size_t p = h + 10;
  auto fork = [&](std::uint64_t length, std::string& into) {
    const std::size_t have = p < out.size() ? out.size() - p : 0;
    const std::size_t take = std::size_t(std::min<std::uint64_t>({length, std::uint64_t(have), std::uint64_t(cap)}));
    into = out.substr(std::min(p, out.size()), take);
    if (length > cap) f.cut = true;
    else if (take < length && f.error.empty()) f.error = "cut short";
    // Steps over the whole fork, not just the part taken, and the two checksum bytes after it. p
    // can end past out, hence the clamp above: substr throws on a start beyond the end.
    p += std::size_t(std::min<std::uint64_t>(length, have)) + 2;
  };
  fork(dataLength, f.data);
  fork(resourceLength, f.resource);
  return f;
}

}  // namespace fenru::scanner
